/*
 * Counts, reads and appends the elements of the JSON value inherited from JSONObject.
 */
#include "app/base/JSONArray.h"

#include "core/foundation/JsonRead.h"

int JSONArray::length() const {
    if (m_value.isArray() || m_value.isObject()) return static_cast<int>(m_value.size());
    return 0;
}

JSONObject JSONArray::getJSONObject(int index) const {
    // The cast is to an unsigned type: -1 becomes a huge index, out of range, and reads null.
    return JSONObject(JsonRead::index(m_value, static_cast<MYJson::ArrayIndex>(index)));
}

void JSONArray::put(const JSONObject& element) {
    // Copied first: `element` may be this array.
    MYJson::Value copy = element.value();
    if (!m_value.isArray()) m_value = MYJson::Value(MYJson::arrayValue);
    m_value.append(std::move(copy));
}
