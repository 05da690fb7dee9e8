// Copyright 2026 The Scriva Importer Authors.
#include "host/app_utilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/logging.h"

namespace scriva::host {
namespace {

namespace fs = std::filesystem;

// Returned by maximumAttachmentSizeMB() when SCRIVA_MAX_ATTACHMENT_MB is unset or empty.
constexpr std::uint64_t kDefaultMaximumAttachmentSizeMB = 200;
constexpr const char* kFnMaximumAttachmentSize = "-[QXCloudConfiguration maximumAttachmentSizeMB]";

// The test overrides.
std::mutex overrideMutex;
std::optional<fs::path> documentsOverride;                        // guarded by overrideMutex
// An engaged outer optional means a test override is set, and its inner value, nullopt included,
// is returned as is.
std::optional<std::optional<std::uint64_t>> maximumSizeOverride;  // guarded by overrideMutex
// The text of the last clamped setting, so each distinct too-large value is logged once, not on
// every call.
std::string lastClampedSetting;                                   // guarded by overrideMutex

// The variable's value, or nullptr when it is unset or empty.
const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

fs::path madeAbsolute(const fs::path& path) {
  std::error_code ignored;
  // On failure the non-throwing fs::absolute yields an empty path, and the path is then kept as
  // given.
  fs::path result = fs::absolute(path, ignored);
  return result.empty() ? path : result;
}

fs::path homeDirectory() {
  if (const char* home = environmentValue("HOME")) return home;
  // When the entry needs more than this buffer, getpwuid_r fails and the result is an empty path.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  // An empty home makes the caller's path relative, so madeAbsolute resolves it against the
  // current directory.
  return {};
}

}  // namespace

fs::path QXAppUtilities::applicationDocumentsURL() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (documentsOverride) return *documentsOverride;
  }
  // The order is the test override, then SCRIVA_DOCUMENTS_DIR, then an absolute XDG_DATA_HOME,
  // then the home directory.
  if (const char* dir = environmentValue("SCRIVA_DOCUMENTS_DIR")) return madeAbsolute(dir);
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (const char* data = environmentValue("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "Scriva" / "Documents";
  }
  return madeAbsolute(homeDirectory() / ".local" / "share" / "Scriva" / "Documents");
}

void QXAppUtilities::TEST_setDocumentsDirectory(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  documentsOverride = std::move(dir);
}

QXCloudConfiguration& QXCloudConfiguration::sharedConfiguration() {
  // A function-local static is constructed once, on first call, even with concurrent callers.
  static QXCloudConfiguration configuration;
  return configuration;
}

std::optional<std::uint64_t> QXCloudConfiguration::maximumAttachmentSizeMB() const {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (maximumSizeOverride) return *maximumSizeOverride;
  }
  const char* text = environmentValue("SCRIVA_MAX_ATTACHMENT_MB");
  if (text == nullptr) return kDefaultMaximumAttachmentSizeMB;
  std::uint64_t value = 0;
  bool isClamped = false;
  for (const char* c = text; *c != '\0'; ++c) {
    // Any non-digit, a sign or white space included, gives nullopt: "12a" and "-5" have no value,
    // while "0" gives 0.
    if (*c < '0' || *c > '9') return std::nullopt;  // not a number: no value
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    // Past the largest limit no further digit can bring it back.
    if (value > kLargestMaximumAttachmentSizeMB) {
      isClamped = true;
      value = kLargestMaximumAttachmentSizeMB;
    }
  }
  if (isClamped) {
    bool isNew = false;
    {
      std::lock_guard<std::mutex> lock(overrideMutex);
      // Compared under the lock, so two threads reading the same clamped text log it only once.
      isNew = lastClampedSetting != text;
      if (isNew) lastClampedSetting = text;
    }
    if (isNew) {
      QXLogging::logWithObject(
          nullptr, /*category=*/0, /*level=*/2, kFnMaximumAttachmentSize, __LINE__,
          "SCRIVA_MAX_ATTACHMENT_MB=%@ is more than one reply can carry; using %@",
          {text, std::to_string(kLargestMaximumAttachmentSizeMB)});
    }
  }
  return value;
}

void QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(
    std::optional<std::optional<std::uint64_t>> value) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  // Passing nullopt removes the override, so the environment is read again.
  maximumSizeOverride = value;
}

}  // namespace scriva::host
