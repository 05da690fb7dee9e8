// Copyright 2026 The Scriva Importer Authors.
#include "platform/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace scriva::platform {

namespace {

// A well-formed sequence: its length in bytes (0 for none) and code point.
struct Sequence {
  std::size_t length = 0;
  char32_t codePoint = 0;
};

// The well-formed sequence at the start of the `available` bytes at `s`
// (at least one). The ranges of the second byte rule out overlong forms,
// surrogates and values above U+10FFFF before any arithmetic.
inline Sequence decodeSequence(const unsigned char* s, std::size_t available) {
  const unsigned char lead = s[0];
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, codePoint = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, codePoint = lead & 0x07;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return {};
  }
  if (available < length || s[1] < low || s[1] > high) return {};
  codePoint = (codePoint << 6) | (s[1] & 0x3f);
  for (std::size_t i = 2; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return {};
    codePoint = (codePoint << 6) | (s[i] & 0x3f);
  }
  return {length, codePoint};
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
  const Sequence sequence = decodeSequence(bytesOf(text) + pos, text.size() - pos);
  if (sequence.length == 0) {
    ++pos;
    return std::nullopt;
  }
  pos += sequence.length;
  return sequence.codePoint;
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
  const unsigned char* bytes = bytesOf(text);
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, most of any text, eight bytes at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::uint64_t word = 0;
    while (i + sizeof word <= text.size() &&
           (std::memcpy(&word, bytes + i, sizeof word), (word & kHighBits) == 0)) {
      i += sizeof word;
    }
    if (i == text.size()) break;
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = decodeSequence(bytes + i, text.size() - i).length;
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

namespace {

// The C.UTF-8 locale for towlower_l, made once (a locale object is safe to
// share). Absent where the C library lacks it: then only ASCII is lowered.
locale_t lowerCaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

void assignUnicodeLower(std::string& out, std::string_view text) {
  out.assign(text);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) break;
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + ('a' - 'A'));
  }
  if (i == out.size()) return;
  // Text with non-ASCII letters: map code point by code point.
  const locale_t locale = lowerCaseLocale();
  std::string lowered(out, 0, i);
  forEachSequence(text.substr(i), [&](std::optional<char32_t> codePoint, std::string_view bytes) {
    if (!codePoint) {
      lowered.append(bytes);
    } else if (*codePoint < 0x80) {
      lowered +=
          static_cast<char>(*codePoint >= 'A' && *codePoint <= 'Z' ? *codePoint + 32 : *codePoint);
    } else {
      const wint_t mapped = locale != locale_t{}
                                ? towlower_l(static_cast<wint_t>(*codePoint), locale)
                                : static_cast<wint_t>(*codePoint);
      appendUtf8(lowered, static_cast<char32_t>(mapped));
    }
  });
  out = std::move(lowered);
}

std::string unicodeLower(std::string_view text) {
  std::string out;
  assignUnicodeLower(out, text);
  return out;
}

}  // namespace scriva::platform
