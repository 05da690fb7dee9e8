// Copyright 2026 The Scriva Importer Authors.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

namespace scriva::platform {

namespace {

Error refused(const std::string& why) {
  return Error::posix(EBADMSG, "the descriptor of a file in a reply " + why);
}

}  // namespace

Result<std::shared_ptr<const MappedFile>> MappedFile::map(UniqueFd file, std::uint64_t size,
                                                          Descriptor descriptor) {
  if (size > std::numeric_limits<std::size_t>::max()) {
    return Error::posix(EFBIG, "a file of " + std::to_string(size) + " bytes cannot be mapped");
  }
  void* address = nullptr;
  if (size > 0) {
    // Shared: the pages are the page cache's own, never copied.
    address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file.get(), 0);
    if (address == MAP_FAILED) return Error::fromErrno(errno);
  }
  if (descriptor == Descriptor::kClose) file.reset();
  return std::shared_ptr<const MappedFile>(
      new MappedFile(std::move(file), address, static_cast<std::size_t>(size)));
}

MappedFile::~MappedFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

Result<std::shared_ptr<const MappedFile>> mapReceivedFile(UniqueFd file,
                                                          std::uint64_t declaredSize) {
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0) return refused("cannot be inspected");
  if ((flags & O_ACCMODE) != O_RDONLY) return refused("allows writing");
  if ((flags & O_PATH) != 0) return refused("is not open for reading");
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return refused("cannot be inspected");
  if (!S_ISREG(st.st_mode)) return refused("is not a regular file");
  if (declaredSize == 0 || static_cast<std::uint64_t>(st.st_size) != declaredSize) {
    return refused("holds " + std::to_string(st.st_size) + " bytes, not the " +
                   std::to_string(declaredSize) + " the reply declares");
  }
  // A memfd made to take seals answers with the seals it has; one that
  // cannot take any more (tmpfs files, memfds made without sealing) answers
  // F_SEAL_SEAL alone and is a plain file here. Anything else must be
  // sealed against shrinking and writing.
  const int seals = ::fcntl(file.get(), F_GET_SEALS);
  if (seals >= 0 && seals != F_SEAL_SEAL &&
      (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE)) {
    return refused("is a memfd not sealed against shrinking and writing");
  }
  return MappedFile::map(std::move(file), declaredSize, MappedFile::Descriptor::kClose);
}

}  // namespace scriva::platform
