#pragma once

#include <atomic>

// The application object on recording ports, with a hub record and a camera registry of its
// own: what it asks of the outside is noted, and the jobs it would start on detached threads
// wait in `threads` for the test to run them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/Global.h"
#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/shell/Velqon.h"
#include "core/foundation/JsonText.h"

// A registry listener that notes what reaches it.
class RecordingListener : public UpdateListener {
public:
    void onCameraAdded(std::shared_ptr<Camera> camera) override { added.push_back(camera->id); }
    void onCameraEvent(String type, JSONObject payload) override {
        events.push_back(type.str());
        payloads.push_back(payload.toString().str());
    }
    std::vector<int> added;
    std::vector<std::string> events;
    std::vector<std::string> payloads;
};

// An application object on recording ports, with a hub record and a registry of its own.
class VelqonTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedReady = Global::isServiceReady.exchange(false);
        m_savedAccount = Global::hasAccount.exchange(false);
        cameras.addListener(&listener);
    }
    void TearDown() override {
        Global::isServiceReady = m_savedReady;
        Global::hasAccount = m_savedAccount;
    }

    virtual Velqon::Ports ports() {
        Velqon::Ports p;
        p.makeDir = [this](const String& folder) { steps.push_back("makeDir " + folder.str()); };
        p.startCore = [this](const String& files) { steps.push_back("startCore " + files.str()); };
        p.loadModels = [this] { steps.push_back("loadModels"); };
        p.sleep = [this](int ms) { steps.push_back("sleep " + std::to_string(ms)); };
        p.accountResets = [this] { return accountResets.load(); };
        p.isLoggedIn = [this] {
            steps.push_back("isLoggedIn");
            return loggedIn;
        };
        p.becomeWebSocketDelegate = [this](Velqon&) { steps.push_back("delegate"); };
        p.cameraEngine = [this] {
            steps.push_back("cameraEngine");
            return nullptr;
        };
        p.startStartupThread = [this](Velqon&) { steps.push_back("startupThread"); };
        p.openZWavePort = [this](const String& port) {
            steps.push_back("openZWavePort " + port.str());
            return zwaveOpens;
        };
        p.startZwave = [this] { steps.push_back("startZwave"); };
        p.zwavePortOpen = [this] { return zwavePortOpen; };
        p.sendToCore = [this](const String& m) {
            toCore.push_back(jsonFromString(m.str())["type"].asString());
            coreMessages.push_back(m.str());
        };
        p.startThread = [this](std::function<void()> job) { threads.push_back(std::move(job)); };
        // A time-out waits in `threads` too: run, it first passes its wait to timeoutWait.
        p.armTimeout = [this](Velqon::PageWait, int ms, std::function<void()> job) {
            threads.push_back([this, ms, job = std::move(job)] {
                timeoutWait(ms);
                job();
            });
        };
        p.onWebRTCEvent = [this](const std::string& text, unsigned long long id) {
            signalling.push_back(std::to_string(id) + " " + text);
        };
        p.cameras = &cameras;
        p.hub = &hub;
        return p;
    }
    Velqon& velqon() {
        if (!m_velqon) m_velqon = std::make_unique<Velqon>(ports());
        return *m_velqon;
    }

    static String message(const std::string& type, const MYJson::Value& payload) {
        MYJson::Value m(MYJson::objectValue);
        m["type"] = type;
        m["payload"] = jsonToString(payload);
        return jsonToString(m);
    }
    static String broadcast(const std::string& kind, const MYJson::Value& info) {
        MYJson::Value event(MYJson::objectValue);
        event["type"] = kind;
        event["info"] = info;
        return message("EVENT_BROADCAST", event);
    }
    static MYJson::Value hubInfo(int id, const std::string& name) {
        MYJson::Value info(MYJson::objectValue);
        info["id"] = id;
        info["type"] = 5;
        info["account_id"] = 88;
        info["name"] = name;
        info["serial_number"] = "H05-sn";
        return info;
    }
    static MYJson::Value cloudCamera(int id, const std::string& ip, const std::string& name = "cam") {
        MYJson::Value c(MYJson::objectValue);
        c["id"] = id;
        c["name"] = name;
        c["ip_address"] = ip;
        c["parameters"] = "{}";
        return c;
    }
    std::vector<std::shared_ptr<Camera>> listed() {
        auto list = cameras.getCameras();
        return {list.begin(), list.end()};
    }

    Hub hub;
    CameraList cameras{hub};
    RecordingListener listener;
    std::vector<std::string> steps;
    std::vector<std::string> toCore;        // the types of the messages to the core
    std::vector<std::string> coreMessages;  // and their texts
    // The jobs the object would have run on detached threads or its time-outs' worker, not
    // yet run.
    std::vector<std::function<void()>> threads;
    // What a time-out's wait does when its job runs: noted as "sleep <ms>" unless replaced.
    std::function<void(int ms)> timeoutWait = [this](int ms) { steps.push_back("sleep " + std::to_string(ms)); };
    std::vector<std::string> signalling;    // "<socket id> <text>" handed to the peer manager
    bool loggedIn = false;
    std::atomic<uint64_t> accountResets{0};
    int zwaveOpens = 1;
    bool zwavePortOpen = true;  // what the watcher finds

private:
    std::unique_ptr<Velqon> m_velqon;
    bool m_savedReady = false;
    bool m_savedAccount = false;
};
