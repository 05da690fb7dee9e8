// Copyright 2026 The Scriva Importer Authors.
//
// The HTML pages that `convert` writes: one page per note and the index,
// and the markup that shows an attachment or a check box in a note's body
// (sanitizer.h makes that body). Every page carries a
// Content-Security-Policy that forbids scripts and loading anything but
// local files, so nothing in a note can run or phone home.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"
#include "records/evernote_note.h"

namespace scriva::cli {

// One attachment of a note as a page shows it.
struct PageAttachment {
  // The name shown to people (the file name it was saved under).
  std::string displayName;
  // The URL of the saved file relative to the page; absent when the
  // attachment had no data and nothing was saved.
  std::optional<std::string> url;
  // Lower-case MIME type without parameters; empty when unknown.
  std::string mime;
  // The digest the note's placeholders refer to it by.
  std::optional<std::string> md5Hash;
  std::uint64_t size = 0;
};

// Whether a page shows an attachment of MIME type `mime` (lower case, no
// parameters) as an image; other images are offered as links.
bool isShownImageType(std::string_view mime);

// The markup that shows one attachment: an image, audio or video element by
// its MIME type, a link otherwise, a visible marker when it has no data.
std::string attachmentHtml(const PageAttachment& attachment);

// The markup of a disabled check box, checked or not.
std::string checkboxHtml(bool checked);

// A tag as the pages show it, and the page that lists its notes.
struct PageTag {
  std::string name;
  // The tag's page relative to the top of the folder, percent-encoded
  // ("tags/work.html").
  std::string url;
};

// The folder under the top that holds one page per tag.
inline constexpr std::string_view kTagFolder = "tags";

struct NotePage {
  std::string title;  // as the note has it; escaped when written
  std::string notebook;
  std::optional<platform::Date> created;
  std::optional<platform::Date> updated;
  std::vector<PageTag> tags;
  // Shown under the dates as far as a reader wants them
  // (note_metadata_view.h), and all of them in a collapsed list.
  std::optional<records::Attributes> attributes;
  std::string bodyHtml;              // safe markup (sanitizer.h); Markdown in a Markdown note
  std::vector<std::string> notices;  // plain text, shown above the body
  std::vector<PageAttachment> otherAttachments;  // listed after the body
};

// A complete HTML document for one note, linking back to "index.html".
std::string renderNotePage(const NotePage& page);

struct IndexEntry {
  std::string title;
  std::string pageUrl;  // relative, percent-encoded
  std::optional<platform::Date> created;
  std::optional<platform::Date> updated;
  std::size_t attachmentCount = 0;
  bool hasNotice = false;
  std::vector<PageTag> tags;  // with the pages that list their notes
};

// The index document: `heading` (the export's name), an optional problem
// shown above the list (a parse error), the tags with links to their pages,
// and one row per note.
std::string renderIndexPage(std::string_view heading, const std::optional<std::string>& problem,
                            std::span<const IndexEntry> entries,
                            std::span<const PageTag> tags = {});

// The page of one tag, kept in kTagFolder: the notes that have it, linked
// one folder up.
std::string renderTagPage(std::string_view notebook, std::string_view tag,
                          std::span<const IndexEntry> entries);

}  // namespace scriva::cli
