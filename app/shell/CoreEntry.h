#pragma once

#include <ctime>

#include <atomic>
#include <functional>
#include <string>

#include "core/hub/HubSessionPort.h"

// The plain entry functions through which the application and the camera services reach
// the hub core, and the core reaches back into the application: the core start, the
// message carriers, Z-Wave bytes and the gateway probe. The camera functions are in
// CameraEntry.h, the stream test in RtspStreamTest.h. Each runs synchronously on its
// caller's thread; `const char*` arguments stay the caller's and are copied before use.

// The core thread has been started and main_entry has not returned.
extern std::atomic<bool> coreRunning;
// Seconds since 1970 of the last core start; opens the camera notices' quiet period.
extern std::atomic<time_t> serviceStartedTime;

// Starts the hub core on a thread of its own and returns at once. Every call moves
// serviceStartedTime. `filesPath` (the application's files folder, ending with "/") becomes
// the core's writable folder and SQLite's temporary folder on the first call; later calls
// keep the first folder and start no second core while one runs. A thread that cannot be
// created is logged and leaves coreRunning clear. Main thread.
extern "C" void JNA_start_velqon_core_service(const char* filesPath);
// The core thread's body: detaches itself, runs main_entry and clears coreRunning when it
// returns.
extern "C" void* core_main_thread(void*);
// What the core thread runs instead of main_entry (tests); empty puts main_entry back. Set
// while no core thread runs.
void setCoreMainForTests(std::function<void()> coreMain);
// What the core tells the application: the message router's login result, login info and
// messages, the event state's tick, the analytics events and the cameras' stream addresses.
// Handed to main_entry before the core thread starts.
ApplicationHooks coreApplicationHooks();

// Application to core: hands one ServiceMessage text to ServiceCenter::onMessage on the
// calling thread and returns when the core has handled it. A null pointer is dropped.
extern "C" void JNA_send_message_to_service(const char* message);
// Core to application: hands one ServiceMessage text to Velqon::on_service_message on the
// calling thread and returns when the application has handled it. A null pointer is dropped.
extern "C" void Java_on_service_message_for_service(const char* message);
// Reports a numbered usage event to the cloud service (JavaFunc::Java_google_analytics).
extern "C" void Java_google_analytics(int event);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
// A JPEG decoded (reduced by its height) and encoded again at quality 90 `width` wide, the
// height kept in proportion when `height` is 0, never enlarged (JavaFunc::Java_resizeJpegImage).
// Empty when it does not decode or encode, or for no bytes. Any thread.
extern "C" std::string Java_resize_jpeg_image(const void* jpeg, int length, int width, int height);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Starts the Z-Wave start thread (detached) and returns at once: it waits for the hub's
// serial number (waitForSerialNumber), then creates the Z-Wave controller
// (AccountData::startZwave). Called once the Z-Wave port is open.
extern "C" void JNA_start_zwave();
// The Z-Wave start thread's wait, on the clock seam: checks CAMERA_SERIAL_NUMBER about once a
// second and gives up after 29 one-second sleeps. True once it is set; then sleeps 1 ms.
bool waitForSerialNumber();
// The Z-Wave start thread's body: waitForSerialNumber, then AccountData::startZwave; nothing
// when the wait gave up.
void runZwaveStart();
// The Z-Wave serial back end's write: the bytes to the open port (Discovery); the count
// written is dropped. The Z-Wave library's driver thread.
extern "C" void Java_zwave_writeBytes(const void* data, int length);
// The Z-Wave serial back end's read: blocks for the port's next bytes and copies them into
// `buffer` (at least 256 bytes). Returns their count; 0 when no port is open or it closed,
// -1 when nothing came within a short wait; nothing is copied then. The Z-Wave serial read
// thread.
extern "C" int Java_zwave_readBytes(void* buffer);

// Probes the gateway of the "wlan0" routing table (Pel::checkWlanGateway): 1 reachable,
// -1 not, 0 no default route. Blocks for seconds. No caller.
extern "C" int JNA_get_wifi_status();

// Entry points without behaviour, kept for their callers' signatures.
extern "C" void Java_velqon_core_started();
extern "C" void Java_on_service_message_for_ui();
extern "C" void JNA_video_surface_ready();
