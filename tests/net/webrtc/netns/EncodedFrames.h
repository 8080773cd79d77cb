#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <string>
#include <vector>

// One H.264 access unit in Annex B form, as SendVideoSample takes it.
struct AccessUnit {
    std::string bytes;
    bool isKeyFrame = false;
};

// A libx264 stream as the cameras send it: `count` access units (320x240 unless given) at 25 frames a second,
// a key frame every second, SPS and PPS in band. Empty when the encoder is missing.
inline std::vector<AccessUnit> encodedFrames(int count, int width = 320, int height = 240) {
    gst_init(nullptr, nullptr);
    std::string description = "videotestsrc num-buffers=" + std::to_string(count) +
                              " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                              ",framerate=25/1"
                              " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25"
                              " ! video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"
                              " ! appsink name=out sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    std::vector<AccessUnit> units;
    if (!pipeline) {
        if (error) g_error_free(error);
        return units;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            units.push_back({std::string(reinterpret_cast<const char*>(map.data), map.size),
                             !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return units;
}
