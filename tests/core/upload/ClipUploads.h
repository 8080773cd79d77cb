#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/upload/ClipCacheFixture.h"
#include "tests/support/B2Fixture.h"
#include "tests/support/ScratchDir.h"

// The clip cache of ClipCacheFixture recording to B2, whose uploads go to the B2 stand-in
// (one per test suite) over HTTPS; the hub folder is a scratch folder of the test's own.
class ClipUploads : public ClipCacheFixture {
protected:
    static inline const std::string kToken = "b2-token-not-for-logs";

    static void SetUpTestSuite() { fixture = std::make_unique<B2Fixture>(); }
    static void TearDownTestSuite() { fixture.reset(); }

    void SetUp() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        fixture->configure(UserDefault::getInstance());
        m_requestsBefore = fixture->requests().size();
        ClipCacheFixture::SetUp();
        m_savedType = AccountData::getInstance()->getRecordingType();
        AccountData::getInstance()->setRecordingType(RecordingType::b2);
    }
    void TearDown() override {
        AccountData::getInstance()->setRecordingType(m_savedType);
        ClipCacheFixture::TearDown();
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // A started cache whose passes the test runs.
    std::unique_ptr<LocalStorageB2Cache> cache(bool passesByCaller = true) {
        auto made = std::make_unique<LocalStorageB2Cache>();
        made->init(kCamera);
        if (passesByCaller) made->passesByCaller();
        made->start(streamHeader(), "cfg");
        return made;
    }
    // One continuous clip handed over into the slot.
    static void fillSlot(LocalStorageB2Cache& c) {
        uint8_t flag = 0;
        c.appendCacheFile(kCamera, true, 1000, "key-frame", flag);
        c.appendCacheFile(kCamera, false, 0, "chain", flag);
        c.appendCacheFile(kCamera, true, 61000, "next", flag);
        ASSERT_EQ(c.getUploadStatus(), 1);
    }
    std::vector<Frame> framesOf(uint8_t cmd) {
        std::vector<Frame> out;
        for (const Frame& f : frames())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }

    // The requests the stand-in took in this test (it serves the whole suite).
    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = fixture->requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(m_requestsBefore, all.size())));
        return all;
    }

    static inline std::unique_ptr<B2Fixture> fixture;
    size_t m_requestsBefore = 0;
    ScratchDir m_scratch;
    std::string m_writable = m_scratch.path().string() + "/";
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
    RecordingType m_savedType = RecordingType::none;
};

// Short pauses between attempts at clips that were not stored.
class SpooledClips : public ClipUploads {
protected:
    void SetUp() override {
        ClipUploads::SetUp();
        UserDefault::getInstance()->setIntegerForKey("clipRetryFirstMs", 40);
        UserDefault::getInstance()->setIntegerForKey("clipRetryMaxMs", 100);
    }
    // Answers the cache's latest 0xB0 with `which`, then makes one pass.
    void passWithCredentials(LocalStorageB2Cache& c, const std::string& which) {
        c.runOnePass();  // asks, when it holds none
        c.updateUrl(static_cast<uint32_t>(c.state().requestSeq), fixture->url(which), kToken);
        c.runOnePass();
    }
    static void waitPause() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
};
