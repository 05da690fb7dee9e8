// Copyright 2026 The Scriva Importer Authors.
//
// What a reader is shown of a note's tags, attributes and notebook, in any
// output form (the HTML pages, Markdown): the choices, not the markup. The
// records keep everything as the export wrote it; this picks and words it.
// Pure and thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"
#include "records/evernote_note.h"

namespace scriva::cli {

// The notebook an export holds, as its file name gives it: the name without
// a final ".enex" (in any letter case). Evernote names an exported notebook
// "<notebook>.enex".
std::string notebookName(const std::filesystem::path& input);

// The tags of a note as shown: each without white space at its ends, empty
// ones left out, each once (the first time it comes), in the note's order.
std::vector<std::string> shownTags(const std::optional<std::vector<std::string>>& tags);

// One attribute as a reader sees it under the dates: "Author" "Ann".
struct ReadableAttribute {
  std::string label;
  std::string text;
  // An http(s) address to link the text to (the source URL).
  std::optional<std::string> link;
  // A date to show the way the note's dates are shown; `text` is the raw
  // value for when it is absent (a value that is no export timestamp).
  std::optional<platform::Date> date;
};

// The attributes a reader wants, in this order and when present: author,
// source URL, place (its name, else latitude and longitude), reminder time,
// reminder done time, source application. Every attribute, these included,
// stays in the record; the pages list them all besides.
std::vector<ReadableAttribute> readableAttributes(const records::Attributes& attributes);

// Whether `url` is an http or https address (scheme in any letter case).
bool isWebAddress(std::string_view url);

}  // namespace scriva::cli
