// Copyright 2026 The Scriva Importer Authors.
//
// The file operations the archive store needs, on POSIX calls. Every
// function is thread-safe; concurrent callers touching the same path get
// whatever the file system gives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::platform {

// True when `id` may name one entry of a directory: not empty, at most 255
// bytes, not "." or "..", and without '/' or NUL.
bool isPlainPathComponent(std::string_view id);

// Creates `dir` and any missing parents (mode 0700 for what it creates). A
// directory that already exists counts as success.
Status createDirectories(const std::filesystem::path& dir);

// True when anything (even a dangling symbolic link) exists at `path`.
bool pathExists(const std::filesystem::path& path);

// Writes `bytes` to a new file at `path` (mode 0600) in one write loop,
// failing if anything already exists there, a dangling symbolic link
// included (O_CREAT|O_EXCL). Not atomic: the bytes go straight to `path`. If
// a write or the final close fails (a full disk) the partial file is
// removed, so nothing truncated is left to be read as whole.
Status writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole contents of a regular file, mapped read-only when it is large
// (a mapped file must not be truncated by someone else while in use; the
// archive files are private to this service). A symbolic link at `path`
// itself is not followed (ELOOP), and anything but a regular file is an
// error; opening never blocks on a FIFO.
class FileContents {
 public:
  virtual ~FileContents() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};
Result<std::unique_ptr<FileContents>> readWholeFile(const std::filesystem::path& path);

// Opens `path` (symbolic links followed) for reading in one open(2) that
// cannot block: O_NONBLOCK keeps it from waiting for the writer of a FIFO and
// O_NOCTTY a terminal from becoming the controlling one. The descriptor is
// then checked with fstat(2) and, being a regular file, made blocking again,
// so whatever reads it reads the file that was checked. A directory fails
// with EISDIR, anything else but a regular file (a FIFO, a socket, a device)
// with EINVAL and the description "Not a regular file".
Result<UniqueFd> openRegularFileForReading(const std::filesystem::path& path);

// Removes the file, symbolic link or empty directory at `path`; never
// follows a symbolic link.
Status removeFile(const std::filesystem::path& path);

// Removes `dir` and everything below it through openat/unlinkat with
// O_NOFOLLOW: a symbolic link inside is removed itself, never followed, so
// nothing outside the tree is touched. A `dir` that is itself a symbolic
// link (or a file) is removed as such. Goes on past failures, removing what
// it can, and returns the first. Descends at most 128 levels; deeper parts
// are reported and left.
Status removeTree(const std::filesystem::path& dir);

}  // namespace scriva::platform
