// Copyright 2026 The Scriva Importer Authors.
//
// The head of a CBOR item: an initial byte (major type in the top three
// bits, additional information in the low five) and its argument. Shared by
// the writer and the decoder; not for use outside coding/. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scriva::platform::cbor::internal {

inline constexpr std::uint8_t kMajorUnsigned = 0;
inline constexpr std::uint8_t kMajorNegative = 1;
inline constexpr std::uint8_t kMajorBytes = 2;
inline constexpr std::uint8_t kMajorText = 3;
inline constexpr std::uint8_t kMajorArray = 4;
inline constexpr std::uint8_t kMajorMap = 5;
inline constexpr std::uint8_t kMajorTag = 6;
inline constexpr std::uint8_t kMajorSimple = 7;  // also floats

// Bytes of a head (initial byte and argument) from its initial byte.
inline std::size_t headLength(std::uint8_t initial) {
  switch (initial & 0x1f) {
    case 24:
      return 2;
    case 25:
      return 3;
    case 26:
      return 5;
    case 27:
      return 9;
    default:
      return 1;
  }
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Appends a head in its shortest form.
inline void writeHead(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t value) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  if (value < 24) {
    out.push_back(static_cast<std::uint8_t>(initial | value));
  } else if (value <= 0xff) {
    out.push_back(initial | 24);
    appendBigEndian(out, value, 1);
  } else if (value <= 0xffff) {
    out.push_back(initial | 25);
    appendBigEndian(out, value, 2);
  } else if (value <= 0xffffffff) {
    out.push_back(initial | 26);
    appendBigEndian(out, value, 4);
  } else {
    out.push_back(initial | 27);
    appendBigEndian(out, value, 8);
  }
}

}  // namespace scriva::platform::cbor::internal
