/*
 * Tests the JSON helpers in two directions: escaping text and building small bodies, and parsing a
 * request text into an object whose fields are then read back. Most tests walk a table, and
 * SCOPED_TRACE names the row that failed. The field tests call ParseJsonObject first, because
 * JsonFindPair, JsonGetField, JsonGetArray and JsonGetString read the tree it fills. Plain strings
 * on the caller's side hold code page bytes while the parsed tree holds UTF-8, so byte values such
 * as 0xE2 in the expected texts are deliberate.
 */
#include "httpapi/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace tambo::httpapi {
namespace {

// Tab, quote, backslash, CR and LF get an escape, while the other control bytes below 0x20 in the
// table vanish from the output. The slash, 0x7F and bytes from 0x80 up must pass unchanged, even
// when they are not valid UTF-8.
TEST(JsonEscapeTest, EscapesByTable) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The row with a NUL needs its explicit length, since a string built from a bare literal stops
    // at the first NUL. Its 7 bytes are n, u, l, NUL, e, n, d, and 6 of them come out.
    const Case cases[] = {
        {"a\tb", "a\\tb"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {"one\r\ntwo", "one\\r\\ntwo"},
        {std::string("bell\x07!"), "bell!"},
        {std::string("\x01\x1f\x0b\x0c", 4), ""},
        {std::string("nul\0end", 7), "nulend"},
        {"a/b</c>", "a/b</c>"},
        {"\xe2\xe2\xba\xaa\xff\x80", "\xe2\xe2\xba\xaa\xff\x80"},
        {"\x7f", "\x7f"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(JsonEscape(c.input), c.expected);
    }
}

// Six bytes go in and ten characters come out: five escapes of two characters each, and nothing
// for the bell. The search for a backslash and u makes sure that the bell is not written as a
// numeric escape either.
TEST(JsonEscapeTest, MixedTextGivesTwoCharacterEscapesAndDropsBell) {
    const std::string escaped = JsonEscape(std::string("\t\"\\\r\n\x07"));
    EXPECT_EQ(escaped, "\\t\\\"\\\\\\r\\n");
    EXPECT_EQ(escaped.find("\\u"), std::string::npos);
}

TEST(JsonEscapeTest, EscapedTextParsesBackToTheSameString) {
    // Everything except the dropped control bytes must survive a round trip through a parser.
    const std::string text = "tab\there \"quoted\" back\\slash /slash\r\nnext";
    // JsonEscape adds no quotes around its result, so they are put here to make a complete JSON
    // string. The text is plain ASCII, which keeps the code page out of this comparison.
    const Json parsed = Json::parse("\"" + JsonEscape(text) + "\"");
    EXPECT_EQ(parsed.get<std::string>(), text);
}

TEST(JsonBoolTest, WritesLiterals) {
    EXPECT_EQ(JsonBool(true), "true");
    EXPECT_EQ(JsonBool(false), "false");
}

// The text comparison fixes the exact bytes, without blanks between the members. The parsed check
// relies on Json keeping the written order: a container sorted by name would put "error" before
// "ok".
TEST(JsonErrorBodyTest, CompactBodyWithKeysInOrder) {
    const std::string body = JsonErrorBody("INVALID_JSON", "Text is not valid JSON");
    EXPECT_EQ(body, R"({"ok":false,"error":{"code":"INVALID_JSON","message":"Text is not valid JSON"}})");
    const Json parsed = Json::parse(body);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 2U);
    EXPECT_EQ(parsed.begin().key(), "ok");
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["error"].begin().key(), "code");
}

// Both arguments hold a double quote. Left unescaped, it would end its JSON string early and
// Json::parse would throw.
TEST(JsonErrorBodyTest, EscapesCodeAndMessage) {
    const std::string message = "Line 1 is \"bad\"\r\nC:\\x";
    const Json parsed = Json::parse(JsonErrorBody("A\"B", message));
    EXPECT_EQ(parsed["error"]["code"], "A\"B");
    EXPECT_EQ(parsed["error"]["message"], message);
}

// Three kinds of refusal with different messages: nothing left after trimming, valid JSON whose
// root is no object, and broken JSON. Text after a complete object, as in the row with two empty
// objects, counts as broken.
TEST(ParseJsonObjectTest, RefusedTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Length 9 in the third row takes the eight written characters and the literal's own
    // terminating NUL, so blanks, control bytes and NULs together still count as empty.
    const Case cases[] = {
        {"", "JSON text is empty"},
        {"   ", "JSON text is empty"},
        {std::string(" \t\r\n\x01\x1f \0", 9), "JSON text is empty"},
        {"[1,2,3]", "JSON root must be an object"},
        {"\"text\"", "JSON root must be an object"},
        {"42", "JSON root must be an object"},
        {"null", "JSON root must be an object"},
        {"{", "Text is not valid JSON"},
        {"{\"a\":}", "Text is not valid JSON"},
        {"{\"a\":1}}", "Text is not valid JSON"},
        {"{'a':1}", "Text is not valid JSON"},
        {"{} {}", "Text is not valid JSON"},
        {"not json", "Text is not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Old content in both outputs makes a call that refuses the text but leaves them untouched
        // fail the test.
        Json root = Json::object({{"stale", 1}});
        std::string error = "stale";
        EXPECT_FALSE(ParseJsonObject(c.text, root, error));
        EXPECT_EQ(error, c.error);
        // Some rows leave an array, a number or a null here. For those find() gives end() as well,
        // so one check fits every row.
        EXPECT_EQ(root.find("stale"), root.end());
    }
}

// A root of the wrong kind is refused, yet the parsed value stays in root. Callers must therefore
// go by the return value and not by whether root holds something.
TEST(ParseJsonObjectTest, NonObjectRootIsHandedBack) {
    Json root;
    std::string error;
    ASSERT_FALSE(ParseJsonObject("[1,2]", root, error));
    ASSERT_TRUE(root.is_array());
    EXPECT_EQ(root.size(), 2U);
}

// The byte 0x01 after the closing brace would be a syntax error for a JSON parser, so it has to be
// trimmed off before parsing. The old error text must be gone after a success.
TEST(ParseJsonObjectTest, ParsesObjectAroundBlanksAndControls) {
    Json root;
    std::string error = "stale";
    ASSERT_TRUE(ParseJsonObject(std::string("\r\n\t {\"syntax\":\"fprint\",\"n\":[1,{\"x\":null}]} \x01\n"),
                                root, error))
        << error;
    EXPECT_TRUE(error.empty());
    ASSERT_TRUE(root.is_object());
    EXPECT_EQ(root["syntax"], "fprint");
    EXPECT_EQ(root["n"][1]["x"], nullptr);
}

TEST(ParseJsonObjectTest, KeepsMembersInWrittenOrder) {
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(R"({"z":1,"a":2,"m":3})", root, error)) << error;
    std::string order;
    for (const auto& [key, value] : root.items()) {
        order += key;
    }
    // Members sorted by name would give "amz" here.
    EXPECT_EQ(order, "zam");
}

TEST(ParseJsonObjectTest, CodePageBytesBecomeCharactersNotInvalidUtf8) {
    // In the code page 0xC3 0x28 is two characters, not a broken UTF-8 sequence; 0xFF alone too.
    const std::string value = "\xc3\x28 \xaa\xba\xde\xfe \xff";
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject("{\"name\":\"" + value + "\"}", root, error)) << error;
    // The tree holds the converted UTF-8 text, and JsonGetString turns it back into the same bytes
    // that were sent.
    EXPECT_EQ(root["name"].get<std::string>(), base::AnsiToUtf8(value));
    EXPECT_EQ(JsonGetString(root, "name", "default"), value);
}

TEST(ParseJsonObjectTest, EscapedUnicodeComesBackInTheCodePage) {
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(R"({"name":"P\u00e2ine \u0219i \u021b"})", root, error)) << error;
    // Comma-below s and t come back as the cedilla letters the code page holds.
    EXPECT_EQ(JsonGetString(root, "name", ""), "P\xe2ine \xbai \xfe");
}

// The rule holds for each object by itself, at any depth shown here. The first value is kept whole
// and not merged, so the second row gives {"x":1} without y. In the last row the names inside the
// dropped second "a" must not disturb "b", where 3 is still the first "k".
TEST(ParseJsonObjectTest, FirstOfTwoMembersWithOneNameWins) {
    struct Case {
        std::string text;
        // Path to the value to compare; "/l/1/k" means member l, its second element, then member
        // k, which gives 2.
        std::string pointer;
        Json expected;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "/a", 1},
        {R"({"a":{"x":1},"a":{"y":2}})", "/a", Json::object({{"x", 1}})},
        {R"({"a":[1],"a":"second"})", "/a", Json::array({1})},
        {R"({"o":{"k":"first","k":"second","k":"third"}})", "/o/k", "first"},
        // The same name in different objects is no repetition.
        {R"({"o":{"k":1},"p":{"k":2}})", "/p/k", 2},
        {R"({"l":[{"k":1,"k":9},{"k":2,"k":8}]})", "/l/1/k", 2},
        {R"({"k":0,"o":{"k":5}})", "/o/k", 5},
        {R"({"a":{"k":1},"a":{"k":2},"b":{"k":3,"k":4}})", "/b/k", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json root;
        std::string error;
        ASSERT_TRUE(ParseJsonObject(c.text, root, error)) << error;
        EXPECT_EQ(root.at(Json::json_pointer(c.pointer)), c.expected);
    }
}

// Three members are written and two remain. The survivor keeps its first position and its first
// value, so "syntax" still comes before "commands".
TEST(ParseJsonObjectTest, DuplicateNameKeepsOneMemberInPlace) {
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(R"({"syntax":"fprint","commands":[],"syntax":"tambo"})", root, error))
        << error;
    ASSERT_EQ(root.size(), 2U);
    EXPECT_EQ(root.begin().key(), "syntax");
    EXPECT_EQ(JsonGetString(root, "syntax", ""), "fprint");
}

// Gives the arrays to put inside a root object, with the root already counted in levels: Nested(3)
// is "[[]]". levels must be at least 2 for a usable value, since 1 gives an empty string and 0
// would become a huge size.
std::string Nested(int levels) {
    return std::string(static_cast<size_t>(levels - 1), '[') +
           std::string(static_cast<size_t>(levels - 1), ']');
}

TEST(ParseJsonObjectTest, NestingUpToTheLimitIsAccepted) {
    // The root object is level 1, so 511 arrays inside make 512 levels.
    const std::string text = "{\"a\":" + Nested(512) + "}";
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(text, root, error)) << error;
    EXPECT_TRUE(root["a"].is_array());
}

// Nested(513) gives 512 arrays, which with the root make 513 levels, one over the limit. The
// unclosed row is broken JSON too, but the depth message must win, so the limit has to act before
// the end of the text is reached.
TEST(ParseJsonObjectTest, DeeperNestingIsRefusedCleanly) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one level too deep", "{\"a\":" + Nested(513) + "}"},
        {"objects",
         [] {
             // Builds 600 objects inside each other with 1 in the innermost, to show that objects
             // count towards the limit just as arrays do.
             std::string text;
             for (int i = 0; i < 600; ++i) {
                 text += "{\"k\":";
             }
             return text + "1" + std::string(600, '}');
         }()},
        {"very deep arrays", "{\"a\":" + Nested(200000) + "}"},
        {"very deep and unclosed", "{\"a\":" + std::string(200000, '[')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json root;
        std::string error;
        EXPECT_FALSE(ParseJsonObject(c.text, root, error));
        // Only the number is looked for, so the wording around it may change. The root stays null:
        // no half-built tree is handed out.
        EXPECT_NE(error.find("512"), std::string::npos) << error;
        EXPECT_TRUE(root.is_null());
    }
}

// The stored names are trimmed before comparing, the name asked for is not. "syntax" finds 2,
// because " syntax " stands before the exact "syntax", while " syntax" finds nothing. An empty
// name matches nothing, although the object has a member named "".
TEST(JsonFindPairTest, ComparesTrimmedNamesWithLetterCase) {
    Json root;
    std::string error;
    ASSERT_TRUE(
        ParseJsonObject(R"({"Syntax":1," syntax ":2,"syntax":3,"\tcommands\r\n":4,"":5})", root, error))
        << error;
    struct Case {
        std::string name;
        int expected;  // 0: none
    };
    const Case cases[] = {
        {"syntax", 2}, {"Syntax", 1}, {"SYNTAX", 0}, {"commands", 4}, {" syntax", 0}, {"missing", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json* found = JsonFindPair(root, c.name);
        if (c.expected == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.expected);
            // Compares addresses: both functions must point at the same member inside root.
            EXPECT_EQ(JsonGetField(root, c.name), found);
        }
    }
}

// The string and the array contain the word "syntax" themselves, so a lookup that compared values
// instead of member names would show up here.
TEST(JsonFindPairTest, NonObjectsHaveNoFields) {
    for (const Json& value : {Json(), Json(3), Json("syntax"), Json::array({"syntax"})}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(JsonFindPair(value, "syntax"), nullptr);
        EXPECT_EQ(JsonGetField(value, "syntax"), nullptr);
        EXPECT_EQ(JsonGetArray(value, "syntax"), nullptr);
        EXPECT_EQ(JsonGetString(value, "syntax", "dflt"), "dflt");
    }
}

// An empty array gives a pointer and not null, which lets callers tell an empty list from a
// missing one. A string that looks like an array is not parsed.
TEST(JsonGetArrayTest, OnlyArraysAreReturned) {
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(R"({"list":[1,2],"empty":[],"text":"[1]","obj":{},"nil":null})", root, error))
        << error;
    ASSERT_NE(JsonGetArray(root, "list"), nullptr);
    EXPECT_EQ(JsonGetArray(root, "list")->size(), 2U);
    ASSERT_NE(JsonGetArray(root, "empty"), nullptr);
    EXPECT_TRUE(JsonGetArray(root, "empty")->empty());
    for (const char* name : {"text", "obj", "nil", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(JsonGetArray(root, name), nullptr);
    }
}

// The default stands in only for a missing member or one that is not a string. Blank strings give
// "" and not the default, and the number 12 is not turned into text.
TEST(JsonGetStringTest, StringsTrimmedOtherwiseDefault) {
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJsonObject(
        R"({"num":12,"padded":"  FPRINT \t","empty":"","blank":"   ","bool":true,"nil":null,"arr":["x"],"obj":{"a":"b"}})",
        root, error))
        << error;
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"num", "dflt"}, {"padded", "FPRINT"}, {"empty", ""},   {"blank", ""},       {"bool", "dflt"},
        {"nil", "dflt"}, {"arr", "dflt"},      {"obj", "dflt"}, {"missing", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonGetString(root, c.name, "dflt"), c.expected);
    }
}

}  // namespace
}  // namespace tambo::httpapi
