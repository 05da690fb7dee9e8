// Copyright 2026 The Scriva Importer Authors.
//
// ScrivaImporter in this process: what its calls do besides replying.
#include "service/scriva_importer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app_utilities.h"
#include "platform/bookmark.h"

namespace scriva::service {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A host may call without a completion; the call still does its work: the
// archive writes, a fetch deletes the record it read, a cleanup removes.
TEST(ScrivaImporter, CallsWithoutACompletionStillDoTheirWork) {
  const fs::path root = fs::temp_directory_path() / ("importer-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  host::QXAppUtilities::TEST_setDocumentsDirectory(root / "docs");
  std::ofstream(root / "export.enex")
      << "<en-export><note><title>t</title><resource><data>aGk=</data></resource></note>"
         "</en-export>";
  const std::vector<std::uint8_t> bookmark = platform::bookmarkDataFromPath(root / "export.enex");

  ScrivaImporter importer;
  importer.archiveEvernoteNotesFromBookmarkData(bookmark, nullptr);
  const fs::path import = root / "docs" / "Import";
  std::vector<std::string> directories = entriesOf(import);
  ASSERT_EQ(directories.size(), 1u);
  const std::string archiveId = directories[0];
  std::vector<std::string> records = entriesOf(import / archiveId);
  ASSERT_EQ(records.size(), 2u);

  // Either fetch reads any record file of the directory, and deletes it.
  importer.unarchiveEvernoteNoteFromArchiveId(archiveId, records[0], nullptr);
  importer.unarchiveEvernoteResourceFromArchiveId(archiveId, records[1], nullptr);
  EXPECT_TRUE(entriesOf(import / archiveId).empty());
  importer.cleanupArchiveId(archiveId, nullptr);
  EXPECT_FALSE(fs::exists(import / archiveId));

  // Calls without side effects only must not trip over the missing block.
  importer.countEvernoteNotesFromBookmarkData(bookmark, nullptr);
  importer.parseHTMLStringFromEvernoteContentString("<en-note/>", nullptr);
  importer.parseTitleFromHTMLString("<title>t</title>", nullptr);

  host::QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
  fs::remove_all(root);
}

}  // namespace
}  // namespace scriva::service
