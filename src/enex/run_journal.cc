// Copyright 2026 The Scriva Importer Authors.
#include "enex/run_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/uuid.h"

namespace scriva::enex {

namespace fs = std::filesystem;

namespace {

// A journal made by another run can be taken by a start-up between its
// creation and its lock; the run then makes another. More than a few such
// meetings in a row would mean something else is removing journals.
constexpr int kMaxCreateAttempts = 8;

int lockRetryingInterrupts(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::fromErrno(n < 0 ? errno : EIO, path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::OK();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Reads the journal open at `fd` and calls `removeDirectory` for each
// archive id in it; false when one of them was not removed.
Result<bool> removeListedDirectories(int fd, const std::string& path,
                                     const std::function<bool(const std::string&)>& removeDirectory,
                                     std::size_t& listed) {
  bool isEveryOneRemoved = true;
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, path);
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        // Anything longer than an id is not one; keep the line short.
        if (line.size() <= 36) line.push_back(buffer[i]);
        continue;
      }
      if (RunJournal::isArchiveId(line)) {
        ++listed;
        if (!removeDirectory(line)) isEveryOneRemoved = false;
      }
      line.clear();
    }
  }
  // A last line without its newline is no whole record: the write of its
  // line is the step before its directory is made.
  return isEveryOneRemoved;
}

}  // namespace

RunJournal::RunJournal(fs::path folder) : folder_(std::move(folder)) {}

RunJournal::~RunJournal() { (void)finish(); }

bool RunJournal::isArchiveId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<fs::path> RunJournal::path() const {
  if (fd_.get() < 0) return std::nullopt;
  return folder_ / name_;
}

Status RunJournal::open() {
  if (Status made = platform::createDirectories(folder_); !made.ok()) return made;
  folderFd_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folderFd_.get() < 0) return Error::fromErrno(errno, folder_.native());
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    std::string name = platform::newUuidString() + std::string(kExtension);
    platform::UniqueFd fd(::openat(folderFd_.get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                   0600));
    if (fd.get() < 0) return Error::fromErrno(errno, (folder_ / name).native());
    if (lockRetryingInterrupts(fd.get(), LOCK_EX) != 0) {
      const int errnum = errno;
      ::unlinkat(folderFd_.get(), name.c_str(), 0);
      return Error::fromErrno(errnum, (folder_ / name).native());
    }
    // A start-up that took the lock first has found the journal empty and
    // removed it: this one is no longer anyone's.
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_nlink > 0) {
      fd_ = std::move(fd);
      name_ = std::move(name);
      return Status::OK();
    }
  }
  folderFd_.reset();
  return Error::fromErrno(EAGAIN, folder_.native());
}

Status RunJournal::record(std::string_view archiveId) {
  if (fd_.get() < 0) {
    if (Status opened = open(); !opened.ok()) return opened;
  }
  std::string line(archiveId);
  line.push_back('\n');
  return writeAll(fd_.get(), line, (folder_ / name_).native());
}

Status RunJournal::finish() {
  if (fd_.get() < 0) return Status::OK();
  Status status;
  // Removed while still locked, so no start-up reads a journal of a run
  // that has returned.
  if (::unlinkat(folderFd_.get(), name_.c_str(), 0) != 0 && errno != ENOENT) {
    status = Error::fromErrno(errno, (folder_ / name_).native());
  }
  fd_.reset();
  folderFd_.reset();
  name_.clear();
  return status;
}

RunJournal::Recovery RunJournal::removeAbandonedRuns(
    const fs::path& folder, const std::function<bool(const std::string&)>& removeDirectory) {
  Recovery recovery;
  auto fail = [&](int errnum, const fs::path& path) {
    if (!recovery.failure) recovery.failure = Error::fromErrno(errnum, path.native());
  };
  platform::UniqueFd folderFd(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folderFd.get() < 0) {
    if (errno != ENOENT) fail(errno, folder);
    return recovery;
  }
  // The names first: the folder changes while journals are removed.
  std::vector<std::string> names;
  {
    const int listFd = ::dup(folderFd.get());
    std::unique_ptr<DIR, DirCloser> dir(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
    if (!dir) {
      if (listFd >= 0) ::close(listFd);
      fail(errno, folder);
      return recovery;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name(entry->d_name);
      if (name.size() > kExtension.size() && name.ends_with(kExtension)) names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    platform::UniqueFd fd(
        ::openat(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ENOENT) fail(errno, path);  // ENOENT: its run has just returned
      continue;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
      fail(errno, path);
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    if (lockRetryingInterrupts(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) fail(errno, path);
      continue;  // its run is alive
    }
    // Locked: its run is gone, or returned and removed it meanwhile.
    if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0) continue;
    std::size_t listed = 0;
    Result<bool> removed = removeListedDirectories(fd.get(), path, removeDirectory, listed);
    recovery.directories += listed;
    if (!removed.ok()) {
      if (!recovery.failure) recovery.failure = removed.error();
      continue;
    }
    if (!*removed) continue;  // tried again at the next start
    if (::unlinkat(folderFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      fail(errno, path);
      continue;
    }
    ++recovery.journals;
  }
  return recovery;
}

}  // namespace scriva::enex
