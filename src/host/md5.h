// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace scriva::host {

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits (the form
// ENML uses for the hash of en-media), computed by OpenSSL. Empty only when
// OpenSSL offers no MD5 at all (a FIPS-only configuration). Thread-safe.
std::string md5(std::span<const std::uint8_t> bytes);

// The same digest over bytes given in pieces. Confined to one thread.
class Md5Digest {
 public:
  Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;
  ~Md5Digest();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything updated so far; the object is reset after it.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace scriva::host
