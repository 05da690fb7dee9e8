// Copyright 2026 The Scriva Importer Authors.
//
// The archive store of the export reader: the Import folder of the
// documents location, one import directory per note, one record file per
// note and attachment in it:
//
//   <documents>/Import/<archive id>/<record id>
//
// Every directory and file it makes has a fresh UUID name, so stores of
// different connections share the folder without meeting. Every id it is
// given must be one plain file name, so no call reaches outside one import
// directory. Each call opens the documents folder once and resolves every
// path beneath it without following a symbolic link (platform::Beneath):
// a link planted in the Import folder, or the Import folder itself made a
// link, leads nothing outside, with or without the sandbox. It keeps no
// state of its own; any thread may call it.
//
// Failures are logged on behalf of the reader that owns the store. Those
// of making a directory and writing a record are also returned, for the
// reader to stop its run; the others are absorbed, as the reader's contract
// says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/status.h"
#include "records/evernote_note.h"

namespace scriva::enex {

class ArchiveStore {
 public:
  // Entries are logged with `logObject` as their object; it is only passed
  // on, never dereferenced.
  explicit ArchiveStore(const void* logObject) : logObject_(logObject) {}

  // The Import folder under the documents location, created on demand.
  std::filesystem::path importDirectory() const;

  // Creates the import directory `archiveId` beneath the documents folder
  // and returns its path, or the failure, which is also logged (under the
  // reader's importDirectoryURLWithImportIdentifier: name).
  Result<std::filesystem::path> createImportDirectory(const std::string& archiveId) const;

  // The folder of the archiving runs' journals (run_journal.h), beside the
  // Import folder.
  std::filesystem::path journalDirectory() const;

  // Writes `encoded` to a new file of `directory` and returns its name, the
  // record's id.
  Result<std::string> writeRecord(const std::filesystem::path& directory,
                                  std::span<const std::uint8_t> encoded) const;

  // The fetches and the cleanup of QXEvernoteNoteParser, with the contract
  // note_parser.h states for them. A fetch maps the record file and decodes
  // it in place. A file of host::kSmallestRecordByDescriptorBytes or more
  // that reads under restricted reading is handed out with the record
  // (records/record_file.h), for the reply to pass as a descriptor. Any
  // other file larger than host::kLargestRecordBytes, which one reply could
  // not carry inline, is not handed out: the fetch logs a load error,
  // answers nothing and leaves the file.
  std::shared_ptr<records::QXEvernoteNote> unarchiveEvernoteNoteFromArchiveId(
      const std::optional<std::string>& archiveId,
      const std::optional<std::string>& noteArchiveId) const;
  std::shared_ptr<records::QXEvernoteResource> unarchiveEvernoteResourceFromArchiveId(
      const std::optional<std::string>& archiveId,
      const std::optional<std::string>& resourceArchiveId) const;
  void cleanupArchiveId(const std::optional<std::string>& archiveId) const;

  // For tests: the largest record file a fetch hands out inline, until
  // reset with nullopt.
  static void TEST_setLargestRecordBytes(std::optional<std::uint64_t> bytes);

 private:
  template <typename Record, typename Decode>
  std::shared_ptr<Record> fetchRecord(const std::optional<std::string>& archiveId,
                                      const std::optional<std::string>& recordId, Decode decode,
                                      const char* function, const char* loadFormat,
                                      const char* removeFormat) const;

  const void* const logObject_;
};

}  // namespace scriva::enex
