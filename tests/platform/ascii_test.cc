// Copyright 2026 The Scriva Importer Authors.
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace scriva::platform {
namespace {

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("En-Note TITLE"), "en-note title");
  EXPECT_EQ(asciiLower("\xC3\x89T\xC3\x89 @[`{"), "\xC3\x89t\xC3\x89 @[`{");  // ÉTÉ keeps É
  EXPECT_TRUE(equalsIgnoringAsciiCase("LocalHost", "localhost"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(equalsIgnoringAsciiCase("localhost", "localhos"));
  // These two differ only in the 0x20 bit that separates upper from lower case letters, so folding
  // must test for the A to Z range and not just that bit.
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60 are not letters
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trimAsciiWhitespace(" \t\r\n\fimage/png \t"), "image/png");
  EXPECT_EQ(trimAsciiWhitespace(" \t "), "");
  // Only space, tab, CR, LF and form feed are trimmed; the multi-byte sequence and the vertical
  // tab stay.
  EXPECT_EQ(trimAsciiWhitespace("\xC2\xA0x\v"), "\xC2\xA0x\v");  // no-break space, vertical tab
}

TEST(Ascii, PercentEncodesAllButUnreservedAndKeptBytes) {
  struct Case {
    std::string_view text;
    std::string_view alsoKept;
    std::string_view encoded;
  };
  // Letters, digits and -._~ pass through, and alsoKept adds more bytes such as the slash.
  // Everything else becomes % with two upper-case hex digits, including % itself, DEL, each byte
  // of a multi-byte sequence and NUL. The NUL case gives its length explicitly, since a view built
  // from the literal alone would stop at the NUL and be empty.
  const Case kCases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b/c?d#e%f", "", "a%20b%2Fc%3Fd%23e%25f"},
      {"/home/a/My Notes.enex", "/", "/home/a/My%20Notes.enex"},
      {"caf\xC3\xA9\x7F", "", "caf%C3%A9%7F"},
      {std::string_view("\0", 1), "", "%00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncode(c.text, c.alsoKept), c.encoded);
  }
}

}  // namespace
}  // namespace scriva::platform
