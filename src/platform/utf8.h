// Copyright 2026 The Scriva Importer Authors.
//
// UTF-8 decoding that never fails and encoding. Pure, thread-safe.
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

// Appends `codePoint` (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace scriva::platform
