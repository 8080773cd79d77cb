#pragma once

#include <functional>
#include <string_view>

// Writes all of `bytes` to the stream socket `fd` (blocking or not) within `seconds`, waiting
// in slices of 100 ms for room; `abandon`, asked after each wait, ends it early. False when
// the socket failed, the time ran out or it was abandoned: the caller must drop the
// connection then, since part of the bytes may be on the wire. `sendWaits`: the socket is
// blocking with a send time-out (SO_SNDTIMEO) of at most 100 ms, so each send waits for room
// itself, a slice at most, and no poll is needed between sends.
bool writeWholeWithin(int fd, std::string_view bytes, double seconds, const std::function<bool()>& abandon = {},
                      bool sendWaits = false);
