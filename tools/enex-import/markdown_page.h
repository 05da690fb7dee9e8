// Copyright 2026 The Scriva Importer Authors.
//
// The Markdown files that `convert --format markdown` writes: one per note,
// YAML front matter first, and index.md. A folder of them is a vault that
// note apps open as it is. The note's body comes from markdown.h.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "enex-import/html_page.h"
#include "platform/date.h"

namespace scriva::records {
class QXEvernoteNote;
}  // namespace scriva::records

namespace scriva::cli {

// What the front matter of a note says; the optional fields are written
// only when present.
struct FrontMatter {
  std::string title;
  std::optional<platform::Date> created;
  std::optional<platform::Date> updated;
  std::vector<std::string> tags;
  std::string notebook;  // the export's file name
  std::optional<std::string> author;
  std::optional<std::string> sourceUrl;
  std::optional<std::string> location;
  std::optional<std::string> reminder;
};

// The front matter of `note` (null when its record could not be read),
// shown as `title`, from the export `notebook`: its dates, its tags as
// pages show them, and its author, source URL, place (the place name, else
// latitude and longitude) and reminder time when it has them. Every field
// the record gives is taken here.
FrontMatter frontMatterFor(const records::QXEvernoteNote* note, std::string title,
                           std::string notebook);

// A time from a note's attributes (an ENEX timestamp) as the front matter
// writes it: RFC 3339 when it reads as one, else the text as it is.
std::string frontMatterTime(std::string_view enexTimestamp);

// A place given by coordinates as the front matter writes it:
// "latitude, longitude".
std::string frontMatterLocation(std::string_view latitude, std::string_view longitude);

// `text` as a YAML double-quoted scalar: backslash and quote escaped, every
// control character and line break escaped (so the value is one line),
// bytes that are not UTF-8 replaced by U+FFFD.
std::string yamlQuoted(std::string_view text);

// The front matter block, "---" lines around it, ending in a line end.
std::string renderFrontMatter(const FrontMatter& front);

// A note's Markdown file: the front matter, `page`'s notices as a block
// quote, its body (`page.bodyHtml` holds Markdown here), then the
// attachments the body does not show.
std::string renderMarkdownNote(const FrontMatter& front, const NotePage& page);

// index.md: `heading` (the export's name), an optional problem, and a table
// of every note with its dates and tags (entries' pageUrl link the .md
// files).
std::string renderMarkdownIndex(std::string_view heading, const std::optional<std::string>& problem,
                                std::span<const IndexEntry> entries);

}  // namespace scriva::cli
