#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SoundResult;

// The application's functions that the core, its detection service and the network layer
// reach through the plain entry functions of CoreEntry. None keeps state between calls.
class JavaFunc {
public:
    // Reports a numbered usage event to the cloud service: a FRAME_CMD_ANALYTICS_REPORT
    // frame (AES, to the server) holding [{"camera_id": 0, "camera_activity": "analytics",
    // "info": {"src_id", "user_id", "event_id", "hub_uuid"}}] from the settings store. A
    // frame the cloud link refuses is lost. Any thread.
    static void Java_google_analytics(int event);

    // Runs the application's sound classifier on `count` samples (mono, 16,000 a second;
    // at most three seconds are read). Returns the compact JSON text, with its closing line
    // feed, of an array of the best three classes, best first: "label", "score" and "index"
    // (0, 1, 2: the place in the array). "[]" while there is no classifier or when it fails.
    // Called by the detection worker only: calls must not overlap.
    static std::string Java_detect(float* samples, size_t count);

    // Runs the application's object detector on a JPEG snapshot. The JPEG is decoded to
    // red, green, blue pixels, reduced to a half, a quarter or an eighth when it is more
    // than 640, 1280 or 2560 rows high (a greyscale JPEG is widened to three channels).
    // Returns the compact JSON text, with its closing line feed, of an array with one
    // object per detection, best score first: "label", "score", "x0", "y0", "x1", "y1"
    // (pixels of the decoded picture). "[]" for a JPEG that does not decode or while there
    // is no detector. Called by the detection worker only: calls must not overlap.
    static std::string Java_infer(void* jpeg, unsigned long length);

    // Decodes a JPEG as Java_infer does and encodes it again at quality 90, `width` wide.
    // A `height` of 0 keeps the aspect ratio (the decoded height x width / decoded width,
    // rounded half away from zero); a picture decoded narrower than `width` keeps its
    // decoded size whatever the height asked. Empty when the JPEG does not decode or the
    // encoding fails. Any thread; decodes and encodes of the process run one at a time.
    static std::string Java_resizeJpegImage(const void* jpeg, size_t length, int width, int height);

    // The size Java_resizeJpegImage encodes a picture decoded at `decodedWidth` x
    // `decodedHeight` to. Pure.
    static void resizedSize(int decodedWidth, int decodedHeight, int& width, int& height);

    // The first three of `results` as Java_detect's array text. Pure.
    static std::string soundResultsJson(const std::vector<SoundResult>& results);
};
