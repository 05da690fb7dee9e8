// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/json.h"

#include <cmath>
#include <cstdint>

namespace scriva::cli {

Json jsonNumber(double value) {
  // 2^63: the first whole value that an int64_t does not hold.
  constexpr double kIntegerEnd = 9223372036854775808.0;
  if (!std::isfinite(value)) return nullptr;
  if (value == std::trunc(value) && value >= -kIntegerEnd && value < kIntegerEnd) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Json jsonStringOrNull(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

std::string jsonText(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + '\n';
}

}  // namespace scriva::cli
