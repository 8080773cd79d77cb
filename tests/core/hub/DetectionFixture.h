#pragma once

// A signed-in account on a fake clock, a controller without workers, and an event side
// that records the pushes it is handed.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/account/LoginStep.h"
#include "core/hub/HubContral.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace hubtest {

struct Push {
    std::string kind;  // "motion" or "people"
    std::string url;
    std::string tag;   // motion: the label; people: the person's id
    float score = 0;   // motion only
    std::string name;  // people only
};

// Records pushes from any thread.
class RecordedEvents final : public DetectionEvents {
public:
    void sendMotionPush(const std::string& url, const std::string& tag, float score) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pushes.push_back({"motion", url, tag, score, {}});
    }
    void sendPeoplePush(const std::string& url, const std::string& uid, const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pushes.push_back({"people", url, uid, 0, name});
    }
    void pauseAiCheck() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_pauses;
    }
    void resetTimers() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_timerResets;
    }
    std::vector<Push> pushes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pushes;
    }
    int pauses() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pauses;
    }
    int timerResets() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_timerResets;
    }

private:
    std::mutex m_lock;
    std::vector<Push> m_pushes;
    int m_pauses = 0;
    int m_timerResets = 0;
};

class DetectionTest : public ::testing::Test {
protected:
    static constexpr int64_t kStart = 1714572300;

    DetectionTest() {
        m_account.setLoginStep(LoginSteps::kSignedIn);
        m_hub.useDetectionEvents(m_events);
        m_hub.useDetectionSettings([this] {
            std::lock_guard<std::mutex> lock(m_settingsLock);
            return m_settings;
        });
    }
    void setSettings(DetectionCameraSettings settings) {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        m_settings = settings;
    }
    // One request built and moved into the queue, as one tick of an open window does.
    void queueOne() {
        m_hub.pushCacheImage();
        m_hub.pushMotionImage();
    }

    FakeClock m_clock{kStart, 0};
    FreshAccount m_account;
    std::shared_ptr<RecordedEvents> m_events = std::make_shared<RecordedEvents>();
    HubContral m_hub{m_account, nullptr};
    std::mutex m_settingsLock;
    DetectionCameraSettings m_settings{1, true, true, true, true};
};

}  // namespace hubtest
