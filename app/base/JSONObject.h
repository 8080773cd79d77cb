#pragma once

#include "app/base/String.h"
#include "core/foundation/JsonText.h"

class JSONArray;

// The application layer's JSON value: one MYJson::Value of any type (a new one is null).
// A value type: copies, and every value handed out or stored, are deep copies. No
// operation throws, whatever the value holds: key look-ups on an array or a single value
// read as an absent member, and a put on one makes the value an object first.
// One thread at a time.
class JSONObject {
public:
    JSONObject() = default;
    // What jsonFromString gives for the text: null (or an empty object or array) when it
    // does not parse.
    explicit JSONObject(const String& text);
    explicit JSONObject(const MYJson::Value& value) : m_value(value) {}
    virtual ~JSONObject() = default;
    JSONObject(const JSONObject&) = default;
    JSONObject& operator=(const JSONObject&) = default;

    // Whether the value is an object with that member (null included); never adds it.
    bool has(const String& key) const;
    // Whether the member is absent or null; never adds it.
    bool isNull(const String& key) const;

    // The member converted by the conversion table: null "" / 0 / false; a text itself /
    // 0 / false; a bool "true"/"false" / 1/0 / itself; a number its JSON text / cut toward
    // zero (0 when it does not fit 32 bits) / non-zero; an array "Array" and an object
    // "Object" / 0 / false. On a null or object value an absent member is added as null
    // first (the JSON library's inserting look-up).
    String getString(const String& key);
    int getInt(const String& key);
    bool getBoolean(const String& key);

    // A copy of the member whatever its type; null when absent. Never adds it.
    JSONObject getJSONObject(const String& key) const;
    // A copy of the member when it is an array, else an empty array. Never adds it.
    JSONArray getJSONArray(const String& key) const;

    // Set (create or replace) the member; a value that is not an object becomes one first.
    void put(const String& key, const String& value);
    void put(const String& key, int value);
    // The float widened to double: 0.1f is written with all its digits.
    void put(const String& key, float value);
    // A copy of the other value, of any type (a JSONArray too).
    void put(const String& key, const JSONObject& value);

    // The compact one-line JSON text followed by "\n" ("null\n" for null).
    String toString() const;
    const MYJson::Value& value() const { return m_value; }

protected:
    // The member for a getter: inserted as null into a null or object value when absent;
    // the shared null for an array or a single value.
    const MYJson::Value& insertingLookup(const String& key);
    void makeObject();

    MYJson::Value m_value;
};
