// Copyright 2026 The Scriva Importer Authors.
//
// The body of a note as Markdown: CommonMark with the GitHub extensions
// (tables, strike-through, task list items), made from what the
// sanitizer's walk keeps of the service's HTML (sanitizer.h), so a Markdown
// note holds exactly what its page would show.
//
// - Headings, paragraphs (one per block element; a single line break is a
//   hard break, two or more end the paragraph), bold, italic and
//   strike-through, links (the schemes pages allow), lists (ordered,
//   unordered, nested; a list directly inside another nests under the item
//   before it), block quotes and horizontal rules.
// - A check box that starts a list item or a paragraph makes a task list
//   item ("- [ ] ", "- [x] "); one anywhere else stays an HTML check box.
// - Code: `pre` and monospace `div`s become fenced blocks, `code` and its
//   kin holding only text become code spans. A `pre` that holds more than
//   text (links, attachments) stays sanitised HTML.
// - Tables become pipe tables when they fit one: rows of the same number of
//   cells, no merged cells, no caption, nothing in a cell but text and
//   inline formatting (block elements in a cell become line breaks). Any
//   other table stays sanitised HTML, written on one line so that it is a
//   single HTML block.
// - Attachments: images as "![name](path)", others as "[name](path)"
//   followed by their size, as on the page; paths percent-encoded.
// - Text that Markdown would read as syntax is escaped with backslashes.
//   Emphasis that Markdown's delimiter rules would not read as such (next
//   to punctuation in a word, say) is written as HTML (<strong>, <em>,
//   <del>) instead.
//
// Elements nested deeper than kMaxMarkdownDepth lose their own formatting
// (their text stays), which bounds the writer's recursion.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "enex-import/html_page.h"
#include "enex-import/sanitizer.h"

namespace scriva::cli {

inline constexpr std::size_t kMaxMarkdownDepth = 64;

// The Markdown of a note's body for the service's HTML of the note, with the
// placeholders resolved as renderNoteBody() resolves them (the result's
// `html` holds the Markdown). Blocks are separated by one blank line; no
// trailing newline.
RenderedBody renderMarkdownBody(std::string_view serviceHtml,
                                std::span<const PageAttachment> attachments);

// `text` with every character that Markdown could read as syntax anywhere
// in a line escaped; white space is kept.
std::string escapeMarkdownText(std::string_view text);

// `text` as one line of Markdown: white space collapsed and trimmed,
// syntax escaped, also what would open a block at the start of a line.
std::string escapeMarkdownLine(std::string_view text);

// `url` as a link destination: characters that would end or change it
// (space, parentheses, angle brackets, backslash, '|', controls)
// percent-encoded, and an '&' that could start a character reference
// escaped.
std::string markdownDestination(std::string_view url);

// The Markdown that shows one attachment (as attachmentHtml() does).
std::string attachmentMarkdown(const PageAttachment& attachment);

// A fenced code block holding `code` verbatim, its fence longer than any
// run of backticks in it.
std::string fencedCodeBlock(std::string_view code);

}  // namespace scriva::cli
