// Copyright 2026 The Scriva Importer Authors.
#include "platform/bookmark.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace scriva::platform {
namespace {

namespace fs = std::filesystem;

// Cocoa's file-reading error codes, which readers of the log know.
constexpr std::int64_t kFileReadUnknownError = 256;
// Chosen in cannotOpen() by errno, and in notAFileUrl() for every URI that is rejected.
constexpr std::int64_t kFileReadNoPermissionError = 257;
constexpr std::int64_t kFileReadCorruptFileError = 259;
constexpr std::int64_t kFileReadNoSuchFileError = 260;

bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Characters that may stand unescaped in a URI path (RFC 3986 pchar and '/').
bool isPathCharacter(unsigned char c) {
  // The RFC 3986 sub-delimiters plus ':', '@' and '/'. '%', '?' and '#' are absent: the decoder
  // handles escapes itself and rejects query and fragment with their own reasons.
  static constexpr std::string_view kOthers = "!$&'()*+,;=:@/";
  const char ch = static_cast<char>(c);
  return isUriUnreserved(ch) || kOthers.find(ch) != std::string_view::npos;
}

// -1 marks a non-hex byte, which pathFromFileUri turns into a malformed-escape error.
int hexValue(unsigned char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every parse failure shares the corrupt-file code and text. Only `reason` goes into the details,
// to tell the failures apart.
Error notAFileUrl(std::string reason) {
  return Error{std::string(kCocoaErrorDomain), kFileReadCorruptFileError,
               "The bookmark data couldn’t be resolved because it isn’t a file URL.",
               std::move(reason)};
}

// Starts as the unknown-error code with generic text, then narrows by errno. ENOENT and ENOTDIR (a
// path through a plain file) become no-such-file, EACCES and EPERM no-permission. Every case gets
// the errno's own description appended as NSUnderlyingError.
Error cannotOpen(const fs::path& path, int errnum) {
  const std::string name = path.filename().native();
  Error error{std::string(kCocoaErrorDomain), kFileReadUnknownError,
              "The file “" + name + "” couldn’t be opened.", "NSFilePath=" + path.native()};
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      error.code = kFileReadNoSuchFileError;
      error.localizedDescription =
          "The file “" + name + "” couldn’t be opened because there is no such file.";
      break;
    case EACCES:
    case EPERM:
      error.code = kFileReadNoPermissionError;
      error.localizedDescription = "The file “" + name +
                                   "” couldn’t be opened because you don’t have permission to "
                                   "view it.";
      break;
    default:
      break;
  }
  error.details += ", NSUnderlyingError=" + Error::fromErrno(errnum).fullDescription();
  return error;
}

// The path of a file URI: "file:///p", "file://localhost/p" or "file:/p",
// the scheme and host in any case, the path percent-decoded.
Result<std::string> pathFromFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  // Checking the size first keeps substr in range, and the comparison ignores case, so "FILE:" is
  // accepted.
  if (uri.size() < kScheme.size() || !equalsIgnoringAsciiCase(uri.substr(0, 5), kScheme)) {
    return notAFileUrl("the scheme is not \"file\"");
  }
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringAsciiCase(host, "localhost")) {
      return notAFileUrl("the host is not this machine");
    }
    if (slash == std::string_view::npos) return notAFileUrl("the path is empty");
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return notAFileUrl("the path is not absolute");

  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '%') {
      const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
      const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
      if (high < 0 || low < 0) return notAFileUrl("a percent escape is malformed");
      if (high == 0 && low == 0) return notAFileUrl("the path holds a NUL byte");
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '?' || c == '#') {
      return notAFileUrl("a file URL names no query or fragment");
    } else if (!isPathCharacter(c)) {
      return notAFileUrl("the path holds a character that must be percent-encoded");
    } else {
      path += static_cast<char>(c);
    }
  }
  return path;
}

}  // namespace

std::vector<std::uint8_t> bookmarkDataFromPath(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  const std::string uri = "file://" + percentEncode(absolute.native(), "/");
  return std::vector<std::uint8_t>(uri.begin(), uri.end());
}

// The file is opened as well as parsed, so a path resolves only when it opens as a regular file;
// the open descriptor is dropped here.
Result<fs::path> resolveBookmarkData(std::span<const std::uint8_t> bookmark) {
  Result<BookmarkedFile> file = openBookmarkedFile(bookmark);
  if (!file.ok()) return file.error();
  return std::move(file->path);
}

Result<BookmarkedFile> openBookmarkedFile(std::span<const std::uint8_t> bookmark) {
  // The bookmark bytes are read directly as the URI text.
  Result<std::string> decoded = pathFromFileUri(
      std::string_view(reinterpret_cast<const char*>(bookmark.data()), bookmark.size()));
  if (!decoded.ok()) return decoded.error();
  fs::path path(std::move(*decoded));

  Result<UniqueFd> file = openRegularFileForReading(path);
  if (!file.ok()) {
    // Any errno of the open, or EISDIR and EINVAL for what is no regular file.
    const int errnum = static_cast<int>(file.error().code);
    Error error = cannotOpen(path, errnum);
    // These keep the unknown-error code from cannotOpen() but get their own text.
    if (errnum == EISDIR || errnum == EINVAL) {
      error.localizedDescription = "The file “" + path.filename().native() +
                                   "” couldn’t be opened because it isn’t a regular file.";
    }
    return error;
  }
  // The path and the open descriptor travel together, so the caller reads the very file that was
  // checked.
  return BookmarkedFile{std::move(path), std::move(*file)};
}

}  // namespace scriva::platform
