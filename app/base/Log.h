#pragma once

#include "app/base/String.h"

// The application layer's debug line. Callable from any thread.
class Log {
public:
    // Hands "tag: message" to the core's log as a plain text (a "%" stands for itself).
    static void d(const String& tag, const String& message);
};
