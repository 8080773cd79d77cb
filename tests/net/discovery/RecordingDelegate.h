/*
 * Turns the callbacks of the network layer into strings, one per call with the fields joined by
 * "|", so a test can compare reports as plain text. Reports of ONVIF and band cameras share one
 * list in order of arrival, stream answers have their own, and camera events are kept by camera
 * id. A single mutex guards the three stores, and readers get copies, so a callback may arrive
 * while a test looks at its result. The lists only grow: a test that wants its own reports must
 * note the size before it acts.
 */
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/bridge/DiscoveryDelegate.h"
#include "net/discovery/DiscoveryState.h"

// Keeps copies of everything the network layer reports. One for the test program,
// registered as the discovery delegate on first use.
class RecordingDelegate : public DiscoveryDelegate {
public:
    static RecordingDelegate& installed() {
        // The initializer of a function-local static runs once even when threads race for it, so
        // DiscoveryState::start is called here with one delegate, which this class does not
        // delete.
        static RecordingDelegate* delegate = [] {
            auto* made = new RecordingDelegate();
            net::onvif::DiscoveryState::start(made);
            return made;
        }();
        return *delegate;
    }

    void onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                            int port) override {
        add(m_found, std::string(endpoint) + "|" + brand + "|" + model + "|" + host + "|" + std::to_string(port));
    }
    void onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort, int isDhcp) override {
        add(m_found, std::string(brand) + "|" + mac + "|" + ip + "|" + std::to_string(httpPort) + "|" +
                         std::to_string(isDhcp));
    }
    void onGetCameraStreams(const char* id, const char* ip, const char* json, int code) override {
        // The code goes before the json, unlike in the parameter list, so a "|" inside the json
        // cannot shift the other fields.
        add(m_streams, std::string(id) + "|" + ip + "|" + std::to_string(code) + "|" + json);
    }
    void onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value, int code) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events[cameraId].push_back(std::string(uuid) + "|" + utcTime + "|" + value + "|" + std::to_string(code));
    }

    std::vector<std::string> streams() { return copy(m_streams); }
    std::vector<std::string> found() { return copy(m_found); }
    std::vector<std::string> events(int cameraId) {
        // The lock covers a write as well: operator[] inserts an empty list for an id without
        // events, which is then returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events[cameraId];
    }

private:
    // Takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it
    // already.
    void add(std::vector<std::string>& list, std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        list.push_back(std::move(entry));
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return list;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_streams;
    std::vector<std::string> m_found;
    std::map<int, std::vector<std::string>> m_events;
};
