#pragma once

#include <memory>

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubSessionPort.h"
#include "core/stream/StreamRecordingStore.h"
#include "core/upload/ErrorReportQueue.h"

class AccountData;

// The core's one start root: it builds the process's objects in order, wires each lower
// library's interfaces to the higher ones that implement them, and runs the scheduler
// loop. Nothing else creates the cloud link; getInstance accessors return what this made.
// The core start sequence grows around it (main_entry). One per process at a time.
class HubCore {
public:
    struct Options {
        // What the core tells the application.
        ApplicationHooks app;
        // Posts one error report; empty: the web API (Tools_UploadFiles).
        ErrorReportQueue::Sender reportSender;
        // The cloud link's settings; host and port come from SERVERIP and SERVERPORT
        // after the session has restored itself. The session is wired here.
        LinuxNetMgr::Options link;
    };

    HubCore();
    // Takes everything down in the reverse order (stop).
    ~HubCore();
    HubCore(const HubCore&) = delete;
    HubCore& operator=(const HubCore&) = delete;

    // The start sequence, on the core thread, in this order:
    //  1. the settings store, which everything below reads;
    //  2. the error-report queue, so a report may be filed from the first connect on;
    //  3. the account session (restores the stored session, files its two timers);
    //  4. the session's port, installed before anything can call it, and the dispatcher's
    //     handlers for the hub controller and the playback server;
    //  5. the cloud link with the session as its LinkSession, made the process's link;
    //     its threads start here, with everything they reach already wired;
    //  6. local storage's recording port (clip notices go over the link), the stream
    //     clients' recording store and clip-cache factory, the account reset's hook on
    //     the link, then the camera pipeline.
    void start(Options options);
    // The scheduler loop on the calling thread (the core thread) until stopLoop; 0.
    int loop();
    // Ends loop (any thread).
    static void stopLoop();
    // Undoes start: the link (its threads joined), the hooks and handlers, the port, the
    // queue. The session and the settings store live on, as process singletons do.
    void stop();

    AccountData& account() { return *m_account; }
    HubSessionPort& port() { return *m_port; }
    ErrorReportQueue& reports() { return *m_reports; }

private:
    AccountData* m_account = nullptr;
    std::unique_ptr<ErrorReportQueue> m_reports;
    std::unique_ptr<HubSessionPort> m_port;
    std::unique_ptr<StreamRecordingStore> m_streamStore;
};
