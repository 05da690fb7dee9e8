// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/file_names.h"

#include <array>
#include <cassert>
#include <optional>

#include "enex-import/text.h"

namespace scriva::cli {
namespace {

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
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = asciiLower(base);
  static constexpr std::array<std::string_view, 7> kNames = {"con",    "prn",     "aux",   "nul",
                                                             "conin$", "conout$", "clock$"};
  for (const std::string_view reserved : kNames) {
    if (lower == reserved) return true;
  }
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '0' && lower[3] <= '9';
}

std::string_view trimmed(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

std::string_view trimmedEnd(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

char32_t foldCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c == 0x130) return 'i';
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c | 1;
  return c;
}

}  // namespace

std::string safeFileName(std::string_view text, std::string_view fallback, std::size_t maxBytes) {
  std::string name;
  name.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> codePoint = nextCodePoint(text, pos);
    if (!codePoint || isForbidden(*codePoint)) {
      name += '_';
    } else {
      name.append(text.substr(start, pos - start));
    }
  }
  std::string result(trimmed(name));
  if (isReservedDeviceName(result)) result.insert(0, "_");
  result = std::string(trimmedEnd(truncateUtf8(result, maxBytes)));
  // Cutting can leave a reserved name ("aux" from "auxiliary"); the leading
  // "_" cannot be cut again.
  if (isReservedDeviceName(result)) {
    result = std::string(trimmedEnd(truncateUtf8("_" + result, maxBytes)));
  }
  if (result.empty()) return std::string(truncateUtf8(fallback, maxBytes));
  return result;
}

std::string foldCase(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> codePoint = nextCodePoint(name, pos);
    if (codePoint) {
      appendUtf8(folded, foldCodePoint(*codePoint));
    } else {
      folded.append(name.substr(start, pos - start));
    }
  }
  return folded;
}

std::string_view fileExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot);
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
  std::string_view type = mime.substr(0, mime.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  const std::string lower = asciiLower(type);
  for (const Entry& entry : kTable) {
    if (entry.mime == lower) return entry.extension;
  }
  return {};
}

void UniqueNames::reserve(std::string_view name) { taken_.insert(foldCase(name)); }

std::string UniqueNames::claim(std::string_view wanted, std::string_view extension,
                               std::string_view fallback, std::size_t maxBytes) {
  assert(extension.size() < maxBytes);
  const std::size_t stemBudget = maxBytes - extension.size();
  const std::string stem = safeFileName(wanted, fallback, stemBudget);
  for (unsigned number = 1;; ++number) {
    const std::string suffix = number == 1 ? "" : " " + std::to_string(number);
    std::string name(trimmedEnd(truncateUtf8(stem, stemBudget - suffix.size())));
    name += suffix;
    name += extension;
    if (taken_.insert(foldCase(name)).second) return name;
  }
}

}  // namespace scriva::cli
