/*
 * Builds the JSON text of answers and turns request text into a checked Json object. JsonEscape
 * lies under both JsonQuoted and JsonErrorBody. On the reading side ParseJsonObject trims,
 * converts code-page text to UTF-8 and runs the library parser with a ParseGuard watching depth
 * and repeated names. The getters then look members up through JsonFindPair, and JsonGetString
 * converts the value back to the code page.
 */
#include "httpapi/json_text.h"

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tambo::httpapi {
namespace {

// The parser itself is iterative, but deeply nested values are still refused so a request
// cannot make the program build (and later walk) an absurdly deep tree.
constexpr int kMaxNesting = 512;

// The cast matters where char is signed: a code-page byte such as 0xE9 would be negative there and
// count as a blank.
bool IsBlankOrControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= ' ' || b == 127;
}

std::string_view TrimBlanksAndControls(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Parser callback state: the names already seen per object depth, and whether some container
// went past the nesting limit.
struct ParseGuard {
    std::vector<std::set<std::string>> seenKeys;
    bool tooDeep = false;

    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // depth counts the containers around this one, so this one is level depth + 1.
                if (depth >= kMaxNesting) {
                    // The outermost container arrives with depth 0, so 512 levels pass and the
                    // 513th sets the flag. Returning false merely drops this container and the
                    // parser reads on, so the caller has to learn of it from the flag.
                    tooDeep = true;
                    return false;
                }
                if (event == Json::parse_event_t::object_start) {
                    // Objects at one depth follow each other, so a new one starts a fresh set.
                    if (seenKeys.size() < level + 2) {
                        seenKeys.resize(level + 2);
                    }
                    // Names of an object reported at depth d arrive with depth d + 1. In
                    // {"a":1,"b":{"a":2},"a":3} the outer names go to set 1 and the inner "a" to
                    // set 2, so just the last "a" is refused.
                    seenKeys[level + 1].clear();
                }
                return true;
            case Json::parse_event_t::key:
                if (seenKeys.size() <= level || !parsed.is_string()) {
                    return true;
                }
                // A repeated name is dropped here, before it could overwrite the first value.
                return seenKeys[level].insert(parsed.get_ref<const std::string&>()).second;
            default:
                return true;
        }
    }
};

}  // namespace

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Other control bytes are left out, since JSON allows none raw inside a string.
                // The unsigned comparison keeps bytes from 128 up.
                if (static_cast<unsigned char>(c) >= 32) {
                    out += c;
                }
                break;
        }
    }
    return out;
}

std::string JsonQuoted(std::string_view text) {
    return "\"" + JsonEscape(text) + "\"";
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

std::string JsonErrorBody(std::string_view code, std::string_view message) {
    std::string out = R"({"ok":false,"error":{"code":")";
    out += JsonEscape(code);
    out += R"(","message":")";
    out += JsonEscape(message);
    out += R"("}})";
    return out;
}

bool ParseJsonObject(std::string_view text, Json& root, std::string& error) {
    // Both outputs are reset before text is read, so text must not point into either.
    root = Json();
    error.clear();
    const std::string_view trimmed = TrimBlanksAndControls(text);
    if (trimmed.empty()) {
        error = "JSON text is empty";
        return false;
    }
    try {
        const std::string utf8 = base::AnsiToUtf8(trimmed);
        ParseGuard guard;
        // The library takes its callback by value; capturing a reference makes tooDeep change in
        // this guard and not in a copy.
        Json parsed = Json::parse(
            utf8,
            [&guard](int depth, Json::parse_event_t event, Json& value) {
                return guard(depth, event, value);
            },
            /*allow_exceptions=*/false);
        if (guard.tooDeep) {
            error = "JSON nesting is deeper than " + std::to_string(kMaxNesting) + " levels";
            return false;
        }
        if (parsed.is_discarded()) {
            error = "Text is not valid JSON";
            return false;
        }
        root = std::move(parsed);
        if (!root.is_object()) {
            error = "JSON root must be an object";
            return false;
        }
        return true;
    } catch (const Json::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown JSON parsing error";
    }
    root = Json();
    return false;
}

const Json* JsonFindPair(const Json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    // ParseGuard compares untrimmed names, so " a" and "a" both survive parsing and the one
    // written first wins here. The returned pointer leads into object and lasts no longer than it
    // does.
    for (const auto& [key, value] : object.items()) {
        if (!key.empty() && base::Trim(key) == name) {
            return &value;
        }
    }
    return nullptr;
}

const Json* JsonGetField(const Json& object, std::string_view name) {
    return JsonFindPair(object, name);
}

const Json* JsonGetArray(const Json& object, std::string_view name) {
    const Json* field = JsonGetField(object, name);
    return field != nullptr && field->is_array() ? field : nullptr;
}

std::string JsonGetString(const Json& object, std::string_view name, std::string_view defaultValue) {
    const Json* field = JsonGetField(object, name);
    // A number or null also gives the default, while an empty string that is present stays empty.
    // The type test must come first, as get_ref throws on a mismatch.
    if (field == nullptr || !field->is_string()) {
        return std::string(defaultValue);
    }
    return base::Trim(base::Utf8ToAnsi(field->get_ref<const std::string&>()));
}

}  // namespace tambo::httpapi
