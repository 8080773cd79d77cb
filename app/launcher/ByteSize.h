#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// A byte size such as "3GB", " 3 gb " or "10 megabytes" (powers of 1024, B to EB, the unit
// compared without regard to case): the leading run of digits times the unit. False with
// `error` for no digits, no unit ("Unrecognized size suffix"), an unknown unit
// ("Unrecognized size suffix <unit>"; "1.5GB" has the unit ".5GB") or a count beyond 64 bits.
bool parseByteSize(const std::string& text, uint64_t& bytes, std::string& error);

}  // namespace launcher
