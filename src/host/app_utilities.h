// Copyright 2026 The Scriva Importer Authors.
//
// The host framework's settings: where documents live and how large an
// attachment may be. These read the environment (the host framework's own
// settings); nothing else in the service does. Thread-safe, as long as
// nothing changes the environment meanwhile (the service never does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace scriva::host {

class QXAppUtilities {
 public:
  // $SCRIVA_DOCUMENTS_DIR when set and not empty (made absolute against the
  // working directory); else $XDG_DATA_HOME/Scriva/Documents when that is
  // absolute; else ~/.local/share/Scriva/Documents, the home directory being
  // $HOME or, without it, the user's entry in the password database. The
  // directory is not created here.
  static std::filesystem::path applicationDocumentsURL();
  // For tests: replaces the answer above until reset with nullopt.
  static void TEST_setDocumentsDirectory(std::optional<std::filesystem::path> dir);
};

class QXCloudConfiguration {
 public:
  static QXCloudConfiguration& sharedConfiguration();

  // The maximum attachment size in MB: $SCRIVA_MAX_ATTACHMENT_MB when set to
  // a non-empty unsigned decimal number, else 200. Read afresh on every call.
  // Absent only when the setting holds something other than ASCII digits
  // (a sign, a space, a point), which the reader counts as 0. Values above
  // 2^44 - 1 are clamped to it, so that the limit in bytes (times 2^20)
  // fits in 64 bits.
  std::optional<std::uint64_t> maximumAttachmentSizeMB() const;

  // For tests: replaces the answer above until reset. The outer nullopt
  // resets; an inner nullopt makes the answer absent.
  static void TEST_setMaximumAttachmentSizeMB(std::optional<std::optional<std::uint64_t>> value);

 private:
  QXCloudConfiguration() = default;
};

}  // namespace scriva::host
