/*
 * Converts JSON values to text and back through the library's own writer and reader. The compact
 * form is the plain one minus its line break, and jsonFromString runs jsonParse, then swaps a
 * failed parse's leftovers for an empty value.
 */
#include "core/foundation/JsonText.h"

#include <exception>

std::string jsonToString(const MYJson::Value& value) {
    MYJson::FastWriter writer;
    return writer.write(value);
}

std::string jsonToCompactText(const MYJson::Value& value) {
    std::string text = jsonToString(value);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool jsonParse(std::string_view text, MYJson::Value& root) {
    MYJson::Reader reader;
    try {
        return reader.parse(text.data(), text.data() + text.size(), root, true);
    } catch (const std::exception&) {
        // The reader's nesting limit throws; `root` stays a whole value, cut where it stopped.
        return false;
    }
}

MYJson::Value jsonFromString(const std::string& text) {
    MYJson::Value root;
    if (!jsonParse(text, root)) {
        // Read before `root` is overwritten: "[1, 2" stops as an array and gives [].
        MYJson::ValueType kind = root.type();
        root = (kind == MYJson::objectValue || kind == MYJson::arrayValue) ? MYJson::Value(kind)
                                                                           : MYJson::Value();
    }
    return root;
}
