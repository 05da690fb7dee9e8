// Copyright 2026 The Scriva Importer Authors.
//
// The named character entities of XHTML 1.0 (&nbsp;, &eacute;, &euro;, ...),
// built into the program. The XML reader declares them when a document names
// an external DTD, which is never fetched: notes written by Evernote name
// theirs and are full of &nbsp;.
#pragma once

#include <span>
#include <string_view>

namespace scriva::platform {

struct XhtmlEntity {
  std::string_view name;
  char32_t codePoint;
};

// The 253 entities of XHTML 1.0 (Latin-1, symbols, special characters), in
// the order of their entity sets. Immutable; safe from any thread.
std::span<const XhtmlEntity> xhtmlEntities();

// The same entities as DTD text, one "<!ENTITY name "&#N;">" line each, to be
// parsed as an external DTD subset. "amp" and "lt" carry a doubly escaped
// value, as in the XHTML DTDs, so their replacement text is well-formed.
// Built once on first use; safe from any thread.
std::string_view xhtmlEntityDeclarations();

// The declarations of only those entities that `text` names in a reference
// ("&name;"), in the form and order of xhtmlEntityDeclarations(); empty when
// it names none. `text` must be in an encoding that writes ASCII as ASCII
// (UTF-8, ISO-8859-1). For a document without an internal DTD subset this
// covers every entity the document can use, at a fraction of the cost of
// declaring all of them.
std::string xhtmlEntityDeclarationsNamedIn(std::string_view text);

}  // namespace scriva::platform
