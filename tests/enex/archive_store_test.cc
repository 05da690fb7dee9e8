// Copyright 2026 The Scriva Importer Authors.
//
// The archive store under symbolic links planted in the documents folder,
// and with records too large to hand out. These tests run unconfined (no
// Landlock, no seccomp filter), as the service does on a kernel without
// Landlock: the store alone must keep everything beneath the documents
// folder. Each runs with openat2 and with the walk that stands in for it.
#include "enex/archive_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64_encode.h"
#include "common/scratch_dir.h"
#include "enex/note_parser.h"
#include "host/app_utilities.h"
#include "host/logging.h"
#include "platform/bookmark.h"
#include "platform/files.h"
#include "records/record_file.h"

namespace scriva::enex {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string exportOf(int notes, std::size_t attachmentBytes) {
  std::string body;
  for (int i = 0; i < notes; ++i) {
    body += "<note><title>n" + std::to_string(i) + "</title><content>c</content>";
    body += "<resource><data encoding=\"base64\">" +
            scriva::testing::base64EncodeWrapped(std::string(attachmentBytes, 'a' + i)) +
            "</data><mime>image/png</mime></resource></note>\n";
  }
  return "<?xml version=\"1.0\"?>\n<en-export>\n" + body + "</en-export>\n";
}

class ArchiveStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::Beneath::TEST_setWalkOnly(GetParam());
    root_ = fs::temp_directory_path() / ("archive-store-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_ / "docs");
    fs::create_directories(root_ / "outside" / "EVIL");
    std::ofstream(root_ / "outside" / "victim") << "victim";
    std::ofstream(root_ / "outside" / "EVIL" / "victim") << "victim";
    setDocuments(root_ / "docs");
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{200});
  }
  void TearDown() override {
    platform::Beneath::TEST_setWalkOnly(false);
    ArchiveStore::TEST_setLargestRecordBytes(std::nullopt);
    host::QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::nullopt);
    fs::remove_all(root_);
  }

  void setDocuments(const fs::path& documents) {
    documents_ = documents;
    host::QXAppUtilities::TEST_setDocumentsDirectory(documents);
  }

  std::vector<ImportItem> archive(QXEvernoteNoteParser& parser, int notes,
                                  std::size_t attachmentBytes = 16) {
    const fs::path file = root_ / "export.enex";
    std::ofstream(file, std::ios::binary) << exportOf(notes, attachmentBytes);
    std::optional<Error> error;
    return parser.archiveItemsFromBookmarkData(platform::bookmarkDataFromPath(file), &error);
  }

  // Every entry below root_/outside with its contents ("/" for a directory).
  std::map<std::string, std::string> outside() const {
    return scriva::testing::entriesBelow(root_, root_ / "outside");
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(logMutex_);
    return messages_;
  }
  bool logged(std::string_view text) {
    for (const std::string& message : messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path root_;
  fs::path documents_;
  std::mutex logMutex_;
  std::vector<std::string> messages_;
  host::ScopedLogCapture capture_{[this](const host::LogEntry& entry) {
    std::lock_guard lock(logMutex_);
    messages_.push_back(entry.message);
  }};
};

INSTANTIATE_TEST_SUITE_P(Resolution, ArchiveStoreTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Walk" : "Openat2";
                         });

TEST_P(ArchiveStoreTest, ALinkedImportFolderLeadsNothingOutside) {
  fs::create_directory_symlink(root_ / "outside", documents_ / "Import");
  const auto before = outside();
  QXEvernoteNoteParser parser;
  EXPECT_THAT(archive(parser, 3), IsEmpty()) << "no note could be archived";
  EXPECT_TRUE(logged("Error creating import directory"));

  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId("EVIL", "victim"));
  EXPECT_TRUE(logged("Error loading Evernote note"));
  parser.cleanupArchiveId("EVIL");
  EXPECT_TRUE(logged("Error cleaning up archive"));
  EXPECT_EQ(outside(), before);
  EXPECT_TRUE(fs::is_symlink(documents_ / "Import"));
}

TEST_P(ArchiveStoreTest, ALinkedImportDirectoryOrRecordLeadsNothingOutside) {
  QXEvernoteNoteParser parser;
  std::vector<ImportItem> items = archive(parser, 1);
  ASSERT_EQ(items.size(), 1u);
  fs::create_directory_symlink(root_ / "outside" / "EVIL", documents_ / "Import" / "EVIL");
  const fs::path record = documents_ / "Import" / items[0].archiveId / *items[0].noteId;
  fs::remove(record);
  fs::create_symlink(root_ / "outside" / "victim", record);
  const auto before = outside();

  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId("EVIL", "victim"));
  EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId("EVIL", "victim"));
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId));
  EXPECT_TRUE(logged("Error loading Evernote note"));
  EXPECT_TRUE(logged("Error loading Evernote resource"));
  EXPECT_FALSE(fs::is_symlink(record)) << "the planted link itself is removed, as a bad record is";
  EXPECT_EQ(outside(), before);

  // Cleanup removes the link, not what it points at.
  parser.cleanupArchiveId("EVIL");
  EXPECT_FALSE(fs::is_symlink(documents_ / "Import" / "EVIL"));
  EXPECT_EQ(outside(), before);
}

TEST_P(ArchiveStoreTest, ADocumentsFolderBehindALinkedParentIsUsedAsUsual) {
  fs::create_directories(root_ / "real" / "docs");
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  setDocuments(root_ / "linked" / "docs");
  QXEvernoteNoteParser parser;
  std::vector<ImportItem> items = archive(parser, 2);
  ASSERT_EQ(items.size(), 2u);
  std::shared_ptr<records::QXEvernoteResource> resource =
      parser.unarchiveEvernoteResourceFromArchiveId(items[1].archiveId, (*items[1].resourceIds)[0]);
  ASSERT_TRUE(resource);
  ASSERT_TRUE(resource->data());
  EXPECT_EQ(std::string(resource->data()->begin(), resource->data()->end()), std::string(16, 'b'));
  EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(items[1].archiveId, items[1].noteId));
  EXPECT_THAT(fs::path(root_ / "real" / "docs" / "Import" / items[1].archiveId),
              ::testing::Truly([](const fs::path& dir) { return fs::is_empty(dir); }));
  parser.cleanupArchiveId(items[0].archiveId);
  parser.cleanupArchiveId(items[1].archiveId);
  EXPECT_TRUE(fs::is_empty(root_ / "real" / "docs" / "Import"));
  EXPECT_THAT(messages(), IsEmpty());
}

// A record larger than one reply can carry would be lost if the fetch
// removed it and then failed to send it: it is left where it is.
TEST_P(ArchiveStoreTest, ARecordTooLargeForAReplyIsNotRemoved) {
  QXEvernoteNoteParser parser;
  std::vector<ImportItem> items = archive(parser, 1, 4000);
  ASSERT_EQ(items.size(), 1u);
  const std::string& archiveId = items[0].archiveId;
  const std::string& resourceId = (*items[0].resourceIds)[0];
  const fs::path file = documents_ / "Import" / archiveId / resourceId;
  ASSERT_GT(fs::file_size(file), 4000u);

  ArchiveStore::TEST_setLargestRecordBytes(1000);
  EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId(archiveId, resourceId));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(logged("larger than one reply can carry"));
  // A smaller record goes out (and goes) as before.
  EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(archiveId, items[0].noteId));

  ArchiveStore::TEST_setLargestRecordBytes(std::nullopt);
  std::shared_ptr<records::QXEvernoteResource> resource =
      parser.unarchiveEvernoteResourceFromArchiveId(archiveId, resourceId);
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->data()->size(), 4000u);
  EXPECT_FALSE(fs::exists(file));
}

// A large record that reads as the host reads it is handed out with its
// file, opened read-only, for the reply to pass as a descriptor: the
// ceiling of an inline reply does not apply to it. One that would have to
// travel inline (restricted reading refuses it) still has that ceiling.
TEST_P(ArchiveStoreTest, ALargeRecordIsHandedOutWithItsFilePastTheInlineCeiling) {
  QXEvernoteNoteParser parser;
  const std::size_t large = host::kSmallestRecordByDescriptorBytes;
  std::vector<ImportItem> items = archive(parser, 2, large);
  ASSERT_EQ(items.size(), 2u);
  ArchiveStore::TEST_setLargestRecordBytes(1000);

  const std::string& resourceId = (*items[0].resourceIds)[0];
  const fs::path file = documents_ / "Import" / items[0].archiveId / resourceId;
  std::shared_ptr<records::QXEvernoteResource> resource =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, resourceId);
  ASSERT_TRUE(resource && resource->data());
  EXPECT_EQ(resource->data()->size(), large);
  const platform::MappedFile* recordFile = records::recordFileOf(resource);
  ASSERT_NE(recordFile, nullptr);
  EXPECT_EQ(::fcntl(recordFile->descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_GT(recordFile->size(), resource->data()->size()) << "the whole file, not the attachment";
  EXPECT_TRUE(recordFile->bytes().data() <= resource->data()->data() &&
              resource->data()->end() <= recordFile->bytes().data() + recordFile->size())
      << "the attachment is read where it lies in the mapping";
  EXPECT_FALSE(fs::exists(file)) << "the fetch removes the file as always";

  // "mime" as a byte string: permissive reading takes the record, restricted
  // reading (the host's) would not, so it could only travel inline.
  const std::string& damagedId = (*items[1].resourceIds)[0];
  const fs::path damaged = documents_ / "Import" / items[1].archiveId / damagedId;
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(damaged, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string mime = "\x64mime\x69image/png";
  auto at = std::search(bytes.begin(), bytes.end(), mime.begin(), mime.end());
  ASSERT_NE(at, bytes.end());
  at[5] = 0x49;  // a byte string of the same 9 bytes
  std::ofstream(damaged, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId(items[1].archiveId, damagedId));
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_TRUE(logged("larger than one reply can carry"));
  ArchiveStore::TEST_setLargestRecordBytes(std::nullopt);
  resource = parser.unarchiveEvernoteResourceFromArchiveId(items[1].archiveId, damagedId);
  ASSERT_TRUE(resource && resource->data());
  EXPECT_EQ(resource->mime(), std::nullopt);
  EXPECT_EQ(records::recordFileOf(resource), nullptr);
}

}  // namespace
}  // namespace scriva::enex
