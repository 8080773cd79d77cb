#pragma once

#include "app/base/Camera.h"
#include "app/base/JSONObject.h"
#include "app/base/String.h"

// How the local page sees one camera. Pure functions of a camera record (a copy, or a listed
// record read under the registry's lock); any thread.

// The name the page shows: "name / address" for a named camera, else the non-empty of brand
// and model in upper case and the address joined with " / ", else "Unknown".
String cameraDisplayName(const Camera& camera);

// The camera's main stream address with its login in clear (the page plays it), or the empty
// text when the camera has no video path.
String cameraVideoUrl(const Camera& camera);

// The page's object for the camera: its ids, login, brand and model, address and port, the
// display name and video address, and "hub_name"; "is_online" (1 only when known online) when
// `withOnline` is set, as in the hub information.
JSONObject cameraSummary(const Camera& camera, const String& hubName, bool withOnline);
