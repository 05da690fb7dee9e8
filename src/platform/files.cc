// Copyright 2026 The Scriva Importer Authors.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace scriva::platform {
namespace {

namespace fs = std::filesystem;

// Files at least this large are mapped rather than read: below it a read is
// cheaper than setting up and tearing down a mapping.
constexpr std::size_t kMapThreshold = 64 * 1024;

// removeTree() holds one open directory per level it descends. Import
// directories are one level deep; the bound keeps a hostile tree from
// exhausting descriptors, and deeper parts are reported, not removed.
constexpr std::size_t kMaxTreeDepth = 128;

Error errorWithDescription(int errnum, const std::string& path, const char* description) {
  Error error = Error::fromErrno(errnum, path);
  error.localizedDescription = description;
  return error;
}

// Opens `path` with `extraFlags` in a way that cannot block on a FIFO or take
// a terminal, and fails unless it is a regular file; `st` receives its
// status. The descriptor is left non-blocking.
// Opens `name` (relative to `dirFd`) for reading and checks the opened
// descriptor: a regular file, never a FIFO or device that could block.
// O_NONBLOCK: opening a FIFO must not wait for a writer; it changes nothing
// for regular files.
Result<UniqueFd> openRegularFileAt(int dirFd, const char* name, const std::string& path,
                                   int extraFlags, struct stat& st) {
  UniqueFd file(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags));
  if (file.get() < 0) return Error::fromErrno(errno, path);
  if (::fstat(file.get(), &st) != 0) return Error::fromErrno(errno, path);
  if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, path);
  if (!S_ISREG(st.st_mode)) return errorWithDescription(EINVAL, path, "Not a regular file");
  return file;
}

Result<UniqueFd> openRegularFile(const fs::path& path, int extraFlags, struct stat& st) {
  return openRegularFileAt(AT_FDCWD, path.c_str(), path.native(), extraFlags, st);
}

bool isDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class MappedContents final : public FileContents {
 public:
  MappedContents(void* address, std::size_t size) : address_(address), size_(size) {}
  MappedContents(const MappedContents&) = delete;
  MappedContents& operator=(const MappedContents&) = delete;
  ~MappedContents() override { ::munmap(address_, size_); }
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }

 private:
  void* const address_;
  const std::size_t size_;
};

class BufferContents final : public FileContents {
 public:
  explicit BufferContents(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  const std::vector<std::uint8_t> bytes_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The file operations below act on `name` in the directory `dirFd`: with
// AT_FDCWD and a whole path for the path-based functions, with a directory
// resolved beneath a Beneath and one plain name for its members. `path`
// names the file in messages.

Status writeFileAt(int dirFd, const char* name, std::span<const std::uint8_t> bytes,
                   const WriteOptions& options, bool isFollowingLastLink, const std::string& path) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (options.existing) {
    case WriteOptions::Existing::kReplace:
      if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) return Error::fromErrno(errno, path);
      [[fallthrough]];
    case WriteOptions::Existing::kFail:
      flags |= O_EXCL | O_NOFOLLOW;
      break;
    case WriteOptions::Existing::kOverwrite:
      flags |= O_TRUNC | (isFollowingLastLink ? 0 : O_NOFOLLOW);
      break;
  }
  UniqueFd file(::openat(dirFd, name, flags, static_cast<mode_t>(options.mode)));
  if (file.get() < 0) return Error::fromErrno(errno, path);

  // A file this call created is its own: a failure removes it, so that no
  // truncated file is ever taken for a whole one. One it overwrote is left.
  const bool isRemovedOnFailure = options.existing != WriteOptions::Existing::kOverwrite;
  auto fail = [&](int err) -> Status {
    file.reset();
    if (isRemovedOnFailure) ::unlinkat(dirFd, name, 0);
    return Error::fromErrno(err, path);
  };
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(file.get(), next, left);
    if (written < 0) {
      if (errno == EINTR) continue;  // Retry
      return fail(errno);
    }
    if (written == 0) return fail(EIO);
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // Some file systems report a failed write only at close.
  if (::close(file.release()) != 0) return fail(errno);
  return Status::OK();
}

Result<std::unique_ptr<FileContents>> readWholeFileAt(int dirFd, const char* name,
                                                      const std::string& path) {
  struct stat st;
  Result<UniqueFd> opened = openRegularFileAt(dirFd, name, path, O_NOFOLLOW, st);
  if (!opened.ok()) return opened.error();
  const UniqueFd file = std::move(*opened);

  const auto size = static_cast<std::size_t>(st.st_size);
  if (size >= kMapThreshold) {
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address != MAP_FAILED) {
      return std::unique_ptr<FileContents>(std::make_unique<MappedContents>(address, size));
    }
    // Fall back to reading.
  }

  // Read to the end of the file, which may have grown since fstat().
  std::vector<std::uint8_t> bytes(size > 0 ? size : 4096);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;  // Retry
      return Error::fromErrno(errno, path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return std::unique_ptr<FileContents>(std::make_unique<BufferContents>(std::move(bytes)));
}

Status removeFileAt(int dirFd, const char* name, const std::string& path) {
  if (::unlinkat(dirFd, name, 0) == 0) return Status::OK();
  int err = errno;
  if (err == EISDIR) {
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return Status::OK();
    err = errno;
  }
  return Error::fromErrno(err, path);
}

// Removes the tree `rootName` of the directory `parentFd`, `root` naming it
// in messages.
Status removeTreeAt(int parentFd, const std::string& rootName, const std::string& root) {
  // An empty directory, as an import directory is once its records are
  // fetched, goes in one call. rmdir never follows a symbolic link; any
  // failure leaves the walk below to remove what there is and report.
  if (::unlinkat(parentFd, rootName.c_str(), AT_REMOVEDIR) == 0) return Status::OK();
  const int rootFd =
      ::openat(parentFd, rootName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) {
    const int err = errno;
    if (err != ENOTDIR && err != ELOOP) return Error::fromErrno(err, root);
    // A file or a symbolic link: it is removed itself.
    if (::unlinkat(parentFd, rootName.c_str(), 0) != 0) return Error::fromErrno(errno, root);
    return Status::OK();
  }
  DIR* rootDir = ::fdopendir(rootFd);
  if (rootDir == nullptr) {
    const int err = errno;
    ::close(rootFd);
    return Error::fromErrno(err, root);
  }

  // Depth-first with an explicit stack of open directories. Each entry is
  // removed through its directory's descriptor, and a directory is entered
  // only with O_NOFOLLOW, so a symbolic link is unlinked, never followed,
  // even if it replaces a directory while the walk runs. Failures are noted
  // and the walk goes on, removing what it can; the first one is returned.
  struct Frame {
    DirPtr dir;
    std::string name;  // within the directory below it on the stack
    std::string path;  // for messages
  };
  std::vector<Frame> stack;
  stack.push_back({DirPtr(rootDir), rootName, root});
  std::optional<Error> firstError;
  auto note = [&firstError](Error error) {
    if (!firstError) firstError = std::move(error);
  };

  while (!stack.empty()) {
    DIR* const current = stack.back().dir.get();
    errno = 0;
    const dirent* entry = ::readdir(current);
    if (entry == nullptr) {
      if (errno != 0) note(Error::fromErrno(errno, stack.back().path));
      Frame done = std::move(stack.back());
      stack.pop_back();
      done.dir.reset();
      const int container = stack.empty() ? parentFd : ::dirfd(stack.back().dir.get());
      if (::unlinkat(container, done.name.c_str(), AT_REMOVEDIR) != 0) {
        note(Error::fromErrno(errno, done.path));
      }
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = ::dirfd(current);
    std::string path = stack.back().path + "/" + std::string(name);

    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir) {
      if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
      if (errno != EISDIR) {
        note(Error::fromErrno(errno, path));
        continue;
      }
      // It became a directory after it was listed: enter it below.
    }
    if (stack.size() >= kMaxTreeDepth) {
      note(errorWithDescription(ELOOP, path, "Directory tree too deep to remove"));
      continue;
    }
    const int childFd =
        ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      const int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        // Replaced by a file or a link after it was listed.
        if (::unlinkat(fd, entry->d_name, 0) != 0) note(Error::fromErrno(errno, path));
      } else {
        note(Error::fromErrno(err, path));
      }
      continue;
    }
    DIR* child = ::fdopendir(childFd);
    if (child == nullptr) {
      note(Error::fromErrno(errno, path));
      ::close(childFd);
      continue;
    }
    stack.push_back({DirPtr(child), std::string(name), std::move(path)});
  }
  if (firstError) return *firstError;
  return Status::OK();
}

// Set by tests to resolve by the walk; set for good once openat2 has
// answered ENOSYS.
std::atomic<bool> isWalkOnly{false};
std::atomic<bool> isOpenat2Missing{false};

// The components of `relative`, each a plain name; EXDEV for an absolute
// path or "..", EINVAL for "." or an empty one (a doubled or trailing '/').
Result<std::vector<std::string>> componentsOf(const fs::path& relative, const std::string& path) {
  if (relative.is_absolute()) return Error::fromErrno(EXDEV, path);
  std::vector<std::string> components;
  for (const fs::path& part : relative) {
    const std::string& name = part.native();
    if (name == "..") return Error::fromErrno(EXDEV, path);
    if (!isPlainPathComponent(name)) return Error::fromErrno(EINVAL, path);
    components.push_back(name);
  }
  if (components.empty()) return Error::fromErrno(EINVAL, path);
  return components;
}

// ELOOP when `name` of `dirFd` is a symbolic link, else `err`: the walk's
// O_DIRECTORY|O_NOFOLLOW reports a link as ENOTDIR.
int linkOr(int dirFd, const char* name, int err) {
  struct stat st;
  if (err == ENOTDIR && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return err;
}

// Opens the directory components[0, count) beneath `rootFd` with `flags`
// (O_PATH or O_RDONLY); the root itself again when `count` is 0.
Result<UniqueFd> openDirectoryBeneath(int rootFd, const std::vector<std::string>& components,
                                      std::size_t count, int flags, const std::string& path) {
  flags |= O_DIRECTORY | O_CLOEXEC;
  if (count == 0) {
    UniqueFd fd(::openat(rootFd, ".", flags));
    if (fd.get() < 0) return Error::fromErrno(errno, path);
    return fd;
  }
  if (!isWalkOnly.load(std::memory_order_relaxed) &&
      !isOpenat2Missing.load(std::memory_order_relaxed)) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) joined += '/';
      joined += components[i];
    }
    // RESOLVE_NO_SYMLINKS covers the last component too (ELOOP); adding
    // O_NOFOLLOW would make a final link fail as ENOTDIR instead.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, rootFd, joined.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced; retry
      if (errno != ENOSYS) return Error::fromErrno(errno, path);
      isOpenat2Missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
  // One openat() per component, each below the one before and none
  // following a link.
  UniqueFd current;
  int at = rootFd;
  for (std::size_t i = 0; i < count; ++i) {
    const int stepFlags = (i + 1 == count ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW;
    UniqueFd next(::openat(at, components[i].c_str(), stepFlags));
    if (next.get() < 0) {
      return Error::fromErrno(linkOr(at, components[i].c_str(), errno), path);
    }
    current = std::move(next);
    at = current.get();
  }
  return current;
}

// The directory holding the last component of a path beneath `rootFd`,
// and that component.
struct Parent {
  UniqueFd dir;
  std::string name;
  std::string path;  // for messages
};

Result<Parent> parentOf(int rootFd, const fs::path& root, const fs::path& relative) {
  std::string path = (root / relative).native();
  Result<std::vector<std::string>> components = componentsOf(relative, path);
  if (!components.ok()) return components.error();
  Result<UniqueFd> dir =
      openDirectoryBeneath(rootFd, *components, components->size() - 1, O_PATH, path);
  if (!dir.ok()) return dir.error();
  return Parent{std::move(*dir), std::move(components->back()), std::move(path)};
}
}  // namespace

bool isPlainPathComponent(std::string_view id) {
  return !id.empty() && id.size() <= 255 && id != "." && id != ".." &&
         id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

Status createDirectories(const fs::path& dir) {
  if (dir.empty()) return Error::fromErrno(ENOENT);
  // Walk up to the deepest ancestor that exists, then create downwards.
  std::vector<fs::path> missing;
  fs::path current = dir;
  for (;;) {
    if (::mkdir(current.c_str(), 0700) == 0) break;
    const int err = errno;
    if (err == EEXIST) {
      if (isDirectory(current.c_str())) break;
      return Error::fromErrno(current == dir ? EEXIST : ENOTDIR, current.native());
    }
    if (err != ENOENT) return Error::fromErrno(err, current.native());
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return Error::fromErrno(ENOENT, dir.native());
    current = std::move(parent);
  }
  // `current` exists now; create what lies below it, shallowest first. A
  // directory made meanwhile by someone else counts as made.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST && isDirectory(it->c_str())) continue;
    return Error::fromErrno(err, it->native());
  }
  return Status::OK();
}

Result<UniqueFd> openRegularFileForReading(const fs::path& path) {
  struct stat st;
  Result<UniqueFd> file = openRegularFile(path, 0, st);
  if (!file.ok()) return file;
  const int flags = ::fcntl(file->get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::fromErrno(errno, path.native());
  }
  return file;
}

bool pathExists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status writeFile(const fs::path& path, std::span<const std::uint8_t> bytes,
                 const WriteOptions& options) {
  return writeFileAt(AT_FDCWD, path.c_str(), bytes, options, /*isFollowingLastLink=*/true,
                     path.native());
}

Result<std::unique_ptr<FileContents>> readWholeFile(const fs::path& path) {
  return readWholeFileAt(AT_FDCWD, path.c_str(), path.native());
}

Status removeFile(const fs::path& path) {
  return removeFileAt(AT_FDCWD, path.c_str(), path.native());
}

Status removeTree(const fs::path& dir) {
  // Without trailing slashes, which would make the kernel follow a final
  // symbolic link.
  std::string root = dir.native();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return Error::fromErrno(ENOENT);
  const fs::path rootPath(root);
  const std::string rootName = rootPath.filename().native();
  if (rootName.empty() || rootName == "." || rootName == "..") {
    return Error::fromErrno(EINVAL, root);
  }
  const fs::path parentPath = rootPath.parent_path();
  UniqueFd parent(
      ::open(parentPath.empty() ? "." : parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return Error::fromErrno(errno, parentPath.native());
  return removeTreeAt(parent.get(), rootName, root);
}

// Beneath

Result<Beneath> Beneath::open(const fs::path& root) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Error::fromErrno(errno, root.native());
  return Beneath(std::move(fd), root);
}

void Beneath::TEST_setWalkOnly(bool isWalkOnlyNow) {
  isWalkOnly.store(isWalkOnlyNow, std::memory_order_relaxed);
}

Result<Beneath> Beneath::openDirectory(const fs::path& relative) const {
  const fs::path path = path_ / relative;
  Result<std::vector<std::string>> components = componentsOf(relative, path.native());
  if (!components.ok()) return components.error();
  Result<UniqueFd> fd =
      openDirectoryBeneath(fd_.get(), *components, components->size(), O_PATH, path.native());
  if (!fd.ok()) return fd.error();
  return Beneath(std::move(*fd), path);
}

bool Beneath::exists(const fs::path& relative) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  struct stat st;
  return parent.ok() &&
         ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status Beneath::makeDirectories(const fs::path& relative) const {
  const std::string path = (path_ / relative).native();
  Result<std::vector<std::string>> components = componentsOf(relative, path);
  if (!components.ok()) return components.error();
  UniqueFd current;
  int at = fd_.get();
  for (const std::string& name : *components) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::fromErrno(errno, path);
    }
    // What is there now must be a directory, entered without following a
    // link.
    UniqueFd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Error::fromErrno(linkOr(at, name.c_str(), errno), path);
    current = std::move(next);
    at = current.get();
  }
  return Status::OK();
}

Status Beneath::writeFile(const fs::path& relative, std::span<const std::uint8_t> bytes,
                          const WriteOptions& options) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  if (!parent.ok()) return parent.error();
  return writeFileAt(parent->dir.get(), parent->name.c_str(), bytes, options,
                     /*isFollowingLastLink=*/false, parent->path);
}

Result<std::unique_ptr<FileContents>> Beneath::readWholeFile(const fs::path& relative) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  if (!parent.ok()) return parent.error();
  return readWholeFileAt(parent->dir.get(), parent->name.c_str(), parent->path);
}

Result<std::shared_ptr<const MappedFile>> Beneath::mapFile(const fs::path& relative) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  if (!parent.ok()) return parent.error();
  struct stat st;
  Result<UniqueFd> opened =
      openRegularFileAt(parent->dir.get(), parent->name.c_str(), parent->path, O_NOFOLLOW, st);
  if (!opened.ok()) return opened.error();
  // The descriptor may be passed on: it is a plain blocking one, like any.
  const int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::fromErrno(errno, parent->path);
  }
  Result<std::shared_ptr<const MappedFile>> mapped = MappedFile::map(
      std::move(*opened), static_cast<std::uint64_t>(st.st_size), MappedFile::Descriptor::kKeep);
  if (!mapped.ok()) return Error::fromErrno(static_cast<int>(mapped.error().code), parent->path);
  return mapped;
}

Status Beneath::removeFile(const fs::path& relative) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  if (!parent.ok()) return parent.error();
  return removeFileAt(parent->dir.get(), parent->name.c_str(), parent->path);
}

Status Beneath::removeTree(const fs::path& relative) const {
  Result<Parent> parent = parentOf(fd_.get(), path_, relative);
  if (!parent.ok()) return parent.error();
  return removeTreeAt(parent->dir.get(), parent->name, parent->path);
}

}  // namespace scriva::platform
