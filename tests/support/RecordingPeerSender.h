/*
 * Sending calls are turned into plain records that a test reads back afterwards. Single frames and
 * broadcasts both end in one list of frames, video samples in another, each in order of arrival.
 * One mutex guards both lists and the answer sendFrame gives, and the getters return copies, so a
 * test can look through them while other threads go on sending.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/stream/PeerSender.h"

// Stands in for the peer manager: records every frame and video sample the core hands to the
// viewers, installed as the process's sender for the life of the object. Thread-safe.
class RecordingPeerSender : public PeerSender {
public:
    struct Frame {
        uint8_t cmd = 0;
        uint8_t type = 0;
        std::string payload;
        uint32_t dstAddrId = 0;
        uint8_t enc = 0;
        void* peer = nullptr;
    };
    struct Sample {
        std::string bytes;
        int durationMs = 0;
        bool isKey = false;
        uint32_t cameraId = 0;
    };

    RecordingPeerSender() { PeerSender::install(this); }
    // Leaves no sender installed; one that was there before this object is not put back.
    ~RecordingPeerSender() override { PeerSender::install(nullptr); }

    bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, uint32_t dstAddrId, uint8_t enc,
                   void* peer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The frame is recorded even when the answer is false, so a test can count failed attempts
        // too.
        m_frames.push_back({cmd, type, payload, dstAddrId, enc, peer});
        return m_sendResult;
    }
    bool sendFrameToPeers(uint8_t cmd, uint8_t type, const std::string& payload, const std::vector<uint32_t>& addrIds,
                          uint8_t enc) override {
        // One record per id: ids 7 and 9 give two frames with a null peer. The mutex is not
        // recursive and sendFrame takes it, so it must not be held here.
        for (uint32_t id : addrIds) sendFrame(cmd, type, payload, id, enc, nullptr);
        return true;
    }
    bool sendVideoSample(const uint8_t* data, int size, int durationMs, bool isKey, uint32_t cameraId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back({std::string(reinterpret_cast<const char*>(data), size > 0 ? size : 0), durationMs, isKey,
                             cameraId});
        return true;
    }

    // What sendFrame answers from now on (false: as when enciphering fails).
    void setSendResult(bool result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sendResult = result;
    }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<Sample> samples() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    // Empties both lists but keeps the answer chosen with setSendResult.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
        m_samples.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<Sample> m_samples;
    bool m_sendResult = true;
};
