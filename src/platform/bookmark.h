// Copyright 2026 The Scriva Importer Authors.
//
// Bookmark data: the persistable reference to a file that a host hands the
// importer. It is the bytes of a "file://" URI (RFC 8089) whose path is
// percent-encoded UTF-8, e.g. "file:///home/a/My%20Notes.enex". Linux file
// names are bytes, so any byte (but NUL) may be encoded and is decoded as
// is; UTF-8 is not enforced, so that every existing file can be named.
// Both functions are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::platform {

// Bookmark data for `path`, made absolute first: "file://" and the path with
// every byte outside the RFC 3986 unreserved set and '/' percent-encoded.
std::vector<std::uint8_t> bookmarkDataFromPath(const std::filesystem::path& path);

// The file a bookmark names. Accepts "file:///p", "file://localhost/p" and
// "file:/p" (scheme and host in any case). Fails with a readable description
// (NSCocoaErrorDomain, e.g. "The file “x.enex” couldn’t be opened because
// there is no such file.") when the bytes are not such a URI (another scheme
// or host, a relative path, a query or fragment, a malformed escape, an
// encoded NUL, a character that must be escaped), or when they name
// something other than a regular file that can be opened for reading.
// Thread-safe.
Result<std::filesystem::path> resolveBookmarkData(std::span<const std::uint8_t> bookmark);

// The file a bookmark names, opened for reading.
struct BookmarkedFile {
  std::filesystem::path path;
  // Blocking, at the start of the file. A regular file when it was opened
  // (openRegularFileForReading), and read from this descriptor the file
  // stays the one checked, whatever takes its path meanwhile.
  UniqueFd descriptor;
};

// Resolves `bookmark` as resolveBookmarkData() does and keeps the file open:
// the path is opened once, so a file swapped for a FIFO after the check can
// neither pass it nor make a reader wait for a writer. Thread-safe.
Result<BookmarkedFile> openBookmarkedFile(std::span<const std::uint8_t> bookmark);

}  // namespace scriva::platform
