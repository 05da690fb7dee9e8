// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "enex-import/file_names.h"
#include "enex-import/html_page.h"

namespace scriva::cli {
namespace {

// Dates from year 0000 through 9999 are written; anything outside that range, NaN and infinity
// give no text. For example, -0.25 has floor -1, so it reads 23:59:59 plus .75.
TEST(Rfc3339, WritesUtcWithAFractionOnlyWhenTheDateHasOne) {
  struct Case {
    double seconds;
    std::optional<std::string> text;
  };
  const Case kCases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1554474600, "2019-04-05T14:30:00Z"},
      {1554474600.5, "2019-04-05T14:30:00.5Z"},
      {1554474600.25, "2019-04-05T14:30:00.25Z"},
      // The double nearest 1554474600.1 reads back from ".1" alone.
      {1554474600.1, "2019-04-05T14:30:00.1Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      // Before 1970 the fraction counts from the earlier whole second.
      {-1, "1969-12-31T23:59:59Z"},
      {-0.25, "1969-12-31T23:59:59.75Z"},
      {-86400.5, "1969-12-30T23:59:59.5Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {-62167219201, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : kCases) {
    // Puts the failing case's seconds into the failure message.
    SCOPED_TRACE(c.seconds);
    // Both sides are optionals, so the out-of-range cases expect rfc3339 to return an empty
    // optional rather than some text.
    EXPECT_EQ(rfc3339(platform::Date{c.seconds}), c.text);
  }
}

TEST(Rfc3339, FractionReadsBackAsTheSameDate) {
  for (const double seconds : {1554474600.123, 1.0e9 + 1.0 / 3, -12.3, 0.000123}) {
    // Every value here is in range, so the optional can be dereferenced.
    const std::string text = *rfc3339(platform::Date{seconds});
    const std::size_t dot = text.find('.');
    ASSERT_NE(dot, std::string::npos) << text;
    // The length stops before the trailing 'Z', and the leading "0" turns ".123" into "0.123" for
    // stod. For example, -12.3 has floor -13, so its text must carry a fraction near .7 that adds
    // back exactly.
    const double fraction = std::stod("0" + text.substr(dot, text.size() - 1 - dot));
    EXPECT_EQ(std::floor(seconds) + fraction, seconds) << text;
  }
}

TEST(ShortestNumber, ReadsBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case kCases[] = {
      {1024, "1024"},  {static_cast<double>(12.345f), "12.345000267028809"},
      {0.1, "0.1"},    {0, "0"},
      {-0.0, "-0"},    {16777216, "16777216"},
      {1e21, "1e+21"}, {-2.5, "-2.5"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(shortestNumber(c.value), c.text);
    // stod("-0") also compares equal to 0, so only the text check above tells -0 from 0.
    EXPECT_EQ(std::stod(c.text), c.value);
  }
}

TEST(Utf8, DecodesWellFormedSequencesAndRejectsTheRestOneByteAtATime) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::optional<char32_t>> codePoints;
  };
  const Case kCases[] = {
      {"ascii", "a", {U'a'}},
      {"two bytes", "\xC3\xA9", {U'\u00E9'}},
      {"three bytes", "\xE2\x82\xAC", {U'\u20AC'}},
      {"four bytes", "\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"overlong slash", "\xC0\xAF", {std::nullopt, std::nullopt}},
      {"surrogate", "\xED\xA0\x80", {std::nullopt, std::nullopt, std::nullopt}},
      {"above U+10FFFF",
       "\xF4\x90\x80\x80",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"cut short then ascii", "\xE2\x82x", {std::nullopt, std::nullopt, U'x'}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<char32_t>> decoded;
    // The loop ends only because each call moves pos forward, by one byte when the sequence is
    // rejected.
    for (std::size_t pos = 0; pos < c.text.size();) decoded.push_back(nextCodePoint(c.text, pos));
    EXPECT_EQ(decoded, c.codePoints);
  }
}

TEST(Utf8, TruncationNeverCutsASequence) {
  // Seven bytes: two ASCII bytes, two for é and three for €.
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  EXPECT_EQ(truncateUtf8(text, 100), text);
  EXPECT_EQ(truncateUtf8(text, 7), text);
  // A limit of 6 or 5 would split €, so the cut falls back to byte 4; a limit of 3 would split é,
  // so it falls back to 2.
  EXPECT_EQ(truncateUtf8(text, 6), "ab\xC3\xA9");
  EXPECT_EQ(truncateUtf8(text, 5), "ab\xC3\xA9");
  EXPECT_EQ(truncateUtf8(text, 3), "ab");
  EXPECT_EQ(truncateUtf8(text, 0), "");
}

TEST(Escaping, HtmlAndUrlSegments) {
  EXPECT_EQ(escapeHtml("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Each byte that is not part of a valid sequence becomes U+FFFD (EF BF BD), so the cut-short €
  // on the next line yields two of them.
  EXPECT_EQ(escapeHtml("caf\xC3\xA9 \xFF!"), "caf\xC3\xA9 \xEF\xBF\xBD!");
  EXPECT_EQ(escapeHtml("\xE2\x82\xAC<\xE2\x82"), "\xE2\x82\xAC&lt;\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(escapeHtml("&\xE6\x97\xA5'"), "&amp;\xE6\x97\xA5&#39;");
  EXPECT_EQ(percentEncodeSegment("My note files"), "My%20note%20files");
  // The separators and '%' itself are encoded, while '.' is kept; non-ASCII bytes become uppercase
  // hex, one escape per byte.
  EXPECT_EQ(percentEncodeSegment("a/b?c#d%e"), "a%2Fb%3Fc%23d%25e");
  EXPECT_EQ(percentEncodeSegment("caf\xC3\xA9.png"), "caf%C3%A9.png");
}

// The page and the file name read an attachment's MIME type alike: its
// type before any parameters, without white space, in any case.
TEST(MimeType, PageAndFileNameReadTheTypeAlike) {
  struct Case {
    std::string_view mime;
    std::string_view bare;
    std::string_view extension;
    std::string_view element;  // what the page shows it with
  };
  const Case kCases[] = {
      {"image/png", "image/png", ".png", "<img "},
      {" image/png", "image/png", ".png", "<img "},
      {"\tImage/PNG \r\n", "image/png", ".png", "<img "},
      {"image/jpeg ; name=\"a b.jpg\"", "image/jpeg", ".jpg", "<img "},
      {"AUDIO/wav;codecs=1", "audio/wav", ".wav", "<audio "},
      {"image/tiff", "image/tiff", ".tiff", "<a "},
      {" ; x", "", "", "<a "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(bareMimeType(c.mime), c.bare);
    EXPECT_EQ(extensionForMime(c.mime), c.extension);
    const PageAttachment attachment{
        .displayName = "a", .url = "a", .mime = std::string(c.mime), .md5Hash = "1", .size = 1};
    // Only the opening tag is checked, since it alone depends on the type.
    EXPECT_THAT(attachmentHtml(attachment), ::testing::StartsWith(std::string(c.element)));
  }
}

TEST(ReadableText, DatesAndDurations) {
  EXPECT_EQ(readableDate(platform::Date{1554474600}), "2019-04-05 14:30:00 UTC");
  // A date too far out for a calendar year is written as this fixed text.
  EXPECT_EQ(readableDate(platform::Date{1e300}), "unknown date");
  EXPECT_EQ(readableDuration(0.42), "0.4 s");
  // Whole seconds are truncated, not rounded: 42.9 gives 42.
  EXPECT_EQ(readableDuration(42.9), "42 s");
  EXPECT_EQ(readableDuration(185), "3 min 05 s");
  // 7620 s is 2 h 7 min; the seconds are dropped and the minutes are zero-padded.
  EXPECT_EQ(readableDuration(7620), "2 h 07 min");
}

}  // namespace
}  // namespace scriva::cli
