// Copyright 2026 The Scriva Importer Authors.
//
// Base64 encoding for building test exports (the product only decodes).
#pragma once

#include <string>
#include <string_view>

namespace scriva::testing {

inline std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63],
            rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// The same, wrapped at 76 columns and indented as exports write it.
inline std::string base64EncodeWrapped(std::string_view bytes) {
  const std::string flat = base64Encode(bytes);
  std::string wrapped;
  for (std::size_t at = 0; at < flat.size(); at += 76) wrapped += "\n    " + flat.substr(at, 76);
  return wrapped + "\n  ";
}

}  // namespace scriva::testing
