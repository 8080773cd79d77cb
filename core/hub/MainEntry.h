#pragma once

// The hub core's start and main loop, run on the core thread: brings the core up in
// order, then runs the scheduler loop, which does not return while the process lives
// (0 if it ever ends). Call once per process, after the writable folder (WRITABLEPATH,
// SYSTEM_WRITABLE_PATH) is set.
extern "C" int main_entry();
