#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace fwcmd {

// The socket's receive time-out (the listener sets it), or 30 s when it has none.
std::chrono::milliseconds receiveTimeout(int fd);

// Writes every byte (a short write goes on from where it stopped); false when the socket fails.
bool sendWhole(int fd, const char* bytes, size_t length);

// How a gathering ended.
enum class GatherEnd {
    Answered,  // the step took a piece and said the request is done
    Closed,    // the peer closed first
    Failed,    // a read failed (not an interruption or a would-block)
    TimedOut,  // the socket's receive time-out passed for the whole request
    TooLong,   // `limit` bytes were handed without an answer
};

// Hands `first` (when not empty), then each further read of at most `readBytes`, to `step` until
// it returns true. One deadline of the socket's receive time-out holds for the whole request, so a
// client sending a byte at a time cannot keep the worker; interrupted and would-block reads are
// tried again within it, any other failed read ends the gathering instead of spinning.
using GatherStep = std::function<bool(const std::string& piece)>;
GatherEnd gatherRequest(int fd, const std::string& first, size_t readBytes, size_t limit, const GatherStep& step);

}  // namespace fwcmd
