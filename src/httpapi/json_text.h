#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tambo::httpapi {

// Parsed request bodies keep their members in the order written.
using Json = nlohmann::ordered_json;

std::string JsonEscape(std::string_view text);
std::string JsonBool(bool value);
// The text as a JSON string: JsonEscape between double quotes.
std::string JsonQuoted(std::string_view text);
// {"ok":false,"error":{"code":code,"message":message}}
std::string JsonErrorBody(std::string_view code, std::string_view message);
// text: code-page text. On success root is a JSON object. Of two members with one name the
// first counts.
bool ParseJsonObject(std::string_view text, Json& root, std::string& error);
// The first member whose trimmed name equals name (letter case counts); nullptr when none.
const Json* JsonFindPair(const Json& object, std::string_view name);
const Json* JsonGetField(const Json& object, std::string_view name);
const Json* JsonGetArray(const Json& object, std::string_view name);
// The member's string, trimmed and in the code page, or the default.
std::string JsonGetString(const Json& object, std::string_view name, std::string_view defaultValue);

}  // namespace tambo::httpapi
