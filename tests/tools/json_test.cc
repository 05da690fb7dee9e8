// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace scriva::cli {
namespace {

// Only the quote, backslash and control characters are escaped, with five of the control
// characters getting short forms. Valid multibyte UTF-8 passes through unchanged, and invalid
// bytes become a replacement sequence.
TEST(JsonText, EscapesWhatJsonRequiresAndKeepsUnicode) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  // The length-taking string constructor keeps the trailing NUL, which a plain literal would drop.
  const Case kCases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"delete and slash stay", "\x7f/", "\"\x7f/\""},
      {"unicode stays", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bytes that are not UTF-8", "a\xC3(\xFF", "\"a\xEF\xBF\xBD(\xEF\xBF\xBD\""},
      {"a sequence cut short is one replacement", "\xE2\x82x\xF0\x9F\x98",
       "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
      {"surrogates and overlong forms", "\xED\xA0\x80\xC0\xAF",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every expected value gets a newline because jsonText ends its output with one.
    EXPECT_EQ(jsonText(c.text), c.json + "\n");
  }
}

// Keys must come out in the order written ("items" before "error"), not sorted. Empty containers
// print as [] and {}, and both a NaN number and an absent optional string print as null.
TEST(JsonText, IndentsNestedValuesKeepsKeyOrderAndWritesEmptyContainersShort) {
  Json json = {{"items", Json::array({{{"id", "A"}, {"ids", Json::array()}}})},
               {"error", nullptr},
               {"empty", Json::object()},
               {"n", jsonNumber(std::numeric_limits<double>::quiet_NaN())},
               {"absent", jsonStringOrNull(std::nullopt)}};
  EXPECT_EQ(jsonText(json), R"({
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

// A scalar at the top level is printed on its own followed by a newline. stringOrNull with a value
// writes a string.
TEST(JsonText, TopLevelScalars) {
  EXPECT_EQ(jsonText(jsonNumber(12.5)), "12.5\n");
  EXPECT_EQ(jsonText("x"), "\"x\"\n");
  EXPECT_EQ(jsonText(jsonStringOrNull(std::nullopt)), "null\n");
  JsonWriter reply;
  reply.stringOrNull("y");
  EXPECT_EQ(reply.text(), "\"y\"\n");
}

// Finite whole values that fit a signed 64-bit integer print without a fraction or exponent. For
// example, -2^63 still fits and prints in full, while 1e21 falls back to the shortest form.
// Widening 12.345f to double exposes the float's rounding error. Infinity and NaN have no JSON
// form, so both print as null.
TEST(JsonNumber, WritesWholeValuesAsIntegersAndOthersShortest) {
  struct Case {
    double value;
    const char* json;
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const Case kCases[] = {
      {1024, "1024"},
      {0, "0"},
      {-3, "-3"},
      {100000, "100000"},
      {1e18, "1000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9.223372036854776e+18"},  // past a 64-bit integer
      {1e21, "1e+21"},
      {0.5, "0.5"},
      {static_cast<double>(12.345f), "12.345000267028809"},
      {1e-7, "1e-07"},
      {kInfinity, "null"},
      {-kInfinity, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonNumber(c.value).dump(), c.json);
  }
}

}  // namespace
}  // namespace scriva::cli
