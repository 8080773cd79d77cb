/*
 * Wraps one JSON value so that reads and writes work whatever kind it holds. The three converting
 * getters go through insertingLookup, which may add the member as null; has, isNull, getJSONObject
 * and getJSONArray look without adding. The setters call makeObject before they store.
 */
#include "app/base/JSONObject.h"

#include "app/base/JSONArray.h"
#include "core/foundation/JsonRead.h"

namespace {
std::string_view keyOf(const String& key) { return key.str(); }
}  // namespace

JSONObject::JSONObject(const String& text) : m_value(jsonFromString(text.str())) {}

bool JSONObject::has(const String& key) const { return JsonRead::hasMember(m_value, keyOf(key)); }

bool JSONObject::isNull(const String& key) const { return JsonRead::member(m_value, keyOf(key)).isNull(); }

// The reference points into m_value or at the shared null, so the getters convert it at once,
// before a later change can invalidate it.
const MYJson::Value& JSONObject::insertingLookup(const String& key) {
    if (!m_value.isNull() && !m_value.isObject()) return MYJson::Value::nullSingleton();
    // The library turns a null value into an object here.
    return m_value[key.str()];
}

String JSONObject::getString(const String& key) { return String(JsonRead::readString(insertingLookup(key))); }

int JSONObject::getInt(const String& key) { return JsonRead::readInt(insertingLookup(key)); }

bool JSONObject::getBoolean(const String& key) { return JsonRead::readBool(insertingLookup(key)); }

JSONObject JSONObject::getJSONObject(const String& key) const {
    return JSONObject(JsonRead::member(m_value, keyOf(key)));
}

JSONArray JSONObject::getJSONArray(const String& key) const {
    const MYJson::Value& member = JsonRead::member(m_value, keyOf(key));
    // A "streams" member holding a text gives an empty array, whose element 0 then reads null.
    return member.isArray() ? JSONArray(member) : JSONArray();
}

void JSONObject::makeObject() {
    // Replaces the old content: a put on an array of three elements leaves an object with just the
    // new member.
    if (!m_value.isObject()) m_value = MYJson::Value(MYJson::objectValue);
}

void JSONObject::put(const String& key, const String& value) {
    makeObject();
    m_value[key.str()] = value.str();
}

void JSONObject::put(const String& key, int value) {
    makeObject();
    m_value[key.str()] = value;
}

void JSONObject::put(const String& key, float value) {
    makeObject();
    m_value[key.str()] = static_cast<double>(value);
}

void JSONObject::put(const String& key, const JSONObject& value) {
    // Copied first: `value` may be this object.
    MYJson::Value copy = value.m_value;
    makeObject();
    m_value[key.str()] = std::move(copy);
}

String JSONObject::toString() const { return String(jsonToString(m_value)); }
