/*
 * Runs one detached thread per started handle that subscribes to a camera's events, pulls them in
 * a loop and hands motion and tamper events to the callback. start registers the handle and
 * launches runGuarded, which wraps runTask and turns its result or exception into the final
 * report. The threads and the callers share just the handle map: a false flag asks a task to end,
 * and a missing entry means it has ended. A failed pull leads to a new subscription, while a
 * failed connect or subscribe ends the task.
 */
#include "net/discovery/PullEvents.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "net/bridge/Callbacks.h"
#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/OnvifDevice.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/SoapEnvelope.h"
#include "net/discovery/Uuid.h"

namespace net::onvif {

namespace {

// Handle -> running flag. The lock is held for one lookup or change only, never across a
// request, a wait or a report.
std::mutex pullEventLock;
// Callers must hold pullEventLock while they use the returned map.
std::map<std::string, bool>& pullEventHandles() {
    // Never destroyed: detached tasks may still end while the process exits.
    static auto* table = new std::map<std::string, bool>;
    return *table;
}

void removeHandle(const std::string& handle) {
    std::lock_guard<std::mutex> lock(pullEventLock);
    pullEventHandles().erase(handle);
}

// True when the task may go on; otherwise its handle is removed.
bool stillWanted(const std::string& handle, bool needDiscovery) {
    // Lookup and removal happen under one lock, so active() cannot see a task that has decided to
    // end but still has its entry.
    std::lock_guard<std::mutex> lock(pullEventLock);
    auto entry = pullEventHandles().find(handle);
    bool wanted = entry != pullEventHandles().end() && entry->second && (!needDiscovery || DiscoveryState::running());
    if (!wanted) pullEventHandles().erase(handle);
    return wanted;
}

// The callback gets temporary copies that are freed as soon as it returns, so a receiver that
// needs the texts later must copy them. If one allocation fails the report is dropped; freeing a
// null pointer is harmless.
void report(int cameraId, const std::string& uuid, const std::string& utcTime, const std::string& value, int code) {
    char* uuidCopy = newExportText(uuid);
    char* timeCopy = newExportText(utcTime);
    char* valueCopy = newExportText(value);
    if (uuidCopy && timeCopy && valueCopy)
        onCameraEvent(DiscoveryState::delegate(), cameraId, uuidCopy, timeCopy, valueCopy, code);
    std::free(uuidCopy);
    std::free(timeCopy);
    std::free(valueCopy);
}

// Thrown when the subscribe exchange brings no reply. It is caught by the catch-all in runGuarded
// and so ends the task with code -3.
struct NoReply : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Task {
    std::string handle;
    int cameraId;
    std::string uuid;
    std::string ip;
    int port;
    std::string user;
    std::string password;
    PullEventTimings timings;
};

// Cancels a subscription the task leaves behind, so the camera's count of live ones does
// not grow until they expire. Best effort: the answer is not looked at.
void unsubscribe(const OnvifDevice& device, const std::string& address) {
    // The address is empty when the camera's reply had an empty Address element; there is then
    // nowhere to send the request.
    if (address.empty()) return;
    device.callAt(address, OnvifRequests::unsubscribe());
}

// The task's code: 200 when it ended without a failure to report.
int runTask(const Task& task) {
    std::string xaddr = task.ip + ":" + std::to_string(task.port);
    std::string error;
    // The first try goes without a login. If it fails and a user is given, a second try carries
    // the login; if it succeeds, the login is just stored for the later requests. The error code
    // therefore comes from the last try made.
    std::optional<OnvifDevice> device = OnvifDevice::create(xaddr, &error, task.timings.requestTimeout);
    if (!device) {
        DiscoveryLog::line("startPullEvents error ip port: ", task.ip, task.port);
        if (!task.user.empty()) {
            DiscoveryLog::line("onvif-log:startPullEvents:%s: %s", task.ip, error);
            device = OnvifDevice::createWithAuth(xaddr, task.user, task.password, &error, task.timings.requestTimeout);
        }
        if (!device) {
            DiscoveryLog::line("onvif-log:startPullEvents:%s: %s", task.ip, error);
            removeHandle(task.handle);
            int code = OnvifDevice::errorCode(error);
            DiscoveryLog::line("%d", code);
            return code;
        }
    } else if (!task.user.empty()) {
        device->login = task.user;
        device->password = task.password;
    }

    for (;;) {
        // Discovery must be running for each new subscription, but not for the pulls on an
        // existing one. Stopping discovery thus takes effect here, once the current subscription
        // is lost.
        if (!stillWanted(task.handle, true)) return 200;
        // The wait also precedes the first subscription and keeps a camera whose pulls keep
        // failing from being asked again at once. A stop during the wait is noticed at the check
        // before the first pull, which then cancels the fresh subscription.
        std::this_thread::sleep_for(task.timings.subscribeWait);
        SoapReply reply = device->call(OnvifRequests::createPullPointSubscription(task.timings.initialTerminationTime));
        if (!reply.replied) throw NoReply(reply.error);
        DiscoveryLog::line("Events: StatusCode", reply.status);
        if (reply.status != 200) {
            DiscoveryLog::line("onvif-log:CreatePullPointSubscriptionResponse:%s: %s", task.ip, reply.body);
            // The handle goes before the return, so active() is already false when runGuarded
            // reports the status, for example 401.
            removeHandle(task.handle);
            std::fprintf(stderr, "%ld\n", reply.status);
            return static_cast<int>(reply.status);
        }
        PullEvents::Subscription subscription = PullEvents::readSubscription(reply.body);
        if (subscription.code != 200) {
            if (subscription.faulted)
                DiscoveryLog::line("onvif-log:CreatePullPointSubscriptionResponse:%s: %s", task.ip, reply.body);
            removeHandle(task.handle);
            std::fprintf(stderr, "%s\n", subscription.faulted ? subscription.reason.c_str() : "-2");
            return subscription.code;
        }
        std::string address = subscription.address;

        for (;;) {
            if (!stillWanted(task.handle, false)) {
                DiscoveryLog::line("Events: stopped", task.handle);
                unsubscribe(*device, address);
                return 200;
            }
            // Pulls go to the address the subscription reply gave, not to the event endpoint. No
            // Renew is sent from this loop.
            SoapReply pull =
                device->callAt(address, OnvifRequests::pullMessages(task.timings.pullTimeout, 500));
            if (!pull.replied) {
                // No reply does not prove that the subscription is gone, so it is cancelled before
                // the outer loop makes another.
                unsubscribe(*device, address);
                break;
            }
            DiscoveryLog::line("Events: StatusCode", pull.status);
            DiscoveryLog::line("onvif-log:PullMessagesResponse:%s: %s", task.ip, pull.body);
            PullEvents::Event event;
            // The HTTP status is logged but decides nothing: an error reply with a Fault body has
            // no CurrentTime, fails here and leads to a new subscription.
            if (!PullEvents::readPull(pull.body, event)) {
                unsubscribe(*device, address);
                break;
            }
            DiscoveryLog::line("Events: motion event: %d %s %s %s %s", task.cameraId, task.uuid,
                               event.found ? "true" : "false", event.utcTime, event.value);
            if (event.found) report(task.cameraId, task.uuid, event.utcTime, event.value, 200);
        }
    }
}

void runGuarded(const Task& task) {
    DiscoveryLog::line("Events: start", task.handle, task.cameraId, task.uuid, task.ip, task.port);
    int code = 200;
    // An exception leaving a thread function would terminate the process. MissingElement from the
    // reply readers also lands here, and the handle is removed because runTask had no chance to do
    // so.
    try {
        code = runTask(task);
    } catch (...) {
        DiscoveryLog::line("panic: startPullEvents");
        removeHandle(task.handle);
        code = -3;
    }
    // Code 200 means the task was asked to end, so nothing is reported. The n/a texts mark a final
    // report, since events carry code 200 and real values.
    if (code != 200) report(task.cameraId, task.uuid, "n/a", "n/a", code);
}

}  // namespace

PullEvents::Subscription PullEvents::readSubscription(const std::string& body) {
    Subscription subscription;
    auto reader = ReplyReader::parse(body);
    if (!reader) {
        subscription.code = -2;
        return subscription;
    }
    // A blank body parses as a document without elements, so this call throws MissingElement
    // instead of giving code -2.
    if (reader->find({"Body", "Fault"})) {
        subscription.code = -2;
        subscription.faulted = true;
        subscription.reason = ReplyReader::textAt(reader->root(), {"Body", "Fault", "Reason", "Text"});
        return subscription;
    }
    std::string laidOut = SoapEnvelope::indentText(body);
    std::fwrite(laidOut.data(), 1, laidOut.size(), stdout);
    const TiXmlElement& response = reader->first({"Body", "CreatePullPointSubscriptionResponse"});
    subscription.address = ReplyReader::textAt(response, {"SubscriptionReference", "Address"});
    // Both times are just logged, yet a reply without either of them throws.
    std::string currentTime = ReplyReader::textAt(response, {"CurrentTime"});
    std::string terminationTime = ReplyReader::textAt(response, {"TerminationTime"});
    DiscoveryLog::line("Events:", subscription.address, "currentTime: ", currentTime, terminationTime);
    return subscription;
}

bool PullEvents::readPull(const std::string& body, Event& event) {
    auto reader = ReplyReader::parse(body);
    if (!reader) return false;
    // CurrentTime marks a real pull response. find gives null where first would throw, which lets
    // the task subscribe anew instead of ending.
    const TiXmlElement* currentTime = reader->find({"Body", "PullMessagesResponse", "CurrentTime"});
    if (!currentTime) return false;
    DiscoveryLog::line("Events: PullMessagesResponse currentTime: ", ReplyReader::text(*currentTime),
                       ReplyReader::textAt(reader->root(), {"Body", "PullMessagesResponse", "TerminationTime"}));
    for (const TiXmlElement* message : reader->all({"Body", "PullMessagesResponse", "NotificationMessage"})) {
        std::string topic = ReplyReader::textAt(*message, {"Topic"});
        // The size test comes first because the unsigned subtraction would wrap for a short topic.
        // A topic such as tns1:VideoSource/MotionAlarm matches, while one ending in /MyMotion does
        // not, since the slash is part of the tail.
        auto endsWith = [&](std::string_view tail) {
            return topic.size() >= tail.size() && topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (!endsWith("/Motion") && !endsWith("/MotionAlarm") && !endsWith("/Tamper")) continue;
        // The notification wraps its payload in two nested Message elements. A missing outer one
        // throws; a missing inner one skips the notification.
        const TiXmlElement& wrapper = ReplyReader::first(*message, {"Message"});
        std::vector<const TiXmlElement*> inner = ReplyReader::all(wrapper, {"Message"});
        if (inner.empty()) continue;
        std::string laidOut = SoapEnvelope::indentText(body);
        std::fwrite(laidOut.data(), 1, laidOut.size(), stdout);
        event.utcTime = ReplyReader::attribute(*inner.front(), "UtcTime").value_or("2000-01-01T01:01:01Z");
        event.value = ReplyReader::attribute(ReplyReader::first(*inner.front(), {"Data", "SimpleItem"}), "Value")
                          .value_or("false");
        event.found = true;
        // One pull yields at most one event, so later matching messages in the same reply are not
        // reported.
        break;
    }
    return true;
}

std::string PullEvents::start(int cameraId, const std::string& uuid, const std::string& ip, int port,
                              const std::string& user, const std::string& password, const PullEventTimings& timings) {
    std::string handle = newUuidV4();
    DiscoveryLog::line("JNA_start_pull_events StartPullEvents: enter");
    {
        std::lock_guard<std::mutex> lock(pullEventLock);
        // Registered before the thread starts; otherwise the task's first check could find no
        // entry and end at once.
        pullEventHandles()[handle] = true;
    }
    Task task{handle, cameraId, uuid, ip, port, user, password, timings};
    DiscoveryLog::line("JNA_start_pull_events StartPullEvents: start");
    try {
        std::thread(runGuarded, std::move(task)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the task ends as a caught failure, reported at once.
        removeHandle(handle);
        // Uses the parameters because task has been moved from. This report runs on the caller's
        // thread, before start returns the handle.
        report(cameraId, uuid, "n/a", "n/a", -3);
    }
    DiscoveryLog::line("JNA_start_pull_events StartPullEvents: end");
    return handle;
}

void PullEvents::stop(const std::string& handle) {
    std::lock_guard<std::mutex> lock(pullEventLock);
    auto entry = pullEventHandles().find(handle);
    if (entry == pullEventHandles().end()) return;
    // The entry stays until the task sees the flag, so active() remains true through the pull or
    // wait in progress.
    entry->second = false;
    DiscoveryLog::line("Events: stop", handle);
}

bool PullEvents::active(const std::string& handle) {
    std::lock_guard<std::mutex> lock(pullEventLock);
    return pullEventHandles().count(handle) != 0;
}

}  // namespace net::onvif

extern "C" char* StartPullEvents(int cameraId, const char* cameraUuid, const char* ip, int port, const char* user,
                                 const char* password) {
    // Null texts become empty ones, because building a std::string from null is undefined.
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    return net::newExportText(
        net::onvif::PullEvents::start(cameraId, text(cameraUuid), text(ip), port, text(user), text(password)));
}

extern "C" void StopPullEvents(const char* handle) {
    if (handle) net::onvif::PullEvents::stop(handle);
}
