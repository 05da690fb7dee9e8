// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/markdown_page.h"

#include "enex-import/markdown.h"
#include "enex-import/note_metadata_view.h"
#include "enex-import/text.h"
#include "records/evernote_note.h"

namespace scriva::cli {
namespace {

// Index cells need some text for a note without a date, so an absent date reads "unknown" instead
// of leaving the cell empty.
std::string dateText(const std::optional<platform::Date>& date) {
  if (!date) return "unknown";
  return readableDate(*date);
}

// One "key: value" line, the value quoted.
std::string field(std::string_view key, std::string_view value) {
  // Every value goes through yamlQuoted, so a title such as "a: b" or one starting with a dash is
  // read as a plain string rather than a mapping or list; the trailing newline lets fields be
  // appended one after another.
  return std::string(key) + ": " + yamlQuoted(value) + "\n";
}

}  // namespace

FrontMatter frontMatterFor(const records::QXEvernoteNote* note, std::string title,
                           std::string notebook) {
  FrontMatter front;
  front.title = std::move(title);
  front.notebook = std::move(notebook);
  // A note whose record could not be read gets only the title and notebook, so renderFrontMatter
  // writes "tags: []" and skips every optional field.
  if (!note) return front;
  front.created = note->created();
  front.updated = note->updated();
  front.tags = shownTags(note->tags());
  // Attribute values are kept as given, surrounding white space included; a value that is missing
  // or only white space counts as absent, so no empty field is written.
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const std::optional<std::string_view> value = note->attribute(name);
    if (!value || platform::trimAsciiWhitespace(*value).empty()) return std::nullopt;
    return std::string(*value);
  };
  front.author = text("author");
  front.sourceUrl = text("source-url");
  // A place name wins over coordinates; coordinates are used only when both latitude and longitude
  // are present, so a lone latitude gives no location.
  if (std::optional<std::string> place = text("place-name")) {
    front.location = std::move(place);
  } else if (std::optional<std::string> latitude = text("latitude"), longitude = text("longitude");
             latitude && longitude) {
    front.location = frontMatterLocation(*latitude, *longitude);
  }
  if (std::optional<std::string> reminder = text("reminder-time")) {
    // The reminder goes through frontMatterTime, so one that does not parse is still kept as its
    // raw text.
    front.reminder = frontMatterTime(*reminder);
  }
  return front;
}

std::string frontMatterTime(std::string_view enexTimestamp) {
  // Either step can fail: the text may not parse as an ENEX timestamp, or the date may have no RFC
  // 3339 form; in both cases the original text is returned unchanged.
  if (const std::optional<platform::Date> date = platform::dateFromEnexString(enexTimestamp)) {
    if (std::optional<std::string> text = rfc3339(*date)) return *text;
  }
  return std::string(enexTimestamp);
}

std::string frontMatterLocation(std::string_view latitude, std::string_view longitude) {
  return std::string(latitude) + ", " + std::string(longitude);
}

std::string yamlQuoted(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  // Each sequence comes with its code point, or none when its bytes are not valid UTF-8; such
  // bytes are replaced by U+FFFD rather than copied.
  forEachSequence(text, [&](std::optional<char32_t> codePoint, std::string_view bytes) {
    if (!codePoint) {
      out += platform::kReplacementCharacter;
      return;
    }
    switch (*codePoint) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\r':
        out += "\\r";
        return;
      // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR get YAML's named escapes; they must be matched
      // here, before the range check below, which would otherwise turn NEL into "\x85".
      case 0x85:
        out += "\\N";
        return;
      case 0x2028:
        out += "\\L";
        return;
      case 0x2029:
        out += "\\P";
        return;
      case 0xFEFF:
        out += "\\uFEFF";
        return;
      default:
        break;
    }
    // Remaining C0 controls, DEL and C1 controls become two-digit hex escapes: U+0007 gives 7 >> 4
    // = 0 and 7 & 0xF = 7, so "\x07"; every code point here is below 0xA0, so two digits suffice.
    if (*codePoint < 0x20 || *codePoint == 0x7F || (*codePoint >= 0x80 && *codePoint < 0xA0)) {
      out += "\\x";
      out += kHex[*codePoint >> 4];
      out += kHex[*codePoint & 0xF];
      return;
    }
    out += bytes;
  });
  out += '"';
  return out;
}

std::string renderFrontMatter(const FrontMatter& front) {
  std::string out = "---\n";
  out += field("title", front.title);
  // A date with no RFC 3339 form is left out rather than written in another format.
  if (front.created) {
    if (const std::optional<std::string> created = rfc3339(*front.created)) {
      out += field("created", *created);
    }
  }
  if (front.updated) {
    if (const std::optional<std::string> updated = rfc3339(*front.updated)) {
      out += field("updated", *updated);
    }
  }
  // The tags key is written even when there are none, as an empty flow list; otherwise each tag is
  // a quoted block-list item.
  if (front.tags.empty()) {
    out += "tags: []\n";
  } else {
    out += "tags:\n";
    for (const std::string& tag : front.tags) out += "  - " + yamlQuoted(tag) + "\n";
  }
  out += field("notebook", front.notebook);
  if (front.author) out += field("author", *front.author);
  if (front.sourceUrl) out += field("source_url", *front.sourceUrl);
  if (front.location) out += field("location", *front.location);
  if (front.reminder) out += field("reminder", *front.reminder);
  out += "---\n";
  return out;
}

std::string renderMarkdownNote(const FrontMatter& front, const NotePage& page) {
  std::string out = renderFrontMatter(front);
  for (const std::string& notice : page.notices) {
    // Each notice is its own block quote after a blank line; escapeMarkdownLine keeps it to one
    // line so the single "> " marker covers all of it.
    out += "\n> " + escapeMarkdownLine(notice) + "\n";
  }
  // The body from renderMarkdownBody has no trailing newline, so one is added here.
  if (!page.bodyHtml.empty()) out += "\n" + page.bodyHtml + "\n";
  if (!page.otherAttachments.empty()) {
    out += "\n## Attachments not shown in the note\n\n";
    for (const PageAttachment& attachment : page.otherAttachments) {
      out += "- " + attachmentMarkdown(attachment) + "\n";
    }
  }
  return out;
}

std::string renderMarkdownIndex(std::string_view heading, const std::optional<std::string>& problem,
                                std::span<const IndexEntry> entries) {
  std::string out = "# " + escapeMarkdownLine(heading) + "\n\n";
  out += countText(entries.size(), "note", "notes") + "\n\n";
  if (problem) out += "> " + escapeMarkdownLine(*problem) + "\n\n";
  // The header and delimiter rows make a four-column pipe table; each row below must keep exactly
  // four cells.
  out += "| Title | Created | Updated | Tags |\n| --- | --- | --- | --- |\n";
  for (const IndexEntry& entry : entries) {
    std::string tags;
    for (const PageTag& tag : entry.tags) {
      if (!tags.empty()) tags += ", ";
      tags += escapeMarkdownLine(tag.name);
    }
    // Title links to the note's file, with "(see notice)" after it when hasNotice is set. Example:
    // title "Trip", no dates, tags "a" and "b" gives "| [Trip](url) | unknown | unknown | a, b |".
    out += "| [" + escapeMarkdownLine(entry.title) + "](" + markdownDestination(entry.pageUrl) +
           ")" + (entry.hasNotice ? " (see notice)" : "") + " | " +
           escapeMarkdownText(dateText(entry.created)) + " | " +
           escapeMarkdownText(dateText(entry.updated)) + " | " + tags + " |\n";
  }
  return out;
}

}  // namespace scriva::cli
