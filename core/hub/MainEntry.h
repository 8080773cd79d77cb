#pragma once

// The hub core's start and main loop, run on the core thread: brings the core up in
// order, then runs the scheduler loop, which does not return while the process lives
// (0 if it ever ends). Call once per process, after the writable folder (WRITABLEPATH,
// SYSTEM_WRITABLE_PATH) is set.
extern "C" int main_entry();

#include "core/hub/HubSessionPort.h"

// What the core that main_entry starts tells the application (login result, login info,
// messages, the event state's tick). The application shell sets it once, before it starts
// the core thread; without it those calls do nothing.
void setMainEntryApplicationHooks(ApplicationHooks hooks);
