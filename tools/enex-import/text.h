// Copyright 2026 The Scriva Importer Authors.
//
// Small text helpers shared by the command-line client: number and date
// formatting for JSON and for people, HTML and URL escaping, MIME types. The
// UTF-8 and ASCII helpers of platform/ are named here too, so the client's
// files have one place to take them from. Every function is pure and
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/date.h"
#include "platform/status.h"
#include "platform/utf8.h"

namespace scriva::cli {

using platform::appendUtf8;
using platform::asciiLower;
using platform::equalsIgnoringAsciiCase;
using platform::forEachSequence;
using platform::nextCodePoint;

// The longest prefix of `text` of at most `maxBytes` bytes that does not cut
// a multi-byte UTF-8 sequence.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes);

// The shortest decimal text that reads back as exactly `value`
// ("12.345000267028809", "1024", "1e+21"). Requires a finite value.
std::string shortestNumber(double value);

// RFC 3339 text of `date` in UTC, "2019-04-05T14:30:00Z", with the shortest
// fraction of a second that reads back as the same date when the date has
// one ("2019-04-05T14:30:00.5Z"). Absent for dates that are not finite or
// fall outside the years 0000 to 9999, which RFC 3339 cannot write.
std::optional<std::string> rfc3339(platform::Date date);

// A date for a person: "2019-04-05 14:30:00 UTC" (or the fraction form);
// "unknown date" for a date that RFC 3339 cannot write.
std::string readableDate(platform::Date date);

// A span of time for a person: "0.4 s", "12 s", "3 min 05 s", "2 h 07 min".
std::string readableDuration(double seconds);

// `text` with &, <, >, " and ' replaced by character references, safe both
// as element content and inside a quoted attribute value.
std::string escapeHtml(std::string_view text);

// `text` percent-encoded for one path segment of a relative URL: every byte
// other than ASCII letters, digits and "-._~" becomes %XX.
inline std::string percentEncodeSegment(std::string_view text) {
  return platform::percentEncode(text);
}

// The type of a MIME type text without its parameters: what comes before
// the first ';', without ASCII white space at either end, lower-cased
// (" Image/PNG ; name=a" gives "image/png"). Empty when there is none.
std::string bareMimeType(std::string_view mime);

// "1 note", "2 notes": `count` followed by the noun in `one` or `many`.
std::string countText(std::uint64_t count, std::string_view one, std::string_view many);

// An error for a person: its description, with its details in parentheses
// when it has any.
std::string describeError(const Error& error);

}  // namespace scriva::cli
