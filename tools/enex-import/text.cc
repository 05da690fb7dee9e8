// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace scriva::cli {

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Back up over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string shortestNumber(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace {

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 1970.
constexpr double kFirstWritableSecond = -62167219200.0;
constexpr double kEndOfWritableSeconds = 253402300800.0;

// The digits of 1 - 0.d for the fraction digits d, whose last digit is not
// zero: the fraction of a negative time counted from the second before it.
std::string complementFraction(std::string_view digits) {
  std::string result(digits);
  bool last = true;
  for (std::size_t i = result.size(); i-- > 0;) {
    const int digit = result[i] - '0';
    result[i] = static_cast<char>('0' + (last ? 10 - digit : 9 - digit));
    last = false;
  }
  return result;
}

}  // namespace

std::optional<std::string> rfc3339(platform::Date date) {
  const double seconds = date.secondsSince1970;
  if (!std::isfinite(seconds) || seconds < kFirstWritableSecond ||
      seconds >= kEndOfWritableSeconds) {
    return std::nullopt;
  }
  const double whole = std::floor(seconds);
  std::string fraction;
  if (whole != seconds) {
    // The shortest fixed-point text of the value holds exactly the digits
    // that read back as the same double.
    char buffer[128];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string_view text(buffer, result.ptr - buffer);
    std::string_view digits = text.substr(text.find('.') + 1);
    fraction = "." + (seconds < 0 ? complementFraction(digits) : std::string(digits));
  }
  const auto total = static_cast<std::int64_t>(whole);
  std::int64_t dayNumber = total / 86400;
  std::int64_t secondOfDay = total % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --dayNumber;
  }
  const std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{dayNumber}}};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  return std::string(text) + fraction + "Z";
}

std::string readableDate(platform::Date date) {
  std::optional<std::string> text = rfc3339(date);
  if (!text) return "unknown date";
  (*text)[10] = ' ';
  text->pop_back();
  return *text + " UTC";
}

std::string readableDuration(double seconds) {
  char text[64];
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(text, sizeof text, "%d s", static_cast<int>(seconds));
  } else if (seconds < 3600) {
    const auto whole = static_cast<long long>(seconds);
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    const auto minutes = static_cast<long long>(seconds / 60);
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

namespace {

// The reference escapeHtml() writes for an ASCII character, or empty for
// one it copies as it is.
std::string_view htmlReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs of what is copied as it is (ASCII but the five above, and
  // well-formed sequences) are appended whole.
  std::size_t copiedFrom = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      const std::string_view reference = htmlReference(c);
      if (reference.empty()) {
        ++pos;
        continue;
      }
      out.append(text.substr(copiedFrom, pos - copiedFrom));
      out.append(reference);
      copiedFrom = ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (nextCodePoint(text, pos)) continue;
    out.append(text.substr(copiedFrom, start - copiedFrom));
    out += platform::kReplacementCharacter;
    copiedFrom = pos;
  }
  out.append(text.substr(copiedFrom));
  return out;
}

std::string bareMimeType(std::string_view mime) {
  return asciiLower(platform::trimAsciiWhitespace(mime.substr(0, mime.find(';'))));
}

std::string countText(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string describeError(const Error& error) {
  return error.details.empty() ? error.localizedDescription
                               : error.localizedDescription + " (" + error.details + ")";
}

}  // namespace scriva::cli
