// Copyright 2026 The Scriva Importer Authors.
//
// A whole file mapped read-only, for records that are decoded where they
// lie instead of being read into memory: the service maps a record file it
// is about to hand out (and keeps its descriptor, to pass it on), the host
// maps the descriptor a reply brought (and closes it, the mapping being
// enough). The mapping is shared with the page cache, so a file that is
// there already costs no copy and its pages are counted once.
//
// A mapped file must not shrink while it is mapped: a read past its new end
// raises SIGBUS. The record files are private to the service, which writes
// them once and opens them only for reading; a descriptor from a peer is
// taken only when nothing can shrink the file behind it (see
// mapReceivedFile()). Immutable once made; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::platform {

class MappedFile {
 public:
  // Whether the mapped file keeps its descriptor.
  enum class Descriptor { kKeep, kClose };

  // Maps the first `size` bytes of `file` (open for reading) read-only. An
  // empty file maps to no bytes. Fails with the errno of mmap(2).
  static Result<std::shared_ptr<const MappedFile>> map(UniqueFd file, std::uint64_t size,
                                                       Descriptor descriptor);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }
  std::uint64_t size() const { return size_; }
  // The descriptor, open read-only; -1 when it was closed after mapping.
  int descriptor() const { return file_.get(); }

 private:
  MappedFile(UniqueFd file, void* address, std::size_t size)
      : file_(std::move(file)), address_(address), size_(size) {}

  UniqueFd file_;
  void* const address_;  // null for an empty file
  const std::size_t size_;
};

// Checks a descriptor that a peer passed as a file of `declaredSize` bytes
// and maps it read-only, closing the descriptor. It must be open for
// reading only (never for writing), refer to a regular file of exactly
// `declaredSize` bytes (at least one), and, when it is a memfd that could
// still be sealed, be sealed against shrinking and writing, so that the
// peer cannot change or cut the bytes under the mapping. A plain file
// (or shared memory that cannot take seals) is taken as it is: the peer has
// promised to hold no writable descriptor of it. Fails (POSIX domain,
// EBADMSG) when a check fails, with the errno of mmap(2) otherwise.
Result<std::shared_ptr<const MappedFile>> mapReceivedFile(UniqueFd file,
                                                          std::uint64_t declaredSize);

}  // namespace scriva::platform
