// Copyright 2026 The Scriva Importer Authors.
#include "platform/status.h"

#include <cstring>

namespace scriva {

std::string Error::fullDescription() const {
  // For domain "D", code 5, description "x" and details "p", this gives: Error Domain=D Code=5 "x"
  // UserInfo={p}.
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) +
                     " \"" + localizedDescription + "\"";
  if (!details.empty()) text += " UserInfo={" + details + "}";
  return text;
}

Error Error::fromErrno(int errnum, std::string_view path) {
  Error error;
  error.domain = std::string(kPosixErrorDomain);
  error.code = errnum;
  error.localizedDescription = std::strerror(errnum);
  // An empty path adds no details, so fullDescription then prints no UserInfo part.
  if (!path.empty()) error.details = "NSFilePath=" + std::string(path);
  return error;
}

Error Error::posix(int errnum, std::string details) {
  // Called without a path, fromErrno leaves details empty; they are then set to the given text
  // unchanged, even when that text is empty.
  Error error = fromErrno(errnum);
  error.details = std::move(details);
  return error;
}

std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << error.fullDescription();
}

std::ostream& operator<<(std::ostream& os, const Status& status) {
  return os << status.toString();
}

}  // namespace scriva
