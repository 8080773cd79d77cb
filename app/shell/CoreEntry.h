#pragma once

#include <ctime>

#include <atomic>

#include "core/hub/HubSessionPort.h"

// The entry functions through which the application starts the hub core.

// The core thread has been started and main_entry has not returned.
extern std::atomic<bool> coreRunning;
// Seconds since 1970 of the last core start.
extern std::atomic<time_t> serviceStartedTime;

// Starts the hub core on a thread of its own and returns at once. `filesPath` (the
// application's files folder, ending with "/") becomes the core's writable folder on the
// first call; later calls keep the first folder and start no second core while one runs.
// Copies the text. Main thread, before the core runs.
extern "C" void JNA_start_velqon_core_service(const char* filesPath);

// Application to core: hands one ServiceMessage text to ServiceCenter::onMessage on the
// calling thread. Copies the text; a null pointer is dropped.
extern "C" void JNA_send_message_to_service(const char* message);
// Core to application: hands one ServiceMessage text to Velqon::on_service_message on the
// calling thread. Copies the text; a null pointer is dropped.
extern "C" void Java_on_service_message_for_service(const char* message);
// Reports a numbered usage event to the cloud service (JavaFunc::Java_google_analytics).
extern "C" void Java_google_analytics(int event);
// What the core tells the application: the message router's login result, login info and
// messages, the event state's tick and the analytics events. Handed to main_entry before the
// core thread starts.
ApplicationHooks coreApplicationHooks();

// The core thread's body: detaches itself and runs main_entry.
extern "C" void* core_main_thread(void*);
