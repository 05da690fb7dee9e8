// Copyright 2026 The Scriva Importer Authors.
//
// ASCII text helpers: case, white space and percent-encoding, for names,
// keywords and URLs whose letters that matter are ASCII. Bytes of 0x80 and
// above pass through unchanged, so UTF-8 text stays intact. For Unicode
// lower case see utf8.h. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace scriva::platform {

// `text` with A-Z lowered to a-z; every other byte unchanged.
// `c` lower-cased when it is an ASCII capital, else as it is.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text);

// True when `a` and `b` are equal once A-Z are lowered to a-z.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for the ASCII white space of HTML and MIME: space, tab, line feed,
// form feed and carriage return.
inline bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` without the ASCII white space at either end.
std::string_view trimAsciiWhitespace(std::string_view text);

// True for the RFC 3986 unreserved characters: ASCII letters, digits and
// "-._~", which a URI never needs to percent-encode.
inline bool isUriUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// `text` percent-encoded: every byte other than the unreserved characters
// and those in `alsoKept` becomes %XX, in upper-case hexadecimal.
std::string percentEncode(std::string_view text, std::string_view alsoKept = {});

}  // namespace scriva::platform
