// Copyright 2026 The Scriva Importer Authors.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scriva::platform {
namespace {

// Each expected value is the offset where the first bad sequence starts, not where its first bad
// byte is. In "bad continuation byte" the lead at 0 is reported, though the stray byte is at 2. In
// "cut short at the end" the truncated sequence starts at 3.
TEST(Utf8, FirstInvalidByteIsFoundAtTheEdgesOfWellFormedUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> firstInvalid;
  };
  // 1000 ASCII bytes and then one two-byte sequence put the bad byte at 1000 + 2 = 1002, well past
  // the first words.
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
  // ASCII is skipped a word at a time: a bad byte, or a sequence across a
  // word's edge, at every place of the first words.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    // The nine trailing 'b's leave room for a further word after the sequence. The last check ends
    // right after the two lead bytes, so the cut at the end of input also falls at each alignment.
    const std::string before(at, 'a');
    EXPECT_EQ(firstInvalidUtf8(before + "\xFF" + std::string(9, 'b')), at);
    EXPECT_EQ(firstInvalidUtf8(before + "\xE2\x82\xAC" + std::string(9, 'b')), std::nullopt);
    EXPECT_EQ(firstInvalidUtf8(before + "\xE2\x82"), at);
  }
}

TEST(Utf8, VisitsEverySequenceAndEveryBadByteInOrder) {
  std::vector<std::pair<std::optional<char32_t>, std::string>> seen;
  // A bad sequence is reported byte by byte with no code point: the cut-short pair at the end
  // comes back as two one-byte calls, not one call of two bytes.
  forEachSequence("a\xC3\xA9\xFF\xE2\x82", [&](std::optional<char32_t> c, std::string_view bytes) {
    seen.emplace_back(c, std::string(bytes));
  });
  const std::vector<std::pair<std::optional<char32_t>, std::string>> expected = {
      {U'a', "a"},
      {U'\u00E9', "\xC3\xA9"},
      {std::nullopt, "\xFF"},
      {std::nullopt, "\xE2"},
      {std::nullopt, "\x82"}};
  EXPECT_EQ(seen, expected);
}

TEST(Utf8, LowerCasesByTheUnicodeSimpleMappingKeepingBadBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string lowered;
  };
  const Case kCases[] = {
      {"ASCII", "En-Note", "en-note"},
      {"Latin-1 and Greek", "\xC3\x89T\xC3\x89 \xCE\xA3\xCE\xAA",
       "\xC3\xA9t\xC3\xA9 \xCF\x83\xCF\x8A"},
      {"Cyrillic and Armenian", "\xD0\x96\xD4\xB1", "\xD0\xB6\xD5\xA1"},
      {"dotted capital I", "\xC4\xB0", "i"},
      {"no lower case", "\xE6\x97\xA5\xCF\x82", "\xE6\x97\xA5\xCF\x82"},
      {"bytes that are not UTF-8", "A\xFF\xC3Z", "a\xFF\xC3z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicodeLower(c.text), c.lowered);
    // Starting from a longer string shows that assignUnicodeLower replaces all earlier content
    // rather than overwriting a prefix. This matters where the result shrinks: "dotted capital I"
    // goes from two bytes to one.
    std::string reused = "a longer text that was there before";
    assignUnicodeLower(reused, c.text);
    EXPECT_EQ(reused, c.lowered);
  }
}

}  // namespace
}  // namespace scriva::platform
