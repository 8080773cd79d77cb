#pragma once

#include <cstddef>
#include <string>

namespace net {

// Fills `size` bytes with randomness; false when the source failed.
using RandomFill = bool (*)(void* buffer, size_t size);

// Fills from the kernel's random source (getrandom), retrying after signals and short reads.
bool systemRandomFill(void* buffer, size_t size);

// A random version-4 UUID, 36 lower-case characters in the 8-4-4-4-12 form, from `fill`;
// the empty text when `fill` fails (never a guessable id).
std::string newUuidV4(RandomFill fill = systemRandomFill);

}  // namespace net
