// Copyright 2026 The Scriva Importer Authors.
#include "platform/byte_count.h"

#include <array>

namespace scriva::platform {
namespace {

struct Unit {
  const char* name;
  std::uint64_t size;  // bytes in one unit
  int fractionDigits;  // at most this many digits after the point
};

constexpr std::array<Unit, 6> kUnits = {{
    {"KB", 1'000, 0},
    {"MB", 1'000'000, 1},
    {"GB", 1'000'000'000, 2},
    {"TB", 1'000'000'000'000, 2},
    {"PB", 1'000'000'000'000'000, 2},
    {"EB", 1'000'000'000'000'000'000, 2},
}};

// `value` in decimal with a comma between groups of three digits.
std::string groupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string fileStyleByteCount(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const std::string sign = bytes < 0 ? "-" : "";
  // The magnitude, also of INT64_MIN.
  const std::uint64_t n =
      bytes < 0 ? ~static_cast<std::uint64_t>(bytes) + 1 : static_cast<std::uint64_t>(bytes);
  if (n == 1) return sign + "1 byte";
  if (n < 1000) return sign + std::to_string(n) + " bytes";

  // The unit is chosen by the exact count, before rounding: 999,999 bytes
  // are "1,000 KB", not "1 MB".
  std::size_t u = 0;
  while (u + 1 < kUnits.size() && n >= kUnits[u + 1].size) ++u;
  const Unit& unit = kUnits[u];

  // Round to the unit's fraction digits, half to even, exactly in integers.
  std::uint64_t scale = 1;
  for (int i = 0; i < unit.fractionDigits; ++i) scale *= 10;
  const std::uint64_t step = unit.size / scale;
  std::uint64_t q = n / step;
  const std::uint64_t r = n % step;
  if (2 * r > step || (2 * r == step && q % 2 == 1)) ++q;

  std::string text = sign + groupedDigits(q / scale);
  std::uint64_t fraction = q % scale;
  int digits = unit.fractionDigits;
  while (digits > 0 && fraction % 10 == 0) {  // trailing zeros are dropped
    fraction /= 10;
    --digits;
  }
  if (digits > 0) {
    std::string fractionText = std::to_string(fraction);
    text += '.' + std::string(static_cast<std::size_t>(digits) - fractionText.size(), '0') +
            fractionText;
  }
  return text + ' ' + unit.name;
}

}  // namespace scriva::platform
