#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// H.264 access units (Annex B, 3- or 4-byte start codes) made ready for the segment store,
// which knows a key frame by a leading SPS behind a 4-byte start code.
namespace HlsVideoUnit {

// The NAL type of the first unit after leading access-unit delimiters and SEI, -1 when there
// is none.
int firstPictureNalType(const uint8_t* data, size_t size);

// Whether `data` holds a slice (NAL type 1 to 5).
bool holdsPicture(const uint8_t* data, size_t size);

// `data` without its leading AUD and SEI units, re-led by a 4-byte start code; when its first
// remaining unit is an IDR slice, `parameterSets` (00 00 00 01 SPS 00 00 00 01 PPS) goes in
// front. Behind the first slice, AUD and SEI units and repeats of a parameter set already in
// front are cut, so a reader sees one access unit. Empty when no unit remains or `data` holds
// no start code.
std::string prepare(const uint8_t* data, size_t size, const std::string& parameterSets);

}  // namespace HlsVideoUnit
