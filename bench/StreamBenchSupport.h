#pragma once

// What the stream benchmarks share: a peer sender that only counts, and a recording store
// with its index in a folder on tmpfs.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/KeptClips.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"
#include "core/stream/PeerSender.h"

// The peer manager's part, reduced to counting what it would send.
class CountingPeers : public PeerSender {
public:
    bool sendFrame(uint8_t, uint8_t, const std::string& payload, uint32_t, uint8_t, void*) override {
        bytes += payload.size();
        return true;
    }
    bool sendFrameToPeers(uint8_t, uint8_t, const std::string& payload, const std::vector<uint32_t>& ids,
                          uint8_t) override {
        bytes += payload.size() * ids.size();
        // The first header payload (kind 1) of each camera: when it reached the viewers.
        if (!payload.empty() && payload[0] == 1 && payload.size() >= 5) {
            const uint32_t camera = (uint32_t(uint8_t(payload[1])) << 24) | (uint32_t(uint8_t(payload[2])) << 16) |
                                    (uint32_t(uint8_t(payload[3])) << 8) | uint8_t(payload[4]);
            std::lock_guard<std::mutex> lock(m_lock);
            firstHeader.emplace(camera, std::chrono::steady_clock::now());
        }
        return true;
    }
    bool sendVideoSample(const uint8_t*, int size, int, bool, uint32_t) override {
        samples += static_cast<size_t>(size);
        return true;
    }
    std::atomic<size_t> bytes{0};
    std::atomic<size_t> samples{0};
    std::map<uint32_t, std::chrono::steady_clock::time_point> firstHeader;
    std::mutex m_lock;
};

// A store and its index in a folder on tmpfs.
struct TmpfsStore {
    std::string folder;
    std::string root;
    std::unique_ptr<SystemDB> index;
    std::unique_ptr<LocalStorage> store;
    explicit TmpfsStore(const std::string& cameraKey) {
        std::string pattern = "/dev/shm/velqon-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) pattern = std::filesystem::temp_directory_path().string();
        folder = pattern;
        root = folder + "/local_storage";
        index = std::make_unique<SystemDB>(root);
        SystemDB::install(index.get());
        store = std::make_unique<LocalStorage>(root);
        store->setKey("fedcba9876543210fedcba9876543210", cameraKey);
        store->setStorageSpace(100000);
    }
    ~TmpfsStore() {
        store.reset();
        SystemDB::install(nullptr);
        index.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void dropKept() { dropKeptClips(root, *index); }
};

