// Copyright 2026 The Scriva Importer Authors.
//
// The body of a note page, made from the service's HTML for the note.
//
// That HTML escapes its text and attribute values, but any element or
// attribute of the note (scripts, event handlers, styles) is copied
// through. renderNoteBody() therefore never copies it: it reads it as a
// browser's tokenizer would (a tag that never ends makes the rest text),
// keeps only a fixed list of formatting elements and harmless attributes,
// keeps of a style only the declarations of listed properties whose values
// load and run nothing, writes all text escaped again, balances the elements
// it keeps, and resolves the placeholders (records/note_html.h) into the
// markup of html_page.h. The result is safe without the page's
// Content-Security-Policy, which stays as a second wall.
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

// The allow-lists renderNoteBody() keeps to, on lower-case names. The
// markup of placeholders (html_page.h) is the page's own and outside them.
bool isKeptElement(std::string_view name);
// Whether `attribute` of a kept `element` may stay (by name; its value may
// still drop it: a link to an unlisted scheme, a style with nothing kept).
bool isKeptAttribute(std::string_view element, std::string_view attribute);
bool isKeptStyleProperty(std::string_view property);

// The declarations of the style attribute value `style` that a page keeps,
// written "property:value" and joined with ";" (property names in lower
// case, "!important" kept); empty when none is. A declaration stays when
// its property is listed and its value holds only words, numbers, colours,
// quoted font names and the functions rgb(), rgba(), hsl() and hsla(): no
// other function (url(), image-set(), expression(), var()...), no
// backslash, no comment, and for a margin no negative length.
std::string keptStyle(std::string_view style);

}  // namespace scriva::cli
