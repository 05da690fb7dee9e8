// Copyright 2026 The Scriva Importer Authors.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
Result<UniqueFd> openRegularFile(const fs::path& path, int extraFlags, struct stat& st) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags));
  if (file.get() < 0) return Error::fromErrno(errno, path.native());
  if (::fstat(file.get(), &st) != 0) return Error::fromErrno(errno, path.native());
  if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, path.native());
  if (!S_ISREG(st.st_mode)) {
    return errorWithDescription(EINVAL, path.native(), "Not a regular file");
  }
  return file;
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

bool pathExists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status writeNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return Error::fromErrno(errno, path.native());

  // From here on the file is ours: a failure removes it, so that no
  // truncated file is ever taken for a whole one.
  auto fail = [&](int err) -> Status {
    file.reset();
    ::unlink(path.c_str());
    return Error::fromErrno(err, path.native());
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

Result<std::unique_ptr<FileContents>> readWholeFile(const fs::path& path) {
  struct stat st;
  Result<UniqueFd> opened = openRegularFile(path, O_NOFOLLOW, st);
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
      return Error::fromErrno(errno, path.native());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return std::unique_ptr<FileContents>(std::make_unique<BufferContents>(std::move(bytes)));
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return Status::OK();
  int err = errno;
  if (err == EISDIR) {
    if (::rmdir(path.c_str()) == 0) return Status::OK();
    err = errno;
  }
  return Error::fromErrno(err, path.native());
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

  const int rootFd =
      ::openat(parent.get(), rootName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) {
    const int err = errno;
    if (err != ENOTDIR && err != ELOOP) return Error::fromErrno(err, root);
    // A file or a symbolic link: it is removed itself.
    if (::unlinkat(parent.get(), rootName.c_str(), 0) != 0) return Error::fromErrno(errno, root);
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
      const int container = stack.empty() ? parent.get() : ::dirfd(stack.back().dir.get());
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

}  // namespace scriva::platform
