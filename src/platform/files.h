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

#include "platform/mapped_file.h"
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

// How writeFile() treats what already exists at its path, and the mode of
// a file it creates (before the umask).
struct WriteOptions {
  enum class Existing {
    // Anything there, a dangling symbolic link included, fails with EEXIST
    // (O_CREAT|O_EXCL|O_NOFOLLOW): the file written is always a new one.
    kFail,
    // A file or symbolic link there is unlinked first (never followed),
    // then the file is written as with kFail.
    kReplace,
    // An existing file is truncated and written in place; a symbolic link
    // there is followed. For a target the user named themselves.
    kOverwrite,
  };
  Existing existing = Existing::kFail;
  unsigned mode = 0600;
};

// Writes `bytes` to the file at `path` in one write loop. Not atomic: the
// bytes go straight to `path`. With kFail and kReplace a failed write or
// final close (a full disk) removes the file it created, so nothing
// truncated is left to be read as whole; with kOverwrite what was written
// stays.
Status writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                 const WriteOptions& options = {});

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

// One directory, opened once, and the paths beneath it, resolved so that
// they cannot lead out of it: no component may be a symbolic link (the
// last one included) and none may be "..", "." or empty. Resolution uses
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) and, on a kernel without
// it (ENOSYS), a walk of openat(O_NOFOLLOW) calls, one per component. A
// path that would cross a link fails with ELOOP (ENOTDIR in the walk for
// an intermediate link), one with a ".." or an absolute path with EXDEV.
// The directory itself may be reached through symbolic links: only what
// lies beneath it is guarded. Every operation then acts through the
// descriptor of the directory holding its last component, so a link
// swapped in meanwhile is never followed either.
//
// Thread-safe: the descriptor is only read. Relative paths name entries
// below the directory; messages carry `path() / relative`. Move-only.
class Beneath {
 public:
  // Opens the directory at `root`.
  static Result<Beneath> open(const std::filesystem::path& root);

  const std::filesystem::path& path() const { return path_; }

  // The directory `relative`, resolved as above and opened once: what is
  // then done beneath it stays in that directory, whatever is renamed or
  // linked around it meanwhile.
  Result<Beneath> openDirectory(const std::filesystem::path& relative) const;

  // True when anything (a symbolic link included) is at `relative`; false
  // too when the path cannot be resolved beneath the directory.
  bool exists(const std::filesystem::path& relative) const;
  // Creates the directory `relative` and the missing ones above it (mode
  // 0700), one mkdirat() at a time, each below the descriptor of the one
  // before. An existing directory counts as success; a symbolic link in the
  // way fails with ELOOP, a file with ENOTDIR.
  Status makeDirectories(const std::filesystem::path& relative) const;
  // writeFile(), readWholeFile(), removeFile() and removeTree() at
  // `relative`. kOverwrite follows no link here either: it opens the last
  // component with O_NOFOLLOW.
  Status writeFile(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes,
                   const WriteOptions& options = {}) const;
  Result<std::unique_ptr<FileContents>> readWholeFile(const std::filesystem::path& relative) const;
  // The regular file at `relative` (no symbolic link followed), opened
  // read-only and mapped whole, its descriptor kept with the mapping; the
  // same failures as readWholeFile().
  Result<std::shared_ptr<const MappedFile>> mapFile(const std::filesystem::path& relative) const;
  Status removeFile(const std::filesystem::path& relative) const;
  Status removeTree(const std::filesystem::path& relative) const;

  // For tests: resolves with the openat walk even where openat2 exists.
  static void TEST_setWalkOnly(bool isWalkOnly);

 private:
  Beneath(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;  // O_PATH
  std::filesystem::path path_;
};

}  // namespace scriva::platform
