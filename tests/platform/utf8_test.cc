// Copyright 2026 The Scriva Importer Authors.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scriva::platform {
namespace {

TEST(Utf8, FirstInvalidByteIsFoundAtTheEdgesOfWellFormedUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> firstInvalid;
  };
  const std::string longAscii(1000, 'a');
  const Case kCases[] = {
      {"empty", "", std::nullopt},
      {"every width", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"highest of three and four bytes", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::nullopt},
      {"last before the surrogates", "\xED\x9F\xBF", std::nullopt},
      {"overlong two bytes", "ab\xC0\xAF", 2},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"overlong four bytes", "x\xF0\x8F\xBF\xBF", 1},
      {"surrogate", "\xE2\x82\xAC\xED\xA0\x80", 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte above F4", "\xF5\x80\x80\x80", 0},
      {"lone continuation byte", "\x80", 0},
      {"bad continuation byte", "\xE2\x82x", 0},
      {"cut short at the end", "abc\xE2\x82", 3},
      {"after a long ASCII run", longAscii + "\xC3\xA9\xFF", 1002},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstInvalidUtf8(c.text), c.firstInvalid);
  }
}

}  // namespace
}  // namespace scriva::platform
