#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

// The core's JSON library. Reading a value of the wrong kind through its own accessors
// (asInt on a text, a member of an array) throws: outside data is read through the
// lenient readers of JsonRead.h instead.
namespace MYJson = Json;

// The compact text of `value`: no spaces or line breaks between tokens, object members
// in ascending byte order of their keys, and one closing "\n" that every payload
// carries. Never throws.
std::string jsonToString(const MYJson::Value& value);
// The same text without the closing "\n", for a JSON text nested inside another value.
std::string jsonToCompactText(const MYJson::Value& value);

// The value that `text` holds (comments allowed, any value at the top level). When the
// text is not valid JSON the result is null, or an empty object or array when the text
// opened one before the error. Never throws.
MYJson::Value jsonFromString(const std::string& text);

// Parses `text` into `root` with the library's reader, comments collected. Returns
// false when the text is not valid JSON; `root` then holds what the reader built before
// the error (unchanged when it built nothing).
// Never throws.
bool jsonParse(std::string_view text, MYJson::Value& root);
