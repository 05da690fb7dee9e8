// Copyright 2026 The Scriva Importer Authors.
//
// UTF-8 decoding that never fails, validation and encoding. The one place
// that knows which byte sequences are well-formed UTF-8 (RFC 3629): no
// overlong forms, no surrogates, nothing above U+10FFFF. Pure, thread-safe.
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

// The offset of the first byte of `text` that does not start a well-formed
// sequence, or nothing when all of `text` is UTF-8. Scans runs of ASCII
// quickly, so it suits long texts read from untrusted input.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// Appends `codePoint` (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace scriva::platform
