// Copyright 2026 The Scriva Importer Authors.
#include "enex/note_parser.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64_encode.h"
#include "common/corpus.h"
#include "common/scratch_dir.h"
#include "host/app_utilities.h"
#include "host/logging.h"
#include "host/md5.h"
#include "platform/bookmark.h"
#include "platform/files.h"

namespace scriva::enex {
namespace {

namespace fs = std::filesystem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Building exports

std::string resourceXml(std::string_view bytes, std::string_view mime = "image/png",
                        std::string_view fileName = "") {
  std::string xml = "  <resource>\n    <data encoding=\"base64\">" + scriva::testing::base64EncodeWrapped(bytes) +
                    "</data>\n    <mime>" + std::string(mime) + "</mime>\n";
  if (!fileName.empty()) {
    xml += "    <resource-attributes><file-name>" + std::string(fileName) +
           "</file-name></resource-attributes>\n";
  }
  return xml + "  </resource>\n";
}

std::string noteXml(std::string_view title, std::string_view resources = "") {
  return "<note>\n  <title>" + std::string(title) +
         "</title>\n  <content><![CDATA[<en-note>" + std::string(title) +
         "</en-note>]]></content>\n" + std::string(resources) + "</note>\n";
}

std::string exportXml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
         "<en-export export-date=\"20190405T143000Z\" application=\"Evernote\">\n" +
         std::string(body) + "</en-export>\n";
}

// ---------------------------------------------------------------------------
// Fixture: a private documents folder, captured log entries, files in a
// temporary folder.

class NoteParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "in");
    host::QXAppUtilities::TEST_setDocumentsDirectory(root_ / "docs");
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{200});
  }
  void TearDown() override {
    host::QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::nullopt);
  }

  std::vector<std::uint8_t> bookmarkFor(std::string_view xml, std::string name = "export.enex") {
    fs::path file = root_ / "in" / name;
    std::ofstream(file, std::ios::binary) << xml;
    return platform::bookmarkDataFromPath(file);
  }

  fs::path importFolder() const { return root_ / "docs" / "Import"; }

  std::set<std::string> importDirectories() const {
    std::set<std::string> names;
    if (!fs::exists(importFolder())) return names;
    for (const auto& entry : fs::directory_iterator(importFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::set<std::string> filesOf(const std::string& archiveId) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(importFolder() / archiveId)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(logMutex_);
    return messages_;
  }

  testing::ScratchDir scratch_{"enex-test"};
  fs::path root_;
  std::mutex logMutex_;
  std::vector<std::string> messages_;
  host::ScopedLogCapture capture_{[this](const host::LogEntry& entry) {
    std::lock_guard lock(logMutex_);
    messages_.push_back(entry.function + " " + entry.message);
  }};
};

// ---------------------------------------------------------------------------
// Counting

TEST_F(NoteParserTest, CountsNoteEndTags) {
  struct Case {
    const char* name;
    std::string xml;
    std::uint64_t count;
  };
  const Case kCases[] = {
      {"no notes", exportXml(""), 0},
      {"three notes", exportXml(noteXml("a") + noteXml("b") + noteXml("c")), 3},
      {"letter case does not matter",
       exportXml("<NOTE></NOTE><Note><title>x</title></Note><notes></notes><en-note/>"), 2},
      {"nested notes count too", exportXml("<note><x><note/></x><note></note></note>"), 3},
      {"broken after three notes",
       exportXml(noteXml("a") + noteXml("b") + noteXml("c") + "<note><title>d</tit"), 3},
      {"unreachable external DTD is never fetched",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE en-export SYSTEM "
       "\"http://203.0.113.1/unreachable.dtd\">\n<en-export><note/></en-export>",
       1},
  };
  QXEvernoteNoteParser parser;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmarkFor(c.xml)), c.count);
  }
  EXPECT_THAT(importDirectories(), IsEmpty()) << "counting writes nothing";
}

TEST_F(NoteParserTest, UnresolvableBookmarkCountsZeroAndLogs) {
  QXEvernoteNoteParser parser;
  std::string junk = "not a bookmark";
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(
                std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())),
            0u);
  std::vector<std::uint8_t> missing = platform::bookmarkDataFromPath(root_ / "in" / "gone.enex");
  std::optional<Error> error;
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(missing, &error), IsEmpty());
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(messages().size(), 2u);
  for (const std::string& message : messages()) {
    EXPECT_THAT(message, HasSubstr("-[QXEvernoteNoteParser parseFileAtBookmarkData:shouldCountOnly:] "
                                   "Error retrieving URL from bookmark data: "));
  }
}

// ---------------------------------------------------------------------------
// Archiving

TEST_F(NoteParserTest, ArchivesNotesAndResourcesInDocumentOrder) {
  QXEvernoteNoteParser parser;
  std::string xml = exportXml(noteXml("first", resourceXml("one", "image/png", "a.png") +
                                                   resourceXml("two", "application/pdf")) +
                              noteXml("second"));
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0].noteId && items[0].resourceIds);
  ASSERT_EQ(items[0].resourceIds->size(), 2u);
  ASSERT_TRUE(items[1].noteId);
  EXPECT_FALSE(items[1].resourceIds.has_value());
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId, items[1].archiveId}));
  EXPECT_EQ(filesOf(items[0].archiveId),
            (std::set{*items[0].noteId, (*items[0].resourceIds)[0], (*items[0].resourceIds)[1]}));
  EXPECT_EQ(filesOf(items[1].archiveId), (std::set{*items[1].noteId}));
  for (const std::string& id : {items[0].archiveId, *items[0].noteId, *items[1].noteId}) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, [&] {
      std::string upper = id;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return upper;
    }());
  }

  std::shared_ptr<QXEvernoteResource> one =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[0]);
  std::shared_ptr<QXEvernoteResource> two =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[1]);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->data(), (std::vector<std::uint8_t>{'o', 'n', 'e'}));
  EXPECT_EQ(one->md5Hash(), host::md5(*one->data()));
  EXPECT_EQ(one->mime(), "image/png");
  EXPECT_EQ(one->fileName(), "a.png");
  EXPECT_EQ(two->mime(), "application/pdf");
  EXPECT_FALSE(two->fileName().has_value());
  EXPECT_FALSE(one->isAttachment());
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(NoteParserTest, NoteKeepsItsContentExactlyAndParsesDates) {
  std::string content =
      "\n    <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
      "<en-note><div>Fish &amp; chips</div></en-note>\n  ";
  std::string xml = exportXml(
      "<note><TITLE>Shopping</TITLE>\n<content>\n    <![CDATA[" + content.substr(5) +
      "]]>\n  </content>\n<created>20190405T143000Z</created>"
      "<updated>2019-04-05</updated></note>\n");
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  std::shared_ptr<QXEvernoteNote> note =
      parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title(), "Shopping");
  EXPECT_EQ(note->content(), "\n    " + content.substr(5) + "\n  ");
  ASSERT_TRUE(note->created().has_value());
  EXPECT_EQ(note->created()->secondsSince1970, 1554474600);
  EXPECT_FALSE(note->updated().has_value()) << "a date in another layout is absent";
  EXPECT_FALSE(note->resources().has_value());
  EXPECT_FALSE(items[0].resourceIds.has_value());
}

TEST_F(NoteParserTest, ResourceFieldsFollowTheirText) {
  std::string xml = exportXml(
      "<note><title>t</title><resource>"
      "<data>aGVsbG8=</data><mime>image/jpeg</mime><width>640.7</width>"
      "<height> -480px</height><duration>0.1</duration>"
      "<recognition>ignored</recognition>"
      "<resource-attributes><file-name>a &amp; b.jpg</file-name></resource-attributes>"
      "</resource><resource><width>wide</width><duration>12.5e1s</duration></resource>"
      "<file-name>after the resource</file-name></note>");
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].resourceIds->size(), 2u);
  auto first = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                             (*items[0].resourceIds)[0]);
  auto second = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                              (*items[0].resourceIds)[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->mime(), "image/jpeg");
  EXPECT_EQ(first->imageWidth(), 640.0);
  EXPECT_EQ(first->imageHeight(), -480.0);
  EXPECT_EQ(first->duration(), 0.10000000149011612) << "stored at 32 bits";
  EXPECT_EQ(first->fileName(), "a & b.jpg");
  EXPECT_EQ(first->md5Hash(), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(second->imageWidth(), 0.0);
  EXPECT_EQ(second->duration(), 125.0);
  EXPECT_FALSE(second->data().has_value());
  EXPECT_FALSE(second->fileName().has_value());
}

TEST_F(NoteParserTest, UndecodableDataKeepsResourceWithoutData) {
  std::string xml = exportXml(
      "<note><title>t</title><resource><data>abc</data><mime>image/png</mime></resource>"
      "<resource><data>\n  QQ==\n  QQ==\n</data></resource></note>");
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].resourceIds->size(), 2u);
  for (const std::string& id : *items[0].resourceIds) {
    auto resource = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, id);
    ASSERT_TRUE(resource);
    EXPECT_FALSE(resource->data().has_value());
    EXPECT_FALSE(resource->md5Hash().has_value());
  }
  EXPECT_THAT(messages(),
              ElementsAre(HasSubstr("Couldn't decode data."), HasSubstr("Couldn't decode data.")));
}

TEST_F(NoteParserTest, AttachmentLimitDropsTheWholeNote) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{1});
  const std::string exact(1 << 20, 'x');
  const std::string over((1 << 20) + 1, 'y');
  std::string xml = exportXml(noteXml("fits", resourceXml(exact)) +
                              noteXml("dropped", resourceXml("early") + resourceXml(over) +
                                                     resourceXml("late")) +
                              noteXml("after"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].resourceIds->size(), 1u);
  auto fits = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                            (*items[0].resourceIds)[0]);
  ASSERT_TRUE(fits && fits->data());
  EXPECT_EQ(fits->data()->size(), exact.size());
  auto after = parser.unarchiveEvernoteNoteFromArchiveId(items[1].archiveId, items[1].noteId);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title(), "after");
  // The dropped note's directory went with the resource written before the
  // limit tripped.
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId, items[1].archiveId}));
  EXPECT_THAT(messages(), ElementsAre(HasSubstr(
                              "Attachment size (1 MB) is greater then our max (1 MB)")));
}

TEST_F(NoteParserTest, LimitOfZeroLetsOnlyEmptyDataThrough) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  std::string xml = exportXml(noteXml("empty data", "<resource><data></data></resource>") +
                              noteXml("one byte", resourceXml("z")));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  auto resource = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                                (*items[0].resourceIds)[0]);
  ASSERT_TRUE(resource && resource->data());
  EXPECT_TRUE(resource->data()->empty());
  EXPECT_EQ(resource->md5Hash(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(NoteParserTest, OversizedAttachmentOutsideANoteDropsNothingElse) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  std::string xml = exportXml(resourceXml("stray bytes") + noteXml("kept") + noteXml("kept too"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error).size(), 2u);
}

TEST_F(NoteParserTest, ResourceOutsideANoteIsLoggedAsAFailedWrite) {
  std::string xml = exportXml(resourceXml("stray") + noteXml("kept"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].resourceIds.has_value());
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId}));
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("-[QXEvernoteNoteParser archiveEvernoteResource:] "
                                                "Couldn't archive evernote resource for import: ")));
}

TEST_F(NoteParserTest, ParseErrorKeepsFinishedNotesAndReturnsTheError) {
  std::string xml = exportXml(noteXml("a") + noteXml("b") + "<note><title>c</title>" +
                              resourceXml("partial") + "<content></conten>");
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kXmlParserErrorDomain);
  // The third note's directory, with its resource file, stays.
  std::set<std::string> directories = importDirectories();
  ASSERT_EQ(directories.size(), 3u);
  directories.erase(items[0].archiveId);
  directories.erase(items[1].archiveId);
  EXPECT_EQ(filesOf(*directories.begin()).size(), 1u);
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("Error occurred during parsing: ")));

  // The next run starts from an empty list and counts afresh.
  std::optional<Error> second;
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(noteXml("d")), "2.enex"),
                                                &second)
                .size(),
            1u);
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmarkFor(xml, "3.enex")), 2u);
}

// A `data` element outside any resource is not read. A resource that has
// ended, whether in a dropped note or in a run stopped by an error, must not
// take it in: over the limit it would drop the note around it.
TEST_F(NoteParserTest, AnEndedResourceTakesNoLaterData) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  const std::string stray = "<note><title>kept</title><data>QQ==</data></note>";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;

  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(noteXml("dropped", resourceXml("x")) + stray), "dropped.enex"), &error);
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId)->title(),
            "kept");

  parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml("<note><title>a</title><resource><mime>x</mime>"), "broken.enex"),
      &error);
  ASSERT_TRUE(error.has_value());
  std::optional<Error> second;
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(stray), "next.enex"), &second)
                .size(),
            1u);
  EXPECT_FALSE(second.has_value());
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("Attachment size (1 byte"),
                                      HasSubstr("Error occurred during parsing: ")));
}

TEST_F(NoteParserTest, UnreadableFileReleasesTheCallerWithAnError) {
  QXEvernoteNoteParser parser;
  std::vector<std::uint8_t> bookmark = bookmarkFor(exportXml(noteXml("a")));
  parser.TEST_setFileOverride(root_ / "in" / "vanished.enex");
  std::optional<Error> error;
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(bookmark, &error), IsEmpty());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmark), 0u);
}

TEST_F(NoteParserTest, EventsAreAppliedWhileTheExportIsStillBeingRead) {
  // The export arrives through a pipe; the first note must be on disk
  // before the writer sends the rest. A reader that held every event until
  // the end of the document would never show it.
  fs::path fifo = root_ / "in" / "pipe.enex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QXEvernoteNoteParser parser;
  std::vector<std::uint8_t> bookmark = bookmarkFor(exportXml(""));
  parser.TEST_setFileOverride(fifo);
  parser.TEST_setReadBlockSize(64);
  std::optional<Error> error;
  auto items = std::async(std::launch::async,
                          [&] { return parser.archiveItemsFromBookmarkData(bookmark, &error); });
  {
    std::ofstream pipe(fifo, std::ios::binary);
    pipe << "<en-export>" << noteXml("first") << std::flush;
    bool sawNoteFile = false;
    for (int i = 0; i < 500 && !sawNoteFile; ++i) {
      for (const std::string& directory : importDirectories()) {
        sawNoteFile = sawNoteFile || !filesOf(directory).empty();
      }
      if (!sawNoteFile) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(sawNoteFile);
    pipe << noteXml("second") << "</en-export>";
  }
  EXPECT_EQ(items.get().size(), 2u);
  EXPECT_FALSE(error.has_value());
}

TEST_F(NoteParserTest, SmallReadBlocksGiveTheSameRecords) {
  std::string xml = exportXml(
      noteXml("Caf\xC3\xA9 &amp; more", resourceXml(std::string(3000, '\x01'), "image/png",
                                                      "n\xC3\xA4me.png")) +
      "<note><title>plain</title><content><![CDATA[ a ]]>\n<![CDATA[b]]></content>"
      "<created>20200101T000000Z</created></note>");
  auto archiveWithBlocks = [&](std::size_t block) {
    QXEvernoteNoteParser parser;
    parser.TEST_setReadBlockSize(block);
    std::optional<Error> error;
    std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
        bookmarkFor(xml, "blocks" + std::to_string(block) + ".enex"), &error);
    EXPECT_FALSE(error.has_value());
    std::vector<QXEvernoteNote> notes;
    std::vector<QXEvernoteResource> resources;
    for (const ImportItem& item : items) {
      notes.push_back(*parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId));
      for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
        resources.push_back(*parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id));
      }
      parser.cleanupArchiveId(item.archiveId);
    }
    return std::pair(notes, resources);
  };
  auto whole = archiveWithBlocks(0);
  ASSERT_EQ(whole.first.size(), 2u);
  ASSERT_EQ(whole.second.size(), 1u);
  EXPECT_EQ(whole.first[0].title(), "Caf\xC3\xA9 & more");
  EXPECT_EQ(whole.first[1].content(), " a \nb");
  for (std::size_t block : {1u, 2u, 7u}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(archiveWithBlocks(block), whole);
  }
}

// ---------------------------------------------------------------------------
// Fetch and cleanup

TEST_F(NoteParserTest, FetchDeletesWhatItReadAndCleanupRemovesTheRest) {
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(noteXml("a", resourceXml("r")) + noteXml("b", resourceXml("s")))),
      &error);
  ASSERT_EQ(items.size(), 2u);
  const ImportItem& a = items[0];
  const ImportItem& b = items[1];

  EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(a.archiveId, a.noteId));
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(a.archiveId, a.noteId)) << "fetched twice";
  // A resource id handed to the note fetch reads an empty note and removes
  // the file.
  std::shared_ptr<QXEvernoteNote> wrongKind =
      parser.unarchiveEvernoteNoteFromArchiveId(a.archiveId, (*a.resourceIds)[0]);
  ASSERT_TRUE(wrongKind);
  EXPECT_EQ(*wrongKind, QXEvernoteNote());
  EXPECT_THAT(filesOf(a.archiveId), IsEmpty()) << "the emptied directory stays until cleanup";

  parser.cleanupArchiveId(a.archiveId);
  parser.cleanupArchiveId(a.archiveId);
  parser.cleanupArchiveId(b.archiveId);
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(b.archiveId, b.noteId));
  EXPECT_THAT(importDirectories(), IsEmpty());
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(NoteParserTest, HostileIdsTouchNothing) {
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items =
      parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(noteXml("a"))), &error);
  ASSERT_EQ(items.size(), 1u);
  // A file beside the Import folder that "../" would reach.
  std::ofstream(root_ / "docs" / "precious") << "keep";
  const std::string note = *items[0].noteId;
  const std::optional<std::string> kIds[] = {std::nullopt, "", ".", "..", "a/b", "../x",
                                             "../docs", std::string("a\0b", 3),
                                             std::string(256, 'A')};
  for (const auto& id : kIds) {
    SCOPED_TRACE(id.value_or("(absent)"));
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(id, note));
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, id));
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId("..", "precious"));
    parser.cleanupArchiveId(id);
  }
  EXPECT_TRUE(fs::exists(root_ / "docs" / "precious"));
  EXPECT_TRUE(fs::exists(importFolder() / items[0].archiveId / note));
}

TEST_F(NoteParserTest, TwoReadersArchivingAtOnceDoNotMix) {
  std::string left, right;
  for (int i = 0; i < 40; ++i) {
    left += noteXml("left " + std::to_string(i), resourceXml("L" + std::to_string(i)));
    right += noteXml("right " + std::to_string(i));
  }
  std::vector<std::uint8_t> leftBookmark = bookmarkFor(exportXml(left), "left.enex");
  std::vector<std::uint8_t> rightBookmark = bookmarkFor(exportXml(right), "right.enex");
  QXEvernoteNoteParser leftParser, rightParser;
  std::optional<Error> leftError, rightError;
  auto leftItems = std::async(std::launch::async, [&] {
    return leftParser.archiveItemsFromBookmarkData(leftBookmark, &leftError);
  });
  std::vector<ImportItem> rightItems =
      rightParser.archiveItemsFromBookmarkData(rightBookmark, &rightError);
  std::vector<ImportItem> leftResult = leftItems.get();
  ASSERT_EQ(leftResult.size(), 40u);
  ASSERT_EQ(rightItems.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    auto l = leftParser.unarchiveEvernoteNoteFromArchiveId(leftResult[i].archiveId,
                                                           leftResult[i].noteId);
    auto r = rightParser.unarchiveEvernoteNoteFromArchiveId(rightItems[i].archiveId,
                                                            rightItems[i].noteId);
    ASSERT_TRUE(l && r);
    EXPECT_EQ(l->title(), "left " + std::to_string(i));
    EXPECT_EQ(r->title(), "right " + std::to_string(i));
    EXPECT_EQ(leftResult[i].resourceIds->size(), 1u);
    EXPECT_FALSE(rightItems[i].resourceIds.has_value());
  }
}

}  // namespace
}  // namespace scriva::enex

namespace scriva::enex {
namespace {

// Every real-world export of the shared corpus imports whole: as many notes
// archived as counted, and every record fetchable. A file that is not
// well-formed XML stops at its error, reported, and only the note
// open there keeps its directory.
TEST_F(NoteParserTest, ImportsEveryExportOfTheCorpusWithoutLosingANote) {
  SCRIVA_CORPUS_OR_SKIP(corpus);
  QXEvernoteNoteParser parser;
  int files = 0;
  std::size_t filesWithErrors = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".enex") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    std::vector<std::uint8_t> bookmark = platform::bookmarkDataFromPath(entry.path());
    std::uint64_t count = parser.countEvernoteNotesFromBookmarkData(bookmark);
    std::optional<Error> error;
    std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmark, &error);
    EXPECT_EQ(items.size(), count) << (error ? error->fullDescription() : "");
    if (error) ++filesWithErrors;
    for (const ImportItem& item : items) {
      EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId));
      for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
        auto resource = parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id);
        ASSERT_TRUE(resource);
        if (resource->data()) {
          EXPECT_EQ(resource->md5Hash(), host::md5(*resource->data()));
        }
      }
      parser.cleanupArchiveId(item.archiveId);
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_LE(importDirectories().size(), filesWithErrors);
}

}  // namespace
}  // namespace scriva::enex
