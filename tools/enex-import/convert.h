// Copyright 2026 The Scriva Importer Authors.
//
// A whole import: counts and archives an export through the importer, then
// for each archived note fetches the note and its attachments, converts its
// content, writes DIR/<note>.html with its attachments under
// DIR/<note> files/, cleans up the note's import directory, and finally
// writes DIR/index.html.
//
// Files are written in place of any earlier file of the same name (never
// through a symbolic link), so converting into the same folder twice gives
// the same pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/evernote_note.h"
#include "records/import_item.h"

namespace scriva::cli {

class ProgressBar;

// The blocking calls `convert` makes of the importer: a connection to the
// service in the program, a fake in tests. Each fails only when the call
// itself could not be made (the connection broke).
class ImporterCalls {
 public:
  struct Archive {
    std::vector<records::ImportItem> items;
    std::optional<Error> error;
  };

  virtual ~ImporterCalls() = default;
  virtual Result<std::uint64_t> countNotes(const std::filesystem::path& file) = 0;
  virtual Result<Archive> archiveNotes(const std::filesystem::path& file) = 0;
  virtual Result<std::shared_ptr<records::QXEvernoteNote>> fetchNote(const std::string& archiveId,
                                                                     const std::string& noteId) = 0;
  virtual Result<std::shared_ptr<records::QXEvernoteResource>> fetchResource(
      const std::string& archiveId, const std::string& resourceId) = 0;
  virtual Result<std::optional<std::string>> htmlFromEnml(const std::string& enml) = 0;
  virtual Status cleanup(const std::string& archiveId) = 0;
};

struct ConvertSummary {
  std::filesystem::path input;
  std::uint64_t notesCounted = 0;
  std::uint64_t notesImported = 0;  // pages written
  std::uint64_t notesWithNotices = 0;
  std::uint64_t attachments = 0;  // files saved
  std::uint64_t attachmentBytes = 0;
  double seconds = 0;
  // The error the parse of the export stopped at.
  std::optional<Error> parseError;
  // What stopped the conversion itself (a broken connection, a file that
  // could not be written); the notes before it are kept.
  std::optional<Error> failure;
  // The index page, once written.
  std::optional<std::filesystem::path> index;

  // Counted notes that got no page. The importer does not say why it left a
  // note out (its settings are its own), so no cause is given for them.
  std::uint64_t notesNotImported() const {
    return notesCounted > notesImported ? notesCounted - notesImported : 0;
  }
};

// Runs the import of `input` into `outputDirectory` (created if missing).
// `progress` is borrowed for the call.
ConvertSummary convertExport(ImporterCalls& importer, const std::filesystem::path& input,
                             const std::filesystem::path& outputDirectory, ProgressBar& progress);

}  // namespace scriva::cli
