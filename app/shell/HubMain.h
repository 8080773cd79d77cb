#pragma once

// The hub program's entry: reads service.yaml beside the executable and the command line,
// refuses bad settings (one line each on standard error, status 1), ends when another hub
// already answers on the listen port, prints the help and the banner when run by hand,
// then starts the hub here or detaches into the launcher and watchdog modes. Returns only
// by ending the process. Main thread, before any other thread.
int hubMain(int argc, char** argv);
