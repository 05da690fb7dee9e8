// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/file_names.h"

#include <array>
#include <cassert>
#include <optional>

#include "enex-import/text.h"

namespace scriva::cli {
namespace {

// Judges one decoded code point; safeFileName replaces each one for which this returns true with a
// single underscore.
bool isForbidden(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x2028:
    case 0x2029:  // line and paragraph separators
    case 0x061C:  // Arabic letter mark
    case 0x200E:
    case 0x200F:  // left-to-right and right-to-left marks
      return true;
    default:
      // Controls, and the bidirectional embeddings, overrides and isolates
      // that make "\u202Egnp.exe" read as "exe.png".
      return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2066 && c <= 0x2069);
  }
}

// Windows refuses these as names, with or without an extension.
bool isReservedDeviceName(std::string_view name) {
  // Only the part before the first dot counts, with trailing spaces dropped and ASCII letters
  // lowered, so "con.txt", "CON .md" and "Aux.tar.gz" all match.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = asciiLower(base);
  static constexpr std::array<std::string_view, 7> kNames = {"con",    "prn",     "aux",   "nul",
                                                             "conin$", "conout$", "clock$"};
  for (const std::string_view reserved : kNames) {
    if (lower == reserved) return true;
  }
  // COM or LPT followed by exactly one ASCII digit: "com0" to "lpt9" match, "com10" does not.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '0' && lower[3] <= '9';
}

// Strips both ends, so "..hidden" becomes "hidden" and no name can be "." or "..".
std::string_view trimmed(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

// Strips only the end, for use after truncation, where the front was already trimmed and a leading
// "_" must survive.
std::string_view trimmedEnd(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

}  // namespace

std::string safeFileName(std::string_view text, std::string_view fallback, std::size_t maxBytes) {
  std::string name;
  name.reserve(text.size());
  // A sequence with no code point, like a forbidden one, becomes one "_", so the bytes of each
  // sequence are either kept whole or replaced together.
  forEachSequence(text, [&](std::optional<char32_t> codePoint, std::string_view bytes) {
    if (!codePoint || isForbidden(*codePoint)) {
      name += '_';
    } else {
      name.append(bytes);
    }
  });
  std::string result(trimmed(name));
  // Prefixing keeps the name readable: "con.txt" becomes "_con.txt".
  if (isReservedDeviceName(result)) result.insert(0, "_");
  // A cut can end on a space or dot, so the end is trimmed again.
  result = std::string(trimmedEnd(truncateUtf8(result, maxBytes)));
  // Cutting can leave a reserved name ("aux" from "auxiliary"); the leading
  // "_" cannot be cut again.
  if (isReservedDeviceName(result)) {
    result = std::string(trimmedEnd(truncateUtf8("_" + result, maxBytes)));
  }
  // The fallback is cut to size but not checked again, so callers must pass one that is already
  // safe.
  if (result.empty()) return std::string(truncateUtf8(fallback, maxBytes));
  return result;
}

std::string foldCase(std::string_view name) {
  std::string folded = platform::unicodeLower(name);
  // Final sigma compares equal to sigma.
  for (std::size_t at = 0; (at = folded.find("\xCF\x82", at)) != std::string::npos; at += 2) {
    folded[at + 1] = '\x83';
  }
  return folded;
}

std::string_view fileExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at the start marks a dot-file, not an extension: ".bashrc" has none.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot);
  // Sizes include the dot, so 2 to 17 bytes means 1 to 16 after it; "a." and "a.tar gz" give none.
  if (extension.size() < 2 || extension.size() > 17 ||
      extension.find(' ') != std::string_view::npos) {
    return {};
  }
  return extension;
}

std::string_view extensionForMime(std::string_view mime) {
  struct Entry {
    std::string_view mime;
    std::string_view extension;
  };
  static constexpr Entry kTable[] = {
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/jpg", ".jpg"},
      {"image/pjpeg", ".jpg"},
      {"image/gif", ".gif"},
      {"image/webp", ".webp"},
      {"image/bmp", ".bmp"},
      {"image/svg+xml", ".svg"},
      {"image/tiff", ".tiff"},
      {"image/heic", ".heic"},
      {"image/avif", ".avif"},
      {"application/pdf", ".pdf"},
      {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"},
      {"audio/wave", ".wav"},
      {"audio/mpeg", ".mp3"},
      {"audio/mp4", ".m4a"},
      {"audio/x-m4a", ".m4a"},
      {"audio/aac", ".aac"},
      {"audio/ogg", ".ogg"},
      {"audio/amr", ".amr"},
      {"audio/webm", ".weba"},
      {"video/mp4", ".mp4"},
      {"video/quicktime", ".mov"},
      {"video/webm", ".webm"},
      {"video/ogg", ".ogv"},
      {"video/mpeg", ".mpeg"},
      {"text/plain", ".txt"},
      {"text/html", ".html"},
      {"text/csv", ".csv"},
      {"application/json", ".json"},
      {"application/zip", ".zip"},
      {"application/msword", ".doc"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
  };
  // The table is searched by exact match on bareMimeType's result; a type not listed gives an
  // empty extension.
  const std::string type = bareMimeType(mime);
  for (const Entry& entry : kTable) {
    if (entry.mime == type) return entry.extension;
  }
  return {};
}

// Stored folded, so reserving "Index.html" also blocks "index.html".
void UniqueNames::reserve(std::string_view name) { taken_.insert(foldCase(name)); }

std::string UniqueNames::claim(std::string_view wanted, std::string_view extension,
                               std::string_view fallback, std::size_t maxBytes) {
  assert(extension.size() < maxBytes);
  // The extension must be shorter than maxBytes, so the stem always gets at least one byte.
  const std::size_t stemBudget = maxBytes - extension.size();
  const std::string stem = safeFileName(wanted, fallback, stemBudget);
  // The candidates depend on the stem, the extension and the budget only;
  // those before `next` were all taken, and names are never given back.
  std::string candidates = stem;
  candidates += '/';  // in no stem or extension
  candidates += extension;
  candidates += '/';
  candidates += std::to_string(stemBudget);
  // The key joins stem, extension and budget with "/": claiming "Notes" with ".md" under the
  // default limit gives "Notes/.md/252". The reference lets the loop advance the stored counter in
  // place; a new key starts at 1.
  unsigned& next = nextNumbers_.try_emplace(std::move(candidates), 1).first->second;
  for (;; ++next) {
    // Number 1 is the bare stem; later numbers add " 2", " 3"... and cut the stem to make room:
    // with a budget of 5 and stem "Notes", try 2 gives "Not" plus " 2", that is "Not 2".
    const std::string suffix = next == 1 ? "" : " " + std::to_string(next);
    std::string name(trimmedEnd(truncateUtf8(stem, stemBudget - suffix.size())));
    name += suffix;
    name += extension;
    // Names are compared folded, so "Notes.md" blocks "notes.md"; a name taken by reserve() or by
    // another key is skipped and its number used up.
    if (taken_.insert(foldCase(name)).second) {
      // Moving past the returned number makes the next claim with the same key start at the
      // following one.
      ++next;
      return name;
    }
  }
}

}  // namespace scriva::cli
