// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace scriva::cli {
namespace {

// appendJsonString writes only the quoted, escaped text, with no trailing newline, unlike
// jsonText.
TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUnicode) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const Case kCases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"delete and slash stay", "\x7f/", "\"\x7f/\""},
      {"unicode stays", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bytes that are not UTF-8", "a\xC3(\xFF", "\"a\xEF\xBF\xBD(\xEF\xBF\xBD\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // out starts empty, so after the append it must equal the expected literal exactly.
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// Every begin call is paired with its end call, and key() precedes each object member. The text
// must match the layout that jsonText produces for the same value: two-space indents, keys in call
// order, and short empty containers.
TEST(JsonWriter, IndentsNestedValuesAndWritesEmptyContainersShort) {
  JsonWriter json;
  json.beginObject();
  json.key("items");
  json.beginArray();
  json.beginObject();
  json.key("id");
  json.string("A");
  json.key("ids");
  json.beginArray();
  json.endArray();
  json.endObject();
  json.endArray();
  json.key("error");
  json.null();
  json.key("empty");
  json.beginObject();
  json.endObject();
  json.key("n");
  json.number(std::numeric_limits<double>::quiet_NaN());
  json.key("absent");
  json.stringOrNull(std::nullopt);
  json.endObject();
  EXPECT_EQ(json.text(), R"({
  "items": [
    {
      "id": "A",
      "ids": []
    }
  ],
  "error": null,
  "empty": {},
  "n": null,
  "absent": null
}
)");
}

// Each writer holds a single top-level value. text() ends with a newline, whether the value is a
// number, a string or null.
TEST(JsonWriter, TopLevelScalars) {
  JsonWriter number;
  number.number(12.5);
  EXPECT_EQ(number.text(), "12.5\n");
  JsonWriter text;
  text.string("x");
  EXPECT_EQ(text.text(), "\"x\"\n");
  JsonWriter absent;
  absent.stringOrNull(std::nullopt);
  EXPECT_EQ(absent.text(), "null\n");
}

}  // namespace
}  // namespace scriva::cli
