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

}  // namespace scriva::platform
