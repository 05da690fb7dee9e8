// Copyright 2026 The Scriva Importer Authors.
//
// Runs a count and an archive session over arbitrary bytes (in a private
// documents folder), then fetches and cleans up every item it returned.
// Nothing may crash, hang, leak, or be left behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  std::vector<scriva::enex::ImportItem> items = parser.archiveItemsFromBookmarkData(bookmark, &error);
  if (items.size() > count) std::abort();  // every archived note was counted
  for (const auto& item : items) {
    if (!parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId)) std::abort();
    for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
      if (!parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id)) std::abort();
    }
    parser.cleanupArchiveId(item.archiveId);
  }
  // Notes left open by a parse error keep their directories; clear them.
  (void)scriva::platform::removeTree(scratch.root / "docs");
  return 0;
}
