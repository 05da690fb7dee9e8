// Copyright 2026 The Scriva Importer Authors.
//
// The journal of one archiving run: the import directories the run has
// made, kept on disk while the run is under way, so that a run that dies
// with its process (kill -9, a crash, a power cut of the service) leaves a
// list of the directories no host was ever handed.
//
//   <documents>/ImportJournal/<run id>.journal
//
// The file holds one line per directory, "<archive id>\n", appended before
// the directory is made, in one write each and without fsync: it has to
// outlive the process, not the machine. The run holds an exclusive
// flock(2) on it from its creation until the run returns, and then removes
// it. removeAbandonedRuns() takes each journal whose lock it can get (its
// run is gone: a lock dies with its process), removes the directories it
// lists, then the journal; a journal still locked belongs to a live run,
// in this process or another, and is left alone.
//
// The folder is beside the Import folder, never in it, so no fetch or
// cleanup id can name a journal.
//
// Confined to one thread at a time; journals of different runs are
// independent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::enex {

class RunJournal {
 public:
  // A journal in `folder` (created with its parents on first use). Nothing
  // is written until the first record().
  explicit RunJournal(std::filesystem::path folder);
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  // Removes the journal if finish() has not.
  ~RunJournal();

  // Appends `archiveId` to the journal, creating and locking it on first
  // use. Call it before making the directory: when it fails, make none.
  Status record(std::string_view archiveId);

  // The run has returned: removes the journal and lets go of its lock. A
  // journal never opened is nothing to remove.
  Status finish();

  // The journal's file, once record() has made it.
  std::optional<std::filesystem::path> path() const;

  struct Recovery {
    std::size_t journals = 0;     // journals of dead runs read and removed
    std::size_t directories = 0;  // archive ids they listed
    // The first journal that could not be read or removed (it stays).
    std::optional<Error> failure;
  };

  // For every journal in `folder` whose run is gone: calls
  // `removeDirectory` with each archive id it lists (lines that are not an
  // archive id, such as a line torn by a crash, are skipped), then removes
  // the journal, unless `removeDirectory` returned false for one of them:
  // then the journal stays for the next start to try again. A missing
  // folder is nothing to do.
  static Recovery removeAbandonedRuns(
      const std::filesystem::path& folder,
      const std::function<bool(const std::string& archiveId)>& removeDirectory);

  // True for the 36-character upper-case form of a UUID, the form of every
  // archive id the store makes.
  static bool isArchiveId(std::string_view text);

  static constexpr std::string_view kExtension = ".journal";

 private:
  Status open();

  const std::filesystem::path folder_;
  platform::UniqueFd folderFd_;
  platform::UniqueFd fd_;
  std::string name_;
};

}  // namespace scriva::enex
