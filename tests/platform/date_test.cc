// Copyright 2026 The Scriva Importer Authors.
#include "platform/date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace scriva::platform {
namespace {

TEST(DateFromEnexString, ReadsTableOfValidTimestamps) {
  struct Case {
    std::string_view text;
    double seconds;
  };
  const Case kCases[] = {
      {"20190405T143000Z", 1554474600},  // 5 April 2019, 14:30:00 UTC
      {"19700101T000000Z", 0},
      {"19691231T235959Z", -1},
      {"20000229T120000Z", 951825600},  // leap day of a century leap year
      {"20240229T000000Z", 1709164800},
      {"20191231T235959Z", 1577836799},
      {"00010101T000000Z", -62135596800},  // first year accepted
      {"99991231T235959Z", 253402300799},  // last second accepted
      {"20380119T031408Z", 2147483648},    // past 32-bit time_t
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<Date> date = dateFromEnexString(c.text);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->secondsSince1970, c.seconds);
  }
}

TEST(DateFromEnexString, RefusesTableOfOtherTexts) {
  const std::string_view kCases[] = {
      "",
      "2019-04-05",            // another layout
      "2019-04-05T14:30:00Z",  // ISO 8601 extended
      "20190405T143000",       // no Z
      "20190405T143000z",      // lower-case z
      "20190405t143000Z",      // lower-case t
      "20190405 143000Z",      // space for T
      "20190405T143000Z ",     // not trimmed
      " 20190405T143000Z",
      "20190405T143000Z\n",
      "20190405T1430000Z",  // one digit too many
      "2019045T143000Z",    // one digit too few
      "+0190405T143000Z",   // sign
      "-0190405T143000Z",
      "2019040+T143000Z",
      "20190405T14 000Z",
      "201\xb9"
      "0405T143000Z",      // a Latin-1 superscript one
      "00000101T000000Z",  // year 0
      "20191305T143000Z",  // month 13
      "20190005T143000Z",  // month 0
      "20190400T143000Z",  // day 0
      "20190230T120000Z",  // 30 February
      "20190229T120000Z",  // 29 February of a common year
      "21000229T120000Z",  // 2100 is not a leap year
      "20190431T120000Z",  // 31 April
      "20190405T240000Z",  // hour 24
      "20190405T146000Z",  // minute 60
      "20161231T235960Z",  // leap second
      "20190405T143099Z",
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << text << '"');
    EXPECT_FALSE(dateFromEnexString(text).has_value());
  }
}

}  // namespace
}  // namespace scriva::platform
