// Copyright 2026 The Scriva Importer Authors.
#include "platform/ascii.h"

namespace scriva::platform {
namespace {

// Only the 26 ASCII capitals move. Bytes of 0x80 and above, negative when char is signed, fall
// outside the range and stay unchanged.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowered(c);
  return out;
}

// Lengths are compared in bytes first, so "abc" and "ab" differ without a loop.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowered(a[i]) != lowered(b[i])) return false;
  }
  return true;
}

// The result views `text` and lives only as long as it; text of only white space gives an empty
// view.
std::string_view trimAsciiWhitespace(std::string_view text) {
  while (!text.empty() && isAsciiWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Kept bytes copy through; any other byte is cast to unsigned, so 0xC3 gives "%C3". "a b" with
// nothing extra kept becomes "a%20b".
std::string percentEncode(std::string_view text, std::string_view alsoKept) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (isUriUnreserved(c) || alsoKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace scriva::platform
