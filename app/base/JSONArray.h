#pragma once

#include "app/base/JSONObject.h"

// A JSONObject whose value starts as an empty array.
class JSONArray : public JSONObject {
public:
    JSONArray() : JSONObject(MYJson::Value(MYJson::arrayValue)) {}
    // Whatever the text holds, not necessarily an array.
    explicit JSONArray(const String& text) : JSONObject(text) {}
    explicit JSONArray(const MYJson::Value& value) : JSONObject(value) {}

    // Elements of an array, members of an object, 0 for null and single values.
    int length() const;
    using JSONObject::getJSONObject;
    // A copy of the element at `index` of an array; null out of range (a negative index
    // included) and for any value that is not an array.
    JSONObject getJSONObject(int index) const;
    using JSONObject::put;
    // Appends a copy of the value; a value that is not an array becomes an empty one first.
    void put(const JSONObject& element);
};
