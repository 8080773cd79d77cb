#pragma once

#include <functional>
#include <string_view>

// Writes all of `bytes` to the stream socket `fd` (blocking or not) within `seconds`, waiting
// in slices of 100 ms for room; `abandon`, asked after each wait, ends it early. False when
// the socket failed, the time ran out or it was abandoned: the caller must drop the
// connection then, since part of the bytes may be on the wire.
bool writeWholeWithin(int fd, std::string_view bytes, double seconds, const std::function<bool()>& abandon = {});
