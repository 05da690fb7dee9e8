// Copyright 2026 The Scriva Importer Authors.
//
// File names made from note titles and attachment names, which come from
// the export and so from anyone. A name made here is one plain path
// component that every common file system accepts: no "/", "\\", control
// characters or characters that Windows forbids, no bidirectional marks,
// embeddings, overrides or isolates (which make a name read other than it
// is, "\u202Egnp.exe" as "exe.png"), no leading dot (so never
// "." or ".." or a hidden file), no trailing dot or space, no reserved
// device name ("con", "aux", "lpt1"...), at most 255 bytes, and UTF-8
// sequences never cut in half. The functions are pure and thread-safe; a
// UniqueNames is confined to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace scriva::cli {

// The longest name a common file system allows, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `text` made safe as described above, truncated to `maxBytes`; `fallback`
// (itself safe) when nothing usable is left.
std::string safeFileName(std::string_view text, std::string_view fallback,
                         std::size_t maxBytes = kMaxFileNameBytes);

// `name` with its letters folded to lower case, as case-insensitive file
// systems compare names: the Unicode simple lower-case mapping
// (platform::unicodeLower), with final sigma as sigma.
std::string foldCase(std::string_view name);

// The extension of a file name (".png"), or empty: the part from the last
// dot when that dot is not the first character and what follows is 1 to 16
// bytes without spaces.
std::string_view fileExtension(std::string_view name);

// A usual file extension for a MIME type (".png" for "image/png"), or empty.
std::string_view extensionForMime(std::string_view mime);

// Hands out names that are unique within one folder even on a file system
// that ignores case, in time linear in the names handed out (a thousand
// notes of one title do not each try the numbers of the ones before).
// Confined to one thread.
class UniqueNames {
 public:
  // Keeps `name` from ever being handed out.
  void reserve(std::string_view name);

  // A safe name for `wanted` ending in `extension` (which may be empty), at
  // most `maxBytes` bytes in all. When the name is taken, " 2", " 3"... go
  // before the extension, the rest shortened to make room.
  std::string claim(std::string_view wanted, std::string_view extension, std::string_view fallback,
                    std::size_t maxBytes = kMaxFileNameBytes);

 private:
  std::unordered_set<std::string> taken_;  // folded names
  // The first number claim() may find free for a stem, extension and
  // budget (1 for the name without a number).
  std::unordered_map<std::string, unsigned> nextNumbers_;
};

}  // namespace scriva::cli
