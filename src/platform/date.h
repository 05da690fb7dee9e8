// Copyright 2026 The Scriva Importer Authors.
//
// Dates as the records carry them, and the ENEX timestamp format.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace scriva::platform {

// An instant: seconds since 1970-01-01T00:00:00Z, possibly fractional.
struct Date {
  double secondsSince1970 = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// Parses the ENEX timestamp "yyyyMMdd'T'HHmmss'Z'" in UTC, strictly:
// exactly 16 characters of that shape, ASCII digits only, a valid calendar
// date (years 0001 to 9999, proleptic Gregorian) and time (00:00:00 to
// 23:59:59; a leap second 60 is refused), no white space trimmed, no sign.
// Anything else is absent. Thread-safe, no shared state.
std::optional<Date> dateFromEnexString(std::string_view text);

}  // namespace scriva::platform
