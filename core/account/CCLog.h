#pragma once

// Sends one log line to the cloud service as a plain frame of command 0. Nothing is
// printed locally; a line the link refuses, or made while there is no link, is lost.
// Callable from any thread.
void CCLOG(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
