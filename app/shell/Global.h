#pragma once

// Moved to app/base so the camera registry can use it; kept until code written against
// this place has moved over.
#include "app/base/Global.h"
