// Copyright 2026 The Scriva Importer Authors.
#include "platform/date.h"

#include <chrono>

namespace scriva::platform {
namespace {

// The value of the `count` ASCII digits at `text[at]`, or -1 when one of them
// is not a digit (locale-independent: only '0' to '9').
int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> dateFromEnexString(std::string_view text) {
  // yyyyMMdd'T'HHmmss'Z'
  // 0   4 6 8 9 11  15
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  const int year = digits(text, 0, 4);
  const int month = digits(text, 4, 2);
  const int day = digits(text, 6, 2);
  const int hour = digits(text, 9, 2);
  const int minute = digits(text, 11, 2);
  const int second = digits(text, 13, 2);
  if (year < 1 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // A leap second (60) is refused like any other out-of-range field: UTC
  // seconds since 1970 cannot name it, and exporters do not write it.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;  // month 0 or 13, 30 February, 29 February 2019...

  const std::chrono::sys_seconds instant = std::chrono::sys_days{date} + std::chrono::hours{hour} +
                                           std::chrono::minutes{minute} +
                                           std::chrono::seconds{second};
  return Date{static_cast<double>(instant.time_since_epoch().count())};
}

}  // namespace scriva::platform
