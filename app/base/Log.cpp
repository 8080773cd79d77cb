/*
 * Joins tag and message, then logs them as a "%s" argument.
 */
#include "app/base/Log.h"

#include "core/foundation/Log.h"

void Log::d(const String& tag, const String& message) {
    String line = tag + ": " + message;
    log("%s", line.c_str());
}
