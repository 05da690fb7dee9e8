// Copyright 2026 The Scriva Importer Authors.
//
// The HTML of a note as the ENML-to-HTML operation hands it to a host: the
// service's converter (src/content) writes it and the command-line client
// (tools/enex-import) reads it, so both take its fixed parts from here.
//
//   kDocumentStart  body  kDocumentEnd
//
// The body is the note's markup and text copied through, text and attribute
// values escaped (src/content/content_parser.h says how), with each
// attachment written as kAttachmentTokenStart + its hash + kTokenEnd
// ("{{ScrivaAttachment:0f1e2d}}"; kMissingHash when the attachment names
// none) and each check box as kCheckboxTokenStart + kChecked or kUnchecked +
// kTokenEnd ("{{ScrivaCheckbox:YES}}"). A document without kDocumentEnd is
// a note whose ENML broke off part way: the converter keeps what it had.
//
// Header only, so that every layer may include it. Constants only, so any
// thread may use them.
#pragma once

#include <string_view>

namespace scriva::records::note_html {

inline constexpr std::string_view kDocumentStart =
    "<html><head><meta charset=\"utf-8\"></head><body>";
inline constexpr std::string_view kDocumentEnd = "</body></html>";

// What both placeholder tokens start with.
inline constexpr std::string_view kTokenPrefix = "{{Scriva";
inline constexpr std::string_view kAttachmentTokenStart = "{{ScrivaAttachment:";
inline constexpr std::string_view kCheckboxTokenStart = "{{ScrivaCheckbox:";
inline constexpr std::string_view kTokenEnd = "}}";

// The hash of an attachment token whose attachment names none.
inline constexpr std::string_view kMissingHash = "(null)";
// The values of a check box token.
inline constexpr std::string_view kChecked = "YES";
inline constexpr std::string_view kUnchecked = "NO";

static_assert(kAttachmentTokenStart.starts_with(kTokenPrefix) &&
              kCheckboxTokenStart.starts_with(kTokenPrefix));

}  // namespace scriva::records::note_html
