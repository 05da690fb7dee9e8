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
// The walk that decides what is kept is one; what it keeps goes to a
// BodySink, so the page's HTML and other forms of the body (markdown.h)
// are written from the same safe events.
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

// One attribute of a kept element, as the page writes it (unescaped).
struct KeptAttribute {
  std::string name;  // ASCII lower case
  std::string value;
};

// Receives what the walk keeps of a note's body, in document order:
// elements balanced (every start of a non-void element has its end), text
// as the note holds it (unescaped, placeholders taken out), and the
// attachments and check boxes the placeholders stand for.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A kept element; `isVoid` when no end follows (br, hr, col, wbr).
  virtual void startElement(std::string_view name, std::span<const KeptAttribute> attributes,
                            bool isVoid) = 0;
  virtual void endElement(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;
  virtual void attachment(const PageAttachment& attachment) = 0;
  // An attachment placeholder whose hash matched no attachment.
  virtual void missingAttachment(std::string_view hash) = 0;
  virtual void checkbox(bool checked) = 0;
};

// What the walk found of the placeholders.
struct BodyPlaceholders {
  // Per attachment (same order as given): whether a placeholder showed it.
  std::vector<bool> isShown;
  // The hashes of attachment placeholders that matched no attachment.
  std::vector<std::string> missingHashes;
};

// Walks the service's HTML of one note as renderNoteBody() does, handing
// what it keeps to `sink`.
BodyPlaceholders walkNoteBody(std::string_view serviceHtml,
                              std::span<const PageAttachment> attachments, BodySink& sink);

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
