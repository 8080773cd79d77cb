#pragma once

#include <string>

// The application's functions that the core, its detection service and the network layer
// reach through the plain entry functions of CoreEntry.
class JavaFunc {
public:
    // Reports a numbered usage event to the cloud service: a FRAME_CMD_ANALYTICS_REPORT
    // frame (AES, to the server) holding [{"camera_id": 0, "camera_activity": "analytics",
    // "info": {"src_id", "user_id", "event_id", "hub_uuid"}}] from the settings store. A
    // frame the cloud link refuses is lost. Any thread.
    static void Java_google_analytics(int event);

    // Runs the application's object detector on a JPEG snapshot. The JPEG is decoded to
    // red, green, blue pixels, reduced to a half, a quarter or an eighth when it is more
    // than 640, 1280 or 2560 rows high (a greyscale JPEG is widened to three channels).
    // Returns the compact JSON text of an array with one object per detection, best score
    // first: "label", "score", "x0", "y0", "x1", "y1" (pixels of the decoded picture).
    // "[]" for a JPEG that does not decode or while there is no detector. Called by the
    // detection worker only: calls must not overlap.
    static std::string Java_infer(void* jpeg, unsigned long length);
};
