// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <unistd.h>

#include <utility>

namespace scriva::platform {

// Owns one file descriptor and closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the current fd first.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // close(2); a failed close is ignored, never retried (on Linux the fd is
  // gone even when close reports EINTR).
  ~UniqueFd() { reset(); }

  // -1 when empty.
  int get() const { return fd_; }
  // The caller now owns the fd; this object is left empty.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current fd, if any, and takes ownership of `fd`.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace scriva::platform
