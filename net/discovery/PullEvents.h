#pragma once

#include <chrono>
#include <string>

#include "net/discovery/SoapTransport.h"

namespace net::onvif {

// The waits of a pull-point task; the defaults are the hub's, tests compress them.
struct PullEventTimings {
    // Before each new subscription.
    std::chrono::milliseconds subscribeWait{5000};
    // Bound of each exchange with the camera.
    std::chrono::milliseconds requestTimeout = SoapTransport::kTimeout;
    // How long the camera may hold a pull: below the exchange bound, so an idle camera
    // answers empty instead of the pull failing.
    std::string pullTimeout = "PT5S";
    std::string initialTerminationTime = "PT60S";
};

// ONVIF pull-point event subscriptions, one task per handle: subscribe, pull, report
// motion, motion-alarm and tamper events through onCameraEvent with the discovery
// delegate, and a final report with a code when a failure ends the task. Any thread.
class PullEvents {
public:
    // Starts a task and returns its handle (a new version 4 UUID).
    static std::string start(int cameraId, const std::string& uuid, const std::string& ip, int port,
                             const std::string& user, const std::string& password,
                             const PullEventTimings& timings = {});
    // Asks the task to end at its next check; an unknown handle changes nothing. Never waits.
    static void stop(const std::string& handle);
    // Whether the handle names a task that has not ended.
    static bool active(const std::string& handle);

    // The readers of the camera's replies, for the task and the fuzzer. Each throws
    // MissingElement when the reply lacks what it needs.
    struct Subscription {
        int code = 200;  // -2: not XML, or a Fault
        bool faulted = false;
        std::string reason;  // of the Fault
        std::string address;
    };
    static Subscription readSubscription(const std::string& body);
    // The first qualifying event of a pull reply (a topic ending "/Motion", "/MotionAlarm"
    // or "/Tamper" with an inner message). False when the reply is not XML or has no
    // CurrentTime (a Fault): the task subscribes anew.
    struct Event {
        bool found = false;
        std::string utcTime;
        std::string value;
    };
    static bool readPull(const std::string& body, Event& event);
};

}  // namespace net::onvif
