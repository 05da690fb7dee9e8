// Copyright 2026 The Scriva Importer Authors.
//
// Bookmark data: the persistable reference to a file that a host hands the
// importer. It is the bytes of a "file://" URI (RFC 8089) whose path is
// percent-encoded UTF-8, e.g. "file:///home/a/My%20Notes.enex".
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/status.h"

namespace scriva::platform {

// Bookmark data for `path`, made absolute first.
std::vector<std::uint8_t> bookmarkDataFromPath(const std::filesystem::path& path);

// The file a bookmark names. Fails with a readable description when the
// bytes are not a file URI with an absolute path, or when they name
// something other than a readable regular file.
Result<std::filesystem::path> resolveBookmarkData(std::span<const std::uint8_t> bookmark);

}  // namespace scriva::platform
