// Copyright 2026 The Scriva Importer Authors.
//
// Hexadecimal text for byte-exact expectations in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scriva::testing {

// "a1 00ff" -> {0xa1, 0x00, 0xff}; spaces are skipped, digits lower case.
inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return bytes;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace scriva::testing
