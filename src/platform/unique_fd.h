// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <unistd.h>

#include <utility>

namespace scriva::platform {

// Owns one file descriptor and closes it on destruction. Move-only; the one
// owner of descriptors in this code base (a raw close() is left only where
// a descriptor is deliberately handed over, and says so). An object is used
// by one thread at a time; it may move between threads.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {  // closes the current fd first
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }  // close(2); a failed close is ignored, never retried

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }  // caller now owns it
  // Closes the current fd (if any) and takes ownership of `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace scriva::platform
