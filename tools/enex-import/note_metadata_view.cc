// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/note_metadata_view.h"

#include <algorithm>

#include "enex-import/text.h"

namespace scriva::cli {
namespace {

// Matched without regard to case, so "Trip.ENEX" and "Trip.enex" both give the notebook "Trip".
constexpr std::string_view kExportExtension = ".enex";

// The value of `name`, trimmed; absent when missing or blank.
std::optional<std::string> valueOf(const records::Attributes& attributes, std::string_view name) {
  // An attribute that is present but blank reads the same as a missing one, so callers never get
  // an entry with empty text.
  auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  const std::string_view text = platform::trimAsciiWhitespace(found->second);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

ReadableAttribute plainAttribute(std::string label, std::string text,
                                 std::optional<std::string> link = std::nullopt) {
  return {.label = std::move(label),
          .text = std::move(text),
          .link = std::move(link),
          .date = std::nullopt};
}

ReadableAttribute dateAttribute(std::string label, std::string text) {
  // The text is kept as written for display; date stays absent when it does not parse as an ENEX
  // timestamp.
  std::optional<platform::Date> date = platform::dateFromEnexString(text);
  return {.label = std::move(label), .text = std::move(text), .link = std::nullopt, .date = date};
}

}  // namespace

std::string notebookName(const std::filesystem::path& input) {
  const std::string name = input.filename().string();
  // The name must be longer than the extension, so a file called just ".enex" keeps its whole name
  // instead of becoming empty.
  if (name.size() > kExportExtension.size() &&
      equalsIgnoringAsciiCase(std::string_view(name).substr(name.size() - kExportExtension.size()),
                              kExportExtension)) {
    return name.substr(0, name.size() - kExportExtension.size());
  }
  return name;
}

std::vector<std::string> shownTags(const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> shown;
  if (!tags) return shown;
  for (const std::string& tag : *tags) {
    const std::string_view text = platform::trimAsciiWhitespace(tag);
    // Tags are trimmed, blank ones dropped, and duplicates after trimming kept once at their first
    // position; the comparison is case-sensitive, so "Work" and "work" both stay.
    if (text.empty() || std::find(shown.begin(), shown.end(), text) != shown.end()) continue;
    shown.emplace_back(text);
  }
  return shown;
}

bool isWebAddress(std::string_view url) {
  url = platform::trimAsciiWhitespace(url);
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() &&
        equalsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme)) {
      return true;
    }
  }
  return false;
}

// Entries come in a fixed order: author, source, place or location, reminder, reminder done,
// source application; missing or blank attributes are skipped.
std::vector<ReadableAttribute> readableAttributes(const records::Attributes& attributes) {
  std::vector<ReadableAttribute> list;
  if (auto author = valueOf(attributes, "author")) {
    list.push_back(plainAttribute("Author", std::move(*author)));
  }
  if (auto source = valueOf(attributes, "source-url")) {
    std::optional<std::string> link;
    // Only an http or https source becomes a link; any other value is shown as plain text.
    if (isWebAddress(*source)) link = *source;
    list.push_back(plainAttribute("Source", std::move(*source), std::move(link)));
  }
  if (auto place = valueOf(attributes, "place-name")) {
    list.push_back(plainAttribute("Place", std::move(*place)));
  } else {
    auto latitude = valueOf(attributes, "latitude");
    auto longitude = valueOf(attributes, "longitude");
    // Coordinates stand in for a place only when both are present and non-blank, joined as
    // "latitude, longitude".
    if (latitude && longitude) {
      list.push_back(plainAttribute("Location", *latitude + ", " + *longitude));
    }
  }
  if (auto reminder = valueOf(attributes, "reminder-time")) {
    list.push_back(dateAttribute("Reminder", std::move(*reminder)));
  }
  if (auto done = valueOf(attributes, "reminder-done-time")) {
    list.push_back(dateAttribute("Reminder done", std::move(*done)));
  }
  if (auto application = valueOf(attributes, "source-application")) {
    list.push_back(plainAttribute("Source application", std::move(*application)));
  }
  return list;
}

}  // namespace scriva::cli
