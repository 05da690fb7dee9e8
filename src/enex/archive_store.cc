// Copyright 2026 The Scriva Importer Authors.
#include "enex/archive_store.h"

#include <utility>

#include "enex/reader_log.h"
#include "host/app_utilities.h"
#include "platform/files.h"
#include "platform/uuid.h"

namespace scriva::enex {

namespace fs = std::filesystem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;

namespace {

constexpr const char* kFnImportDirectory =
    "-[QXEvernoteNoteParser importDirectoryURLWithImportIdentifier:]";
constexpr const char* kFnUnarchiveNote =
    "-[QXEvernoteNoteParser unarchiveEvernoteNoteFromArchiveId:noteArchiveId:]";
constexpr const char* kFnUnarchiveResource =
    "-[QXEvernoteNoteParser unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:]";
constexpr const char* kFnCleanup = "-[QXEvernoteNoteParser cleanupArchiveId:]";

}  // namespace

fs::path ArchiveStore::importDirectory() const {
  fs::path folder = host::QXAppUtilities::applicationDocumentsURL() / "Import";
  (void)platform::createDirectories(folder);  // later steps fail at their own checks
  return folder;
}

fs::path ArchiveStore::importDirectoryURLWithImportIdentifier(const std::string& archiveId) const {
  fs::path directory = importDirectory() / archiveId;
  Status status = platform::createDirectories(directory);
  if (!status.ok()) {
    SCRIVA_ENEX_LOG(logObject_, kFnImportDirectory, "Error creating import directory: %@",
                    status.error().localizedDescription);
  }
  return directory;
}

Result<fs::path> ArchiveStore::createImportDirectory(const std::string& archiveId) const {
  fs::path directory = importDirectory() / archiveId;
  Status status = platform::createDirectories(directory);
  if (!status.ok()) {
    SCRIVA_ENEX_LOG(logObject_, kFnImportDirectory, "Error creating import directory: %@",
                    status.error().localizedDescription);
    return status;
  }
  return directory;
}

fs::path ArchiveStore::journalDirectory() const {
  return host::QXAppUtilities::applicationDocumentsURL() / "ImportJournal";
}

Result<std::string> ArchiveStore::writeRecord(const fs::path& directory,
                                              std::span<const std::uint8_t> encoded) const {
  std::string id = platform::newUuidString();
  Status status = platform::writeNewFile(directory / id, encoded);
  if (!status.ok()) return status;
  return id;
}

// Reads one archive file, decodes it with `decode`, removes the file and
// returns the record. The two fetches differ only in record type and
// wording of their log entries.
template <typename Record, typename Decode>
std::shared_ptr<Record> ArchiveStore::fetchRecord(const std::optional<std::string>& archiveId,
                                                  const std::optional<std::string>& recordId,
                                                  Decode decode, const char* function,
                                                  const char* loadFormat,
                                                  const char* removeFormat) const {
  // Ids name one directory and one file inside it, nothing else.
  if (!archiveId || !recordId || !platform::isPlainPathComponent(*archiveId) ||
      !platform::isPlainPathComponent(*recordId)) {
    return nullptr;
  }
  fs::path directory = importDirectory() / *archiveId;
  if (!platform::pathExists(directory)) return nullptr;
  fs::path file = directory / *recordId;
  if (!platform::pathExists(file)) return nullptr;

  std::shared_ptr<Record> record;
  Result<std::unique_ptr<platform::FileContents>> contents = platform::readWholeFile(file);
  if (!contents.ok()) {
    SCRIVA_ENEX_LOG(logObject_, function, loadFormat, contents.error().fullDescription());
  } else {
    Result<std::shared_ptr<Record>> decoded =
        decode((*contents)->bytes(), records::DecodingMode::kPermissive);
    if (decoded.ok()) {
      record = std::move(*decoded);
    } else {
      SCRIVA_ENEX_LOG(logObject_, function, loadFormat, decoded.error().fullDescription());
    }
  }
  Status removed = platform::removeFile(file);
  if (!removed.ok()) {
    SCRIVA_ENEX_LOG(logObject_, function, removeFormat, removed.error().localizedDescription);
  }
  return record;
}

std::shared_ptr<QXEvernoteNote> ArchiveStore::unarchiveEvernoteNoteFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& noteArchiveId) const {
  return fetchRecord<QXEvernoteNote>(archiveId, noteArchiveId, records::unarchivedNote,
                                     kFnUnarchiveNote, "Error loading Evernote note: %@",
                                     "Error removing note: %@");
}

std::shared_ptr<QXEvernoteResource> ArchiveStore::unarchiveEvernoteResourceFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& resourceArchiveId) const {
  return fetchRecord<QXEvernoteResource>(
      archiveId, resourceArchiveId, records::unarchivedResource, kFnUnarchiveResource,
      "Error loading Evernote resource: %@", "Error removing resource: %@");
}

void ArchiveStore::cleanupArchiveId(const std::optional<std::string>& archiveId) const {
  if (!archiveId || !platform::isPlainPathComponent(*archiveId)) return;
  fs::path directory = importDirectory() / *archiveId;
  if (!platform::pathExists(directory)) return;
  Status status = platform::removeTree(directory);
  if (!status.ok()) {
    SCRIVA_ENEX_LOG(logObject_, kFnCleanup, "Error cleaning up archive: %@",
                    status.error().localizedDescription);
  }
}

}  // namespace scriva::enex
