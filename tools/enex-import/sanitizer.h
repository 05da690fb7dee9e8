// Copyright 2026 The Scriva Importer Authors.
//
// The body of a note page, made from the service's HTML for the note.
//
// That HTML is not escaped: its text is written as the export delivered it,
// entity references already replaced, so "a < b" and "<script>" typed in a
// note come back as bare markup characters, and any element or attribute of
// the note (scripts, event handlers) is copied through. renderNoteBody()
// therefore never copies it: it reads it as a browser's tokenizer would,
// keeps only a fixed list of formatting elements and harmless attributes,
// escapes all text, balances the elements it keeps, and resolves the
// placeholders (records/note_html.h) into the markup of html_page.h.
//
// Pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "enex-import/html_page.h"

namespace scriva::cli {

struct RenderedBody {
  std::string html;
  // Per attachment (same order as given): whether a placeholder showed it.
  std::vector<bool> isShown;
  // The hashes of attachment placeholders that matched no attachment.
  std::vector<std::string> missingHashes;
};

// The safe body markup for the service's HTML of one note, as described
// above; the document skeleton around the body is dropped when present.
// "{{ScrivaAttachment:HASH}}" becomes the attachment whose md5Hash is HASH
// (hexadecimal compared without case; several placeholders with one hash
// take the attachments that share it in turn), or a visible marker when none
// has it; "{{ScrivaCheckbox:YES}}" and "{{ScrivaCheckbox:NO}}" become check
// boxes.
RenderedBody renderNoteBody(std::string_view serviceHtml,
                            std::span<const PageAttachment> attachments);

}  // namespace scriva::cli
