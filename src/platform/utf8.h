// Copyright 2026 The Scriva Importer Authors.
//
// UTF-8 decoding that never fails, validation, encoding and Unicode lower
// case. The one place that knows which byte sequences are well-formed UTF-8
// (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. For
// ASCII-only case and escaping see ascii.h. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scriva::platform {

// Decodes the UTF-8 sequence at `pos` and moves `pos` past it. A byte that
// does not start a well-formed sequence (overlong forms, surrogates and
// values above U+10FFFF included) yields absent, and `pos` moves by one.
// Requires pos < text.size().
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos);

// U+FFFD REPLACEMENT CHARACTER, which stands for a byte that is not UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Walks `text` one sequence at a time, in order: calls
// `visit(std::optional<char32_t> codePoint, std::string_view bytes)` with the
// code point and bytes of each well-formed sequence, and with absent and the
// single byte for each byte that starts none (as nextCodePoint() reads it).
// The one loop behind every rewrite of text that must not cut or lose bytes:
// a visitor appends `bytes`, its own form of the code point, or
// kReplacementCharacter.
template <typename Visit>
void forEachSequence(std::string_view text, Visit&& visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> codePoint = nextCodePoint(text, pos);
    visit(codePoint, text.substr(start, pos - start));
  }
}

// The offset of the first byte of `text` that does not start a well-formed
// sequence, or nothing when all of `text` is UTF-8. Scans runs of ASCII
// quickly, so it suits long texts read from untrusted input.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// Appends `codePoint` (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Replaces `out` with `text` lower-cased by the Unicode simple lower-case
// mapping (glibc's C.UTF-8 locale, whatever the process locale is); bytes
// that are not UTF-8 are kept as they are. Quick for ASCII text, and reuses
// the capacity of `out`.
void assignUnicodeLower(std::string& out, std::string_view text);

// `text` lower-cased as assignUnicodeLower() does.
std::string unicodeLower(std::string_view text);

}  // namespace scriva::platform
