/*
 * Stands in for the camera hardware in tests: each hook appends its name and arguments to one list
 * and returns a fixed result without doing any work. Constructing the object installs it as the
 * current CameraDevice, and destroying it installs null, so it must outlive the code that calls
 * the hooks. Tests then read the list back through a copy, a count by name or the last bitrate.
 * One mutex guards the list, so hooks may arrive on other threads while a test reads.
 */
#pragma once

// A camera device that records every hook call, installed for the life of the object.

#include <mutex>
#include <string>
#include <vector>

#include "core/stream/CameraDevice.h"

namespace streamtest {

// args keeps the hook's parameter order and is empty for hooks without numbers; path is filled by
// startDecodingAudio alone.
struct HookCall {
    std::string name;
    std::vector<int> args;
    std::string path;
};

class RecordingDevice : public CameraDevice {
public:
    RecordingDevice() { CameraDevice::install(this); }
    ~RecordingDevice() override { CameraDevice::install(nullptr); }

    int startVideo(int w, int h, int fps, int bitrate, int sensitivity) override {
        return add("startVideo", {w, h, fps, bitrate, sensitivity}, 1);
    }
    void stopVideo() override { add("stopVideo", {}, 0); }
    int updateVideoBitRate(int w, int h, int fps, int bitrate, int sensitivity) override {
        return add("updateVideoBitRate", {w, h, fps, bitrate, sensitivity}, 1);
    }
    int updateVideoBitRate2(int w, int h, int fps, int bitrate, int sensitivity, int interval) override {
        return add("updateVideoBitRate2", {w, h, fps, bitrate, sensitivity, interval}, 1);
    }
    int startAudio() override { return add("startAudio", {}, 1); }
    void stopAudio() override { add("stopAudio", {}, 0); }
    int startPlayAudio() override { return add("startPlayAudio", {}, 1); }
    void stopPlayAudio() override { add("stopPlayAudio", {}, 0); }
    // Unlike the other start hooks, which return 1, this one returns 0.
    int startPlayPCMAudio() override { return add("startPlayPCMAudio", {}, 0); }
    void stopPlayPCMAudio() override { add("stopPlayPCMAudio", {}, 0); }
    void startDecodingAudio(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Pushes directly because add() always leaves the path empty.
        m_calls.push_back({"startDecodingAudio", {}, path});
    }

    std::vector<HookCall> calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The copy is made under the lock, so the caller can walk it while further hooks are
        // recorded.
        return m_calls;
    }
    int count(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const HookCall& call : m_calls) n += call.name == name;
        return n;
    }
    // The bitrate of the last updateVideoBitRate call, -1 when none.
    int lastBitrate() {
        std::lock_guard<std::mutex> lock(m_lock);
        // Searches from the newest call back. Index 3 is the bitrate in {w, h, fps, bitrate,
        // sensitivity}; the name must match exactly, so updateVideoBitRate2 calls are passed over.
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
            if (it->name == "updateVideoBitRate") return it->args[3];
        return -1;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }

private:
    int add(const char* name, std::vector<int> args, int result) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({name, std::move(args), {}});
        return result;
    }
    std::mutex m_lock;
    std::vector<HookCall> m_calls;
};

}  // namespace streamtest
