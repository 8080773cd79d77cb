/*
 * Turns a JSON array text into one three-byte record per element, keeping positions and
 * duplicates.
 */
#include "core/account/SupportClassId.h"

#include "core/foundation/JsonRead.h"

std::vector<SupportClassId> genSupportClassId(const std::string& text) {
    std::vector<SupportClassId> list;
    MYJson::Value root;
    if (!jsonParse(text, root) || !root.isArray()) return list;
    for (MYJson::ArrayIndex i = 0; i < root.size(); ++i) {
        const MYJson::Value& element = JsonRead::index(root, i);
        // Values follow the struct's field order; all are uint8_t, so a swap would still compile.
        // A classId of 294 is stored as 38.
        list.push_back({static_cast<uint8_t>(JsonRead::readUInt(element, "instance")),
                        static_cast<uint8_t>(JsonRead::readUInt(element, "classId")),
                        static_cast<uint8_t>(JsonRead::readUInt(element, "index"))});
    }
    return list;
}
