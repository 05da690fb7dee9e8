// Copyright 2026 The Scriva Importer Authors.
//
// A whole import: counts and archives an export through the importer, then
// for each archived note fetches the note and its attachments, converts its
// content, writes DIR/<note>.html with its attachments under
// DIR/<note> files/, cleans up the note's import directory, and finally
// writes DIR/index.html.
//
// Several calls are in flight at once, and pages are built on a few worker
// threads, but everything is named and listed in document order, so the
// folder is the same as one note at a time would make it. Memory holds a
// few notes, never the export.
//
// Files are written in place of any earlier file of the same name (never
// through a symbolic link), so converting into the same folder twice gives
// the same pages.
//
// An import runs on the thread that calls convertExport(), which it blocks
// until the index is written; it keeps no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/importer_client.h"
#include "platform/status.h"
#include "records/recovery_report.h"

namespace scriva::cli {

class ProgressBar;

struct ConvertSummary {
  std::filesystem::path input;
  std::uint64_t notesCounted = 0;
  std::uint64_t notesImported = 0;  // pages written
  std::uint64_t notesWithNotices = 0;
  std::uint64_t attachments = 0;  // files saved
  std::uint64_t attachmentBytes = 0;
  double seconds = 0;
  // The time of each phase: counting, archiving, and building the pages.
  double countSeconds = 0;
  double archiveSeconds = 0;
  double pagesSeconds = 0;
  // The error the importer's archive run stopped at: a parse error of the
  // export, or a note it could not store (the notes before it are kept).
  std::optional<Error> archiveError;
  // Of a recovering archive run (the default): what became of each place
  // where the export was not well-formed, in document order.
  std::vector<records::RecoveryReport> recoveryReports;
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
  // The recovery reports with `outcome`.
  std::uint64_t notesRecovered(records::RecoveryOutcome outcome) const;
  // Whether the recovering run lost anything: a note dropped, or damage
  // between notes passed over.
  bool hasLostNotes() const;
};

// The form of the files a conversion writes: HTML pages, or Markdown files
// with front matter (markdown_page.h), each with its index.
enum class OutputFormat { kHtml, kMarkdown };

// One sentence on what stopped an archive run, for a person: what the
// error's domain says happened, then the error's own description. It names
// no cause the error does not give.
std::string describeArchiveStop(const Error& error);

// Runs the import of `input` into `outputDirectory` (created if missing)
// through `importer` (a connection to the service in the program, a fake in
// tests). The calls of the notes go to `importer` and `moreConnections`
// (further connections to the same service, which serves each connection on
// a thread of its own) in turn, each note's on one of them. Everything is
// borrowed for the call. The export is counted and archived with the
// recovering calls, which read on past a note that is not well-formed;
// `isStrict` makes the plain ones, which stop at the first such error. With
// OutputFormat::kMarkdown the notes are DIR/<note>.md and the index
// DIR/index.md.
ConvertSummary convertExport(client::ImporterCalls& importer, const std::filesystem::path& input,
                             const std::filesystem::path& outputDirectory, ProgressBar& progress,
                             std::span<client::ImporterCalls* const> moreConnections = {},
                             bool isStrict = false, OutputFormat format = OutputFormat::kHtml);

// One line on a recovery report, for a person: the outcome, where, the
// note's title when known, and the error.
std::string describeRecoveryReport(const records::RecoveryReport& report);

}  // namespace scriva::cli
