// Copyright 2026 The Scriva Importer Authors.
#include "enex/archive_store.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "enex/reader_log.h"
#include "host/app_utilities.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "records/record_file.h"

namespace scriva::enex {

namespace fs = std::filesystem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;

namespace {

constexpr const char* kImportFolder = "Import";

std::atomic<std::uint64_t> largestRecordBytes{host::kLargestRecordBytes};  // set by tests

// The documents folder, opened for one operation (and made first when it
// is missing). Everything the store touches is resolved beneath it, never
// through a symbolic link, so neither a link planted inside nor a linked
// Import folder can lead a write, read or removal outside; the folder
// itself may lie behind links.
Result<platform::Beneath> openDocuments() {
  const fs::path documents = host::QXAppUtilities::applicationDocumentsURL();
  Result<platform::Beneath> opened = platform::Beneath::open(documents);
  if (!opened.ok() && opened.error().code == ENOENT) {
    if (Status made = platform::createDirectories(documents); !made.ok()) return made.error();
    opened = platform::Beneath::open(documents);
  }
  return opened;
}

}  // namespace

void ArchiveStore::TEST_setLargestRecordBytes(std::optional<std::uint64_t> bytes) {
  largestRecordBytes = bytes.value_or(host::kLargestRecordBytes);
}

fs::path ArchiveStore::importDirectory() const {
  Result<platform::Beneath> documents = openDocuments();
  if (!documents.ok()) return host::QXAppUtilities::applicationDocumentsURL() / kImportFolder;
  (void)documents->makeDirectories(kImportFolder);  // later steps fail at their own checks
  return documents->path() / kImportFolder;
}

Result<fs::path> ArchiveStore::createImportDirectory(const std::string& archiveId) const {
  const fs::path relative = fs::path(kImportFolder) / archiveId;
  Result<platform::Beneath> documents = openDocuments();
  Status status = documents.ok() ? documents->makeDirectories(relative) : documents.status();
  if (!status.ok()) {
    SCRIVA_ENEX_LOG(logObject_, kFnImportDirectory, "Error creating import directory: %@",
                    status.error().localizedDescription);
    return status;
  }
  return documents->path() / relative;
}

fs::path ArchiveStore::journalDirectory() const {
  return host::QXAppUtilities::applicationDocumentsURL() / "ImportJournal";
}

Result<std::string> ArchiveStore::writeRecord(const fs::path& directory,
                                              std::span<const std::uint8_t> encoded) const {
  Result<platform::Beneath> documents = openDocuments();
  if (!documents.ok()) return documents.error();
  // A directory outside the documents folder comes out as "../..." and is
  // refused (EXDEV).
  const fs::path relative = directory.lexically_relative(documents->path());
  std::string id = platform::newUuidString();
  Status status = documents->writeFile(relative / id, encoded);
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
  // The import directory is opened once: the file is read and removed
  // through that one descriptor. A directory that is not there answers
  // nothing, as a record that is not there does; one that cannot be
  // reached beneath the documents folder (a symbolic link) is a failure.
  Result<platform::Beneath> documents = openDocuments();
  Result<platform::Beneath> directory =
      documents.ok() ? documents->openDirectory(fs::path(kImportFolder) / *archiveId)
                     : documents.error();
  if (!directory.ok()) {
    if (directory.error().code != ENOENT) {
      SCRIVA_ENEX_LOG(logObject_, function, loadFormat, directory.error().fullDescription());
    }
    return nullptr;
  }
  if (!directory->exists(*recordId)) return nullptr;

  // The file is mapped, not read, and decoded where it lies: an
  // attachment's bytes borrow the mapping.
  std::shared_ptr<Record> record;
  Result<std::shared_ptr<const platform::MappedFile>> file = directory->mapFile(*recordId);
  if (!file.ok()) {
    SCRIVA_ENEX_LOG(logObject_, function, loadFormat, file.error().fullDescription());
  } else {
    const std::uint64_t size = (*file)->size();
    // A large record that reads as the host will read it (restricted)
    // travels as its file: the record carries it, and the reply passes
    // its descriptor.
    std::optional<Result<std::shared_ptr<Record>>> decoded;
    if (size >= host::kSmallestRecordByDescriptorBytes &&
        size <= host::kLargestRecordByDescriptorBytes) {
      decoded = decode((*file)->bytes(), records::DecodingMode::kRestricted, *file);
      if (decoded->ok()) **decoded = records::withRecordFile(std::move(**decoded), *file);
    }
    if (!decoded || !decoded->ok()) {
      if (size > largestRecordBytes) {
        // One reply cannot carry it: handing it out would fail after the
        // file was gone. It stays, for the cleanup of its directory.
        Error error = Error::fromErrno(EMSGSIZE, (directory->path() / *recordId).native());
        error.localizedDescription =
            "The record of " + std::to_string(size) + " bytes is larger than one reply can carry";
        SCRIVA_ENEX_LOG(logObject_, function, loadFormat, error.fullDescription());
        return nullptr;
      }
      decoded = decode((*file)->bytes(), records::DecodingMode::kPermissive, *file);
    }
    if (decoded->ok()) {
      record = std::move(**decoded);
    } else {
      SCRIVA_ENEX_LOG(logObject_, function, loadFormat, decoded->error().fullDescription());
    }
  }
  Status removed = directory->removeFile(*recordId);
  if (!removed.ok()) {
    SCRIVA_ENEX_LOG(logObject_, function, removeFormat, removed.error().localizedDescription);
  }
  return record;
}

std::shared_ptr<QXEvernoteNote> ArchiveStore::unarchiveEvernoteNoteFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& noteArchiveId) const {
  return fetchRecord<QXEvernoteNote>(
      archiveId, noteArchiveId,
      [](std::span<const std::uint8_t> bytes, records::DecodingMode mode,
         std::shared_ptr<const void> owner) {
        return records::unarchivedNote(bytes, mode, std::move(owner));
      },
      kFnUnarchiveNote, "Error loading Evernote note: %@", "Error removing note: %@");
}

std::shared_ptr<QXEvernoteResource> ArchiveStore::unarchiveEvernoteResourceFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& resourceArchiveId) const {
  return fetchRecord<QXEvernoteResource>(
      archiveId, resourceArchiveId,
      [](std::span<const std::uint8_t> bytes, records::DecodingMode mode,
         std::shared_ptr<const void> owner) {
        return records::unarchivedResource(bytes, mode, std::move(owner));
      },
      kFnUnarchiveResource, "Error loading Evernote resource: %@", "Error removing resource: %@");
}

void ArchiveStore::cleanupArchiveId(const std::optional<std::string>& archiveId) const {
  if (!archiveId || !platform::isPlainPathComponent(*archiveId)) return;
  // The tree is removed through the descriptor of the Import folder,
  // resolved beneath the documents folder; a directory that is not there
  // is no failure.
  Result<platform::Beneath> documents = openDocuments();
  Status status = documents.ok() ? documents->removeTree(fs::path(kImportFolder) / *archiveId)
                                 : documents.status();
  if (!status.ok() && status.error().code != ENOENT) {
    SCRIVA_ENEX_LOG(logObject_, kFnCleanup, "Error cleaning up archive: %@",
                    status.error().localizedDescription);
  }
}

}  // namespace scriva::enex
