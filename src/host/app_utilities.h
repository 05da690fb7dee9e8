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

#include "platform/ipc/framing.h"

namespace scriva::host {

// What one fetch can hand out. A record file of at least
// kSmallestRecordByDescriptorBytes that reads as the host will read it
// travels as its descriptor (docs/PROTOCOL.md, "Records"): the host maps it
// and decodes it in place, so nothing is copied and the frame cap does not
// apply; a host decodes at most kLargestRecordByDescriptorBytes that way
// (the CBOR decoder's input limit). Below the threshold a record travels
// inline, in one reply frame, whose payload is capped at
// ipc::kDefaultMaxPayloadBytes (512 MiB). The reply around the record (its
// array and call id, the nested record's tag and class name) and the record
// re-encoded from what was read (keys a damaged file lacks, floats widened
// to 32 bits) add far less than kReplyOverheadBytes, so a record file of at
// most kLargestRecordBytes always fits inline; the archive store hands out
// no larger one that must travel inline.
inline constexpr std::uint64_t kSmallestRecordByDescriptorBytes = 1 << 20;
inline constexpr std::uint64_t kLargestRecordByDescriptorBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kReplyOverheadBytes = 4096;
inline constexpr std::uint64_t kLargestRecordBytes =
    platform::ipc::kDefaultMaxPayloadBytes - kReplyOverheadBytes;
// A resource record is its attachment plus a few short fields: the MIME
// type, the file name, the MD5 hash, three numbers. Leaving
// kResourceFieldsMarginBytes for them, the largest attachment limit whose
// records a host can always take is 4095 MiB.
inline constexpr std::uint64_t kResourceFieldsMarginBytes = 1 << 20;
inline constexpr std::uint64_t kLargestMaximumAttachmentSizeMB =
    (kLargestRecordByDescriptorBytes - kResourceFieldsMarginBytes) >> 20;
static_assert(kLargestMaximumAttachmentSizeMB == 4095);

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
  // kLargestMaximumAttachmentSizeMB are clamped to it, so that every
  // attachment the reader accepts can be fetched; the first call that
  // clamps a given setting logs a warning.
  std::optional<std::uint64_t> maximumAttachmentSizeMB() const;

  // For tests: replaces the answer above until reset. The outer nullopt
  // resets; an inner nullopt makes the answer absent.
  static void TEST_setMaximumAttachmentSizeMB(std::optional<std::optional<std::uint64_t>> value);

 private:
  QXCloudConfiguration() = default;
};

}  // namespace scriva::host
