// Copyright 2026 The Scriva Importer Authors.
//
// Runs a count and an archive session over arbitrary bytes (in a private
// documents folder), then fetches and cleans up every item it returned; then
// the recovering count and archive over the same bytes. Nothing may crash,
// hang, leak, or be left behind; every item of either run has all its record
// files; and over bytes the plain run reads to their end, the recovering run
// writes the same records and reports nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enex/note_parser.h"
#include "host/app_utilities.h"
#include "host/logging.h"
#include "platform/bookmark.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Larger inputs only slow the search down.
constexpr std::size_t kMaxInput = 64 * 1024;

struct Scratch {
  fs::path root;
  fs::path input;
  Scratch() {
    root = fs::temp_directory_path() / ("enex-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root);
    input = root / "input.enex";
    scriva::host::QXAppUtilities::TEST_setDocumentsDirectory(root / "docs");
    // Small enough that the size limit trips on fuzzed attachments.
    scriva::host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{0});
  }
};

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of every record file of `items`, in order; aborts when one is
// missing.
std::vector<std::string> recordsOf(const fs::path& import,
                                   const std::vector<scriva::enex::ImportItem>& items) {
  std::vector<std::string> records;
  for (const auto& item : items) {
    std::vector<std::string> ids = item.resourceIds.value_or(std::vector<std::string>());
    if (!item.noteId) std::abort();
    ids.insert(ids.begin(), *item.noteId);
    for (const std::string& id : ids) {
      const fs::path file = import / item.archiveId / id;
      if (!fs::is_regular_file(file)) std::abort();
      records.push_back(fileBytes(file));
    }
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  static scriva::host::ScopedLogCapture quiet([](const scriva::host::LogEntry&) {});
  if (size > kMaxInput) return 0;
  {
    std::ofstream out(scratch.input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The limit alternates between "nothing" and 1 MiB with the first byte.
  scriva::host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(
      std::uint64_t{size > 0 && (data[0] & 1) ? 1u : 0u});

  scriva::enex::QXEvernoteNoteParser parser;
  std::vector<std::uint8_t> bookmark = scriva::platform::bookmarkDataFromPath(scratch.input);
  std::uint64_t count = parser.countEvernoteNotesFromBookmarkData(bookmark);
  std::optional<scriva::Error> error;
  std::vector<scriva::enex::ImportItem> items =
      parser.archiveItemsFromBookmarkData(bookmark, &error);
  if (items.size() > count) std::abort();  // every archived note was counted
  const fs::path import = scratch.root / "docs" / "Import";
  const std::vector<std::string> plainRecords = recordsOf(import, items);
  for (const auto& item : items) {
    if (!parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId)) std::abort();
    for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
      if (!parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id)) std::abort();
    }
    parser.cleanupArchiveId(item.archiveId);
  }

  const std::uint64_t recoveringCount =
      parser.countEvernoteNotesRecoveringFromBookmarkData(bookmark);
  std::optional<scriva::Error> recoveringError;
  std::vector<scriva::records::RecoveryReport> reports;
  std::vector<scriva::enex::ImportItem> recovered =
      parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &recoveringError);
  const std::vector<std::string> recoveredRecords = recordsOf(import, recovered);
  std::uint64_t dropped = 0;
  for (const auto& report : reports) {
    dropped += report.outcome == scriva::records::RecoveryOutcome::kDropped;
  }
  // Every item and every dropped note was counted.
  if (recovered.size() + dropped > recoveringCount) std::abort();
  if (!error) {
    // A well-formed export: exactly the plain run.
    if (recoveringError || !reports.empty() || recoveringCount != count) std::abort();
    if (recoveredRecords != plainRecords) std::abort();
  }
  for (const auto& item : recovered) parser.cleanupArchiveId(item.archiveId);
  // Nothing but the items' directories was left, and those are gone now.
  if (fs::exists(import) && !fs::is_empty(import)) std::abort();
  (void)scriva::platform::removeTree(scratch.root / "docs");
  return 0;
}
