// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace scriva::cli {

// Builds the fallback socket path but does not create the socket. It makes
// base/scriva-importer-<effective uid> with mode 0700, and an existing folder is accepted. It then
// checks that folder with lstat, which does not follow a symbolic link: the folder must be a
// directory owned by this effective user with no group or other permission bits, or an EPERM error
// with a readable description is returned.
Result<std::filesystem::path> privateEndpoint(const std::filesystem::path& base) {
  const std::filesystem::path folder = base / ("scriva-importer-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error::fromErrno(errno, folder.string());
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return Error::fromErrno(errno, folder.string());
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    Error error = Error::fromErrno(EPERM, folder.string());
    error.localizedDescription =
        "the folder for the importer's endpoint is not a private folder of this user";
    return error;
  }
  return folder / "importer.sock";
}

}  // namespace scriva::cli
