// Copyright 2026 The Scriva Importer Authors.
#include "enex/note_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/base64_encode.h"
#include "common/corpus.h"
#include "common/scratch_dir.h"
#include "host/app_utilities.h"
#include "host/logging.h"
#include "host/md5.h"
#include "platform/bookmark.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "records/recovery_report.h"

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
  // Builds one resource block whose data element holds the wrapped base64 text of `bytes`. A mime
  // element is always written, so a resource without mime has to be written by hand, as several
  // tests do.
  std::string xml = "  <resource>\n    <data encoding=\"base64\">" +
                    scriva::testing::base64EncodeWrapped(bytes) + "</data>\n    <mime>" +
                    std::string(mime) + "</mime>\n";
  // An empty file name leaves the resource-attributes block out entirely, so the fetched resource
  // has neither a file name nor attributes, rather than empty ones.
  if (!fileName.empty()) {
    xml += "    <resource-attributes><file-name>" + std::string(fileName) +
           "</file-name></resource-attributes>\n";
  }
  return xml + "  </resource>\n";
}

// The title is repeated as the ENML body inside CDATA, so a fetched note's content tells notes
// apart too. `resources` is pasted after content unchanged, which lets a caller put any raw XML
// there, nested notes included.
std::string noteXml(std::string_view title, std::string_view resources = "") {
  return "<note>\n  <title>" + std::string(title) + "</title>\n  <content><![CDATA[<en-note>" +
         std::string(title) + "</en-note>]]></content>\n" + std::string(resources) + "</note>\n";
}

// Wraps `body` in the XML declaration, a DOCTYPE naming an external DTD and the en-export root.
// Every archive run here therefore meets an external DTD that it must not fetch.
std::string exportXml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
         "<en-export export-date=\"20190405T143000Z\" application=\"Evernote\">\n" +
         std::string(body) + "</en-export>\n";
}

// Lowers this process's file-size limit while it lives, with SIGXFSZ
// ignored, so that a write past the limit fails with EFBIG as a write to a
// full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ is ignored before the limit drops because its default action ends the whole process.
    // With it ignored, a write past the limit returns EFBIG to the store instead of killing the
    // test binary.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered and the hard limit keeps its saved value, so the destructor
    // can raise the soft limit back without any privilege.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Copying is deleted so the saved limit and handler are restored exactly once, by the one object
  // that lowered them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The limit is restored before the handler. A write made between the two steps therefore cannot
  // raise SIGXFSZ while its default action is back in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }

 private:
  // Filled by getrlimit in the constructor, then put back whole in the destructor.
  rlimit saved_{};
  // Whatever std::signal returned for SIGXFSZ in the constructor, reinstated by the destructor.
  void (*savedHandler_)(int) = SIG_DFL;
};

// ---------------------------------------------------------------------------
// Fixture: a private documents folder, captured log entries, files in a
// temporary folder.

class NoteParserTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder as root_. The documents folder is set to root_/docs but
  // not created, so the store creates the Import and ImportJournal folders itself on first use.
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "in");
    host::QXAppUtilities::TEST_setDocumentsDirectory(root_ / "docs");
    // A 200 MB ceiling keeps ordinary attachments under the limit unless a test sets its own.
    // TearDown clears both overrides so the next test starts from the defaults.
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{200});
  }
  void TearDown() override {
    host::QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::nullopt);
  }

  // The bookmark refers to root_/in/`name`, so a later export written under the same name replaces
  // what an earlier bookmark leads to. Tests that keep several bookmarks alive therefore pass
  // distinct names.
  std::vector<std::uint8_t> bookmarkFor(std::string_view xml, std::string name = "export.enex") {
    fs::path file = root_ / "in" / name;
    std::ofstream(file, std::ios::binary) << xml;
    return platform::bookmarkDataFromPath(file);
  }

  // One export per case: `note` inside the export's root. Its first note's
  // record and attachments go to `check`.
  using Check = std::function<void(const QXEvernoteNote&, const std::vector<QXEvernoteResource>&)>;
  // `name` is both the trace label and the export's file name. `note` is the XML placed inside
  // en-export. `check` receives the first note's record and its attachments in the order of the
  // item's resource ids.
  struct Case {
    const char* name;
    std::string note;
    Check check;
  };
  // One parser serves every case. For each case it archives the export, fetches the first item's
  // note and every attachment, runs the check, then cleans up all items so the next case starts
  // with an empty Import folder.
  void checkFirstNotes(std::span<const Case> cases) {
    QXEvernoteNoteParser parser;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::optional<Error> error;
      std::vector<ImportItem> items =
          parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(c.note), c.name), &error);
      // A run error marks the case as failed but does not stop it; only a missing first item ends
      // the case early.
      EXPECT_FALSE(error.has_value());
      ASSERT_GE(items.size(), 1u);
      std::shared_ptr<QXEvernoteNote> note =
          parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
      ASSERT_TRUE(note);
      std::vector<QXEvernoteResource> resources;
      // An item without attachments has no resource id list at all, so value_or supplies an empty
      // one instead of dereferencing an absent optional.
      for (const std::string& id : items[0].resourceIds.value_or(std::vector<std::string>())) {
        // Each fetch also removes the record's file, so every attachment is read exactly once
        // here, before cleanup.
        resources.push_back(*parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, id));
      }
      c.check(*note, resources);
      // Cleanup covers every item, not only the first one checked, so later notes of the export
      // leave no directory for the next case.
      for (const ImportItem& item : items) parser.cleanupArchiveId(item.archiveId);
    }
  }

  // Fetches every record of `items` in order, then cleans their directories up.
  static std::pair<std::vector<QXEvernoteNote>, std::vector<QXEvernoteResource>> fetchAll(
      QXEvernoteNoteParser& parser, const std::vector<ImportItem>& items) {
    // Notes are collected in item order, and resources within an item in id order, so two runs of
    // the same export can be compared element by element. Each item's directory is cleaned up
    // right after its records are read, so nothing is left on disk.
    std::vector<QXEvernoteNote> notes;
    std::vector<QXEvernoteResource> resources;
    for (const ImportItem& item : items) {
      notes.push_back(*parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId));
      for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
        resources.push_back(*parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id));
      }
      parser.cleanupArchiveId(item.archiveId);
    }
    return {std::move(notes), std::move(resources)};
  }

  // The two folders the store keeps beneath the documents folder: one directory per item under
  // Import, and one journal per archive run under ImportJournal.
  fs::path importFolder() const { return root_ / "docs" / "Import"; }
  fs::path journalFolder() const { return root_ / "docs" / "ImportJournal"; }

  // The journals of archive runs, by file name.
  std::set<std::string> journals() const {
    std::set<std::string> names;
    // Before any run has created the folder, this returns an empty set instead of letting
    // directory_iterator throw on a missing path. importDirectories below does the same.
    if (!fs::exists(journalFolder())) return names;
    for (const auto& entry : fs::directory_iterator(journalFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The archive ids of `items`. When this equals importDirectories(), a run has left no directory
  // beyond those of its items.
  std::set<std::string> itemDirectories(const std::vector<ImportItem>& items) const {
    std::set<std::string> names;
    for (const ImportItem& item : items) names.insert(item.archiveId);
    return names;
  }

  std::set<std::string> importDirectories() const {
    std::set<std::string> names;
    if (!fs::exists(importFolder())) return names;
    for (const auto& entry : fs::directory_iterator(importFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Starts an archive run that reads its export from the pipe `fifo` (made
  // here) in small blocks, so a test can look at the store while the run is
  // under way; the test writes the export into the pipe.
  std::future<std::vector<ImportItem>> archiveFromPipe(QXEvernoteNoteParser& parser,
                                                       const fs::path& fifo,
                                                       std::optional<Error>& error) {
    // The pipe must exist before the run opens it. Opening a FIFO for reading then blocks the
    // run's thread until the test opens the write end.
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The override makes the run read the pipe in place of the file its bookmark leads to. The
    // bookmark is of an empty export only so that it resolves.
    parser.TEST_setFileOverride(fifo);
    // With 64-byte blocks the run acts on each part the test writes, instead of waiting for a
    // large buffer to fill before it parses anything.
    parser.TEST_setReadBlockSize(64);
    // The lambda holds `parser` and `error` by reference, so both must outlive the future's get().
    // The bookmark is built here, on the calling thread, and held by value.
    return std::async(std::launch::async, [&parser, &error, bookmark = bookmarkFor(exportXml(""))] {
      return parser.archiveItemsFromBookmarkData(bookmark, &error);
    });
  }

  // The first import directory that holds at least `count` files, waited
  // for up to five seconds; empty when none does by then.
  std::string awaitDirectoryWithFiles(std::size_t count) const {
    // 500 attempts 10 ms apart give the five seconds of the comment above. Directories are visited
    // in sorted name order, so if several qualify, the lexically first wins.
    for (int i = 0; i < 500; ++i) {
      for (const std::string& directory : importDirectories()) {
        if (filesOf(directory).size() >= count) return directory;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // directory_iterator throws for a missing directory, so callers pass only ids that are already
  // on disk.
  std::set<std::string> filesOf(const std::string& archiveId) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(importFolder() / archiveId)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Returns a copy made under the lock, because the capture callback can run on an archive run's
  // thread while the test reads.
  std::vector<std::string> messages() {
    std::lock_guard lock(logMutex_);
    return messages_;
  }

  // The scratch folder lives as long as the fixture and is removed with it; SetUp takes root_ from
  // it.
  testing::ScratchDir scratch_{"enex-test"};
  fs::path root_;
  std::mutex logMutex_;
  std::vector<std::string> messages_;
  // Each entry is stored as its function name, a space and its message, which is why expected
  // lines begin with the bracketed method name. Members are built in declaration order, so
  // capture_ exists only after the mutex and vector it writes to, and is destroyed before them.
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
  // Counting matches note end tags in any letter case and nothing else. In the letter-case export,
  // </NOTE> and </Note> give 2, while notes and the self-closed en-note add none. A self-closed
  // <note/> counts as an end, so the nested export gives 3. A broken export counts the notes that
  // ended before the break.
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
  // A single parser counts every case, so the result of one export does not depend on the ones
  // counted before it.
  QXEvernoteNoteParser parser;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmarkFor(c.xml)), c.count);
  }
  // Counting leaves the Import folder uncreated or empty.
  EXPECT_THAT(importDirectories(), IsEmpty()) << "counting writes nothing";
}

// An unresolvable bookmark is logged and read as an export with nothing in it: counting gives
// zero, and archiving gives no items and no error. Compare
// UnreadableFileReleasesTheCallerWithAnError, where the bookmark resolves and the error is set.
TEST_F(NoteParserTest, UnresolvableBookmarkCountsZeroAndLogs) {
  QXEvernoteNoteParser parser;
  std::string junk = "not a bookmark";
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(
                std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())),
            0u);
  // Made for a path where no file was ever written, so resolving it fails when the run tries.
  std::vector<std::uint8_t> missing = platform::bookmarkDataFromPath(root_ / "in" / "gone.enex");
  std::optional<Error> error;
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(missing, &error), IsEmpty());
  EXPECT_FALSE(error.has_value());
  // The two failures log the same line under parseFileAtBookmarkData:shouldCountOnly:, one for the
  // count and one for the archive run.
  ASSERT_EQ(messages().size(), 2u);
  for (const std::string& message : messages()) {
    EXPECT_THAT(message,
                HasSubstr("-[QXEvernoteNoteParser parseFileAtBookmarkData:shouldCountOnly:] "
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
  // Each note becomes one item whose directory holds the note record and one file per attachment.
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0].noteId && items[0].resourceIds);
  ASSERT_EQ(items[0].resourceIds->size(), 2u);
  ASSERT_TRUE(items[1].noteId);
  // The second note has no resource, so its item has no resource id list, not an empty list.
  EXPECT_FALSE(items[1].resourceIds.has_value());
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId, items[1].archiveId}));
  EXPECT_EQ(filesOf(items[0].archiveId),
            (std::set{*items[0].noteId, (*items[0].resourceIds)[0], (*items[0].resourceIds)[1]}));
  EXPECT_EQ(filesOf(items[1].archiveId), (std::set{*items[1].noteId}));
  // Archive ids and record ids are 36 upper-case characters in the layout of a UUID string. The
  // lambda upper-cases a copy for the comparison.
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
  // data holds the decoded bytes, and md5Hash is host::md5 of exactly those bytes. mime and the
  // file name come from the resource's own elements.
  EXPECT_EQ(one->data(), (std::vector<std::uint8_t>{'o', 'n', 'e'}));
  EXPECT_EQ(one->md5Hash(), host::md5(*one->data()));
  EXPECT_EQ(one->mime(), "image/png");
  EXPECT_EQ(one->fileName(), "a.png");
  EXPECT_EQ(two->mime(), "application/pdf");
  EXPECT_FALSE(two->fileName().has_value());
  // A resource with no attachment attribute is not an attachment.
  EXPECT_FALSE(one->isAttachment());
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(NoteParserTest, NoteKeepsItsContentExactlyAndParsesDates) {
  std::string content =
      "\n    <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
      "<en-note><div>Fish &amp; chips</div></en-note>\n  ";
  // content.substr(5) drops the leading newline and four spaces of `content`. The XML puts them
  // back outside the CDATA section and adds a newline and two spaces after it. TITLE is upper case
  // to show element names match in any case.
  std::string xml =
      exportXml("<note><TITLE>Shopping</TITLE>\n<content>\n    <![CDATA[" + content.substr(5) +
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
  // Content is all the text of the element as written: the whitespace around the CDATA section
  // plus its inside unchanged. The XML declaration and the &amp; inside CDATA therefore stay
  // literal text.
  EXPECT_EQ(note->content(), "\n    " + content.substr(5) + "\n  ");
  ASSERT_TRUE(note->created().has_value());
  // The compact form with a Z suffix reads as seconds since 1970. The dashed form in `updated`
  // does not parse, so that date is absent rather than guessed.
  EXPECT_EQ(note->created()->secondsSince1970, 1554474600);
  EXPECT_FALSE(note->updated().has_value()) << "a date in another layout is absent";
  // A note without resources has its resource list absent, on the record and on the item alike.
  EXPECT_FALSE(note->resources().has_value());
  EXPECT_FALSE(items[0].resourceIds.has_value());
}

TEST_F(NoteParserTest, ResourceFieldsFollowTheirText) {
  // Width and height keep only the whole-number part of their text: 640.7 gives 640, and " -480px"
  // gives -480 after the leading space is skipped. "wide" gives 0. Duration takes a leading
  // decimal, so "12.5e1s" gives 125. recognition is skipped. The file-name after the resource,
  // outside any resource-attributes, sets no file name.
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
  auto first =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[0]);
  auto second =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->mime(), "image/jpeg");
  EXPECT_EQ(first->imageWidth(), 640.0);
  EXPECT_EQ(first->imageHeight(), -480.0);
  // Duration is kept as a 32-bit float, and 0.1 rounded to float and widened back to double gives
  // the value shown.
  EXPECT_EQ(first->duration(), 0.10000000149011612) << "stored at 32 bits";
  EXPECT_EQ(first->fileName(), "a & b.jpg");
  // The hash covers the bytes left after base64 decoding, not the text of the data element.
  EXPECT_EQ(first->md5Hash(), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(second->imageWidth(), 0.0);
  EXPECT_EQ(second->duration(), 125.0);
  // The second resource has no data element, so its data stays absent rather than empty.
  EXPECT_FALSE(second->data().has_value());
  EXPECT_FALSE(second->fileName().has_value());
}

// The text an element leaves in the record, where the rules are easy to
// get wrong: the last element of a kind decides, markup inside `content`
// ends the text that is kept, and what is not there stays absent.
TEST_F(NoteParserTest, EachFieldTakesTheTextItsRulesGive) {
  // Content stops at its first child element, so "pre" is kept and "in" and "post" are not; tags
  // and attributes, tested below, keep all inner text instead. A later created element that fails
  // to parse clears the earlier date instead of leaving it in place.
  const Case kCases[] = {
      {"markup directly inside content keeps the text before it",
       "<note><title>t</title><content>pre<b>in</b>post</content></note>",
       [](const QXEvernoteNote& note, auto&) { EXPECT_EQ(note.content(), "pre"); }},
      {"a note without content has none",
       "<note><title>t</title><created>20190405T143000Z</created></note>",
       [](const QXEvernoteNote& note, auto&) {
         EXPECT_FALSE(note.content().has_value());
         EXPECT_TRUE(note.created().has_value());
       }},
      {"a second created that does not parse clears the date",
       "<note><created>20190405T143000Z</created><created>soon</created>"
       "<updated>20190405T143000Z</updated></note>",
       [](const QXEvernoteNote& note, auto&) {
         EXPECT_FALSE(note.created().has_value());
         EXPECT_TRUE(note.updated().has_value());
       }},
      {"a second title wins", "<note><title>one</title><title>two</title></note>",
       [](const QXEvernoteNote& note, auto&) { EXPECT_EQ(note.title(), "two"); }},
      {"a second mime wins",
       "<note><resource><mime>image/png</mime><mime>image/gif</mime></resource></note>",
       [](auto&, const std::vector<QXEvernoteResource>& resources) {
         ASSERT_EQ(resources.size(), 1u);
         EXPECT_EQ(resources[0].mime(), "image/gif");
       }},
  };
  checkFirstNotes(kCases);
}

// Tags and attributes: only the direct children of their note and blocks
// count, text is kept as written (markup inside dropped, the text in it
// kept), names are lower-cased, and a record without any has them absent.
TEST_F(NoteParserTest, TagsAndAttributesKeepWhatTheExportWrote) {
  using records::Attributes;
  const Case kCases[] = {
      {"tags in document order, repeats and an empty one kept",
       "<note><title>t</title><tag>work</tag><TAG>Home</TAG><tag>work</tag><tag/>"
       "<tag> spaced &amp; more </tag></note>",
       [](const QXEvernoteNote& note, auto&) {
         // Tags keep document order, the repeated "work", the empty self-closed tag and their
         // surrounding spaces; only the entity is decoded.
         EXPECT_EQ(note.tags(),
                   (std::vector<std::string>{"work", "Home", "work", "", " spaced & more "}));
         EXPECT_FALSE(note.attributes().has_value());
       }},
      {"no tags and no attributes leave both absent",
       "<note><title>t</title><note-attributes/><resource><resource-attributes>"
       "</resource-attributes></resource></note>",
       [](const QXEvernoteNote& note, const std::vector<QXEvernoteResource>& resources) {
         // An empty note-attributes element and a resource-attributes element holding only
         // whitespace give no empty maps: both stay absent.
         EXPECT_FALSE(note.tags().has_value());
         EXPECT_FALSE(note.attributes().has_value());
         ASSERT_EQ(resources.size(), 1u);
         EXPECT_FALSE(resources[0].attributes().has_value());
       }},
      {"note attributes as text, names lower-cased, the last of a name kept",
       "<note><note-attributes><Author>Ann</Author><source-url>https://a.example/?q=1&amp;r=2"
       "</source-url><latitude>47.376900000000001</latitude>"
       "<reminder-time>20190405T143000Z</reminder-time><author>Bob</author></note-attributes>"
       "<note-attributes><place-name> Z\u00fcrich </place-name><author>Cy</author>"
       "</note-attributes></note>",
       [](const QXEvernoteNote& note, auto&) {
         // Names are lower-cased, so Author and author share one key, and a later element of a
         // name replaces the earlier text, even across separate note-attributes blocks; that is
         // why author ends as Cy. Values stay text: latitude and reminder-time are not parsed, and
         // the place name keeps its spaces.
         EXPECT_EQ(note.attributes(), (Attributes{{"author", "Cy"},
                                                  {"latitude", "47.376900000000001"},
                                                  {"place-name", " Z\u00fcrich "},
                                                  {"reminder-time", "20190405T143000Z"},
                                                  {"source-url", "https://a.example/?q=1&r=2"}}));
         EXPECT_EQ(note.attribute("author"), "Cy");
         EXPECT_FALSE(note.attribute("subject-date").has_value());
         EXPECT_FALSE(note.tags().has_value());
       }},
      {"application data by key, the key's letter case kept",
       "<note><note-attributes><application-data key=\"Ref\">1</application-data>"
       "<Application-Data key=\"other\">2</Application-Data>"
       "<application-data>no key</application-data></note-attributes></note>",
       [](const QXEvernoteNote& note, auto&) {
         // An application-data element with a key attribute is stored as application-data:key,
         // keeping the key's letter case, while one without a key goes under plain
         // application-data. The element name itself matches in any case.
         EXPECT_EQ(note.attributes(), (Attributes{{"application-data", "no key"},
                                                  {"application-data:Ref", "1"},
                                                  {"application-data:other", "2"}}));
       }},
      {"markup inside an attribute or a tag keeps all of its text",
       "<note><tag>a<b>b</b>c</tag><note-attributes><author>Ann <b>Lee</b>!</author>"
       "<source><i/></source></note-attributes></note>",
       [](const QXEvernoteNote& note, auto&) {
         // Markup inside is dropped but its text is kept, so a<b>b</b>c gives abc. An attribute
         // holding only an empty element is present, with empty text.
         EXPECT_EQ(note.tags(), (std::vector<std::string>{"abc"}));
         EXPECT_EQ(note.attributes(), (Attributes{{"author", "Ann Lee!"}, {"source", ""}}));
       }},
      {"tags and blocks count only as direct children",
       "<note><content>x<tag>in content</tag><note-attributes><author>c</author>"
       "</note-attributes></content><other><tag>nested</tag></other>"
       "<note-attributes><tag>an attribute</tag></note-attributes>"
       "<resource><note-attributes><author>r</author></note-attributes></resource></note>"
       "<tag>outside</tag><note-attributes><author>o</author></note-attributes>"
       "<note><title>second</title></note>",
       [](const QXEvernoteNote& note, auto&) {
         // Only direct children of the note count. Tags inside content or another element,
         // note-attributes inside content or a resource, and anything after the note ends add
         // nothing. A tag inside note-attributes is read as an attribute named tag.
         EXPECT_FALSE(note.tags().has_value());
         EXPECT_EQ(note.attributes(), (Attributes{{"tag", "an attribute"}}));
       }},
      {"resource attributes, file-name also as the file name",
       "<note><resource><data>aGk=</data><resource-attributes><file-name>a.png</file-name>"
       "<source-url>file:///x</source-url><attachment>true</attachment>"
       "<application-data key=\"k\">v</application-data></resource-attributes>"
       "<tag>not a note tag</tag></resource><resource><mime>image/gif</mime></resource></note>",
       [](const QXEvernoteNote& note, const std::vector<QXEvernoteResource>& resources) {
         ASSERT_EQ(resources.size(), 2u);
         // file-name sets the resource's file name and is also kept among its attributes. The tag
         // inside the first resource is no note tag, and the second resource starts with no
         // attributes of its own.
         EXPECT_EQ(resources[0].fileName(), "a.png");
         EXPECT_EQ(resources[0].attributes(), (Attributes{{"application-data:k", "v"},
                                                          {"attachment", "true"},
                                                          {"file-name", "a.png"},
                                                          {"source-url", "file:///x"}}));
         EXPECT_FALSE(resources[1].attributes().has_value()) << "nothing carries over";
         EXPECT_FALSE(note.tags().has_value());
         EXPECT_FALSE(note.attributes().has_value());
       }},
  };
  checkFirstNotes(kCases);
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(NoteParserTest, TagsAndAttributesBeyondTheLimitAreLeftOutAndLoggedOnce) {
  std::string body = "<note><title>many</title>";
  // Five tags and five distinct keys past each limit, then a repeat of key 0.
  for (std::size_t i = 0; i < NoteMetadataReader::kMaxTagsPerNote + 5; ++i) {
    body += "<tag>t" + std::to_string(i) + "</tag>";
  }
  body += "<note-attributes>";
  for (std::size_t i = 0; i < NoteMetadataReader::kMaxAttributesPerRecord + 5; ++i) {
    body += "<application-data key=\"" + std::to_string(i) + "\">v</application-data>";
  }
  // A name already there still takes its new text.
  body += "<application-data key=\"0\">last</application-data></note-attributes></note>";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items =
      parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(body)), &error);
  ASSERT_EQ(items.size(), 1u);
  std::shared_ptr<QXEvernoteNote> note =
      parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
  ASSERT_TRUE(note && note->tags() && note->attributes());
  // The first kMaxTagsPerNote tags are kept, so the last one kept is "t" followed by
  // kMaxTagsPerNote - 1. Keys 0 to kMaxAttributesPerRecord - 1 fill the map and the next five are
  // left out, but the final key 0 still updates its value because that name is already present.
  EXPECT_EQ(note->tags()->size(), NoteMetadataReader::kMaxTagsPerNote);
  EXPECT_EQ(note->tags()->back(), "t" + std::to_string(NoteMetadataReader::kMaxTagsPerNote - 1));
  EXPECT_EQ(note->attributes()->size(), NoteMetadataReader::kMaxAttributesPerRecord);
  EXPECT_EQ(note->attribute("application-data:0"), "last");
  // Tags and attributes overflowing together still log a single line, which names the note by its
  // position counting from 1.
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("Too many tags or attributes in note 1")));
}

// A decimal beyond the range of a double reads as the platform's reading
// has it: infinity when too large, zero when too small.
TEST_F(NoteParserTest, DurationReadsOutOfRangeDecimalsAsStrtodDoes) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // Duration is stored as a 32-bit float, so 1e39, past the float's largest finite value (about
  // 3.4e38), already reads as infinity. 0.0001e400 is 1e396 and overflows. 123456789e-999 and
  // 1e-999 underflow to zero. An exponent too long for any integer type still gives infinity, and
  // with a minus sign, zero.
  const std::pair<const char*, double> kCases[] = {
      {"0.5", 0.5},
      {"12.5e1s", 125},
      {"1e39", kInfinity},
      {"1e999", kInfinity},
      {"-1e999", -kInfinity},
      {"0.0001e400", kInfinity},
      {"1e99999999999999999999", kInfinity},
      {"123456789e-999", 0},
      {"1e-999", 0},
      {"0e999", 0},
      {"-.5e-99999", 0},
  };
  std::string resources;
  for (const auto& [text, value] : kCases) {
    resources += "<resource><duration>" + std::string(text) + "</duration></resource>";
  }
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml("<note>" + resources + "</note>")), &error);
  ASSERT_EQ(items.size(), 1u);
  // The note holds one resource per case in case order, so resource i carries case i's text.
  ASSERT_EQ(items[0].resourceIds->size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].first);
    auto resource = parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                                  (*items[0].resourceIds)[i]);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->duration(), kCases[i].second);
  }
}

// "abc" is three characters, not a whole base64 group. The second data element holds a padded
// group followed by another group. Neither decodes, although whitespace between groups alone would
// be accepted.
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
    // A resource whose data cannot be decoded is still archived, with neither data nor hash, and
    // each failure logs once.
    EXPECT_FALSE(resource->data().has_value());
    EXPECT_FALSE(resource->md5Hash().has_value());
  }
  EXPECT_THAT(messages(),
              ElementsAre(HasSubstr("Couldn't decode data."), HasSubstr("Couldn't decode data.")));
}

TEST_F(NoteParserTest, AttachmentLimitDropsTheWholeNote) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{1});
  // The ceiling of 1 MB is 1 << 20 bytes here: `exact` is that size and fits, while `over` is one
  // byte more and does not.
  const std::string exact(1 << 20, 'x');
  const std::string over((1 << 20) + 1, 'y');
  // The dropped note has small attachments before and after the large one. This shows the limit
  // drops the note as a whole, including the attachment written before the limit tripped.
  std::string xml =
      exportXml(noteXml("fits", resourceXml(exact)) +
                noteXml("dropped", resourceXml("early") + resourceXml(over) + resourceXml("late")) +
                noteXml("after"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].resourceIds->size(), 1u);
  auto fits =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[0]);
  ASSERT_TRUE(fits && fits->data());
  EXPECT_EQ(fits->data()->size(), exact.size());
  auto after = parser.unarchiveEvernoteNoteFromArchiveId(items[1].archiveId, items[1].noteId);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title(), "after");
  // The dropped note's directory went with the resource written before the
  // limit tripped.
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId, items[1].archiveId}));
  // The log rounds both sizes to whole megabytes, so an attachment one byte over still reads as 1
  // MB against 1 MB.
  EXPECT_THAT(messages(),
              ElementsAre(HasSubstr("Attachment size (1 MB) is greater then our max (1 MB)")));
}

TEST_F(NoteParserTest, LimitOfZeroLetsOnlyEmptyDataThrough) {
  // With the override left without a value, the ceiling acts as zero bytes: an empty data element
  // passes, and a one-byte attachment drops its note, leaving one item.
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  std::string xml = exportXml(noteXml("empty data", "<resource><data></data></resource>") +
                              noteXml("one byte", resourceXml("z")));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  auto resource =
      parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, (*items[0].resourceIds)[0]);
  ASSERT_TRUE(resource && resource->data());
  // Empty data is present and empty rather than absent, and still carries a hash: the MD5 of zero
  // bytes.
  EXPECT_TRUE(resource->data()->empty());
  EXPECT_EQ(resource->md5Hash(), "d41d8cd98f00b204e9800998ecf8427e");
}

// Under the zero ceiling the stray resource before any note is over the limit, but there is no
// note around it to drop, so both later notes stay.
TEST_F(NoteParserTest, OversizedAttachmentOutsideANoteDropsNothingElse) {
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  std::string xml = exportXml(resourceXml("stray bytes") + noteXml("kept") + noteXml("kept too"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error).size(), 2u);
}

// A resource before any note has no note directory to go into. It is logged as a failed archive
// write and is not handed to the next note.
TEST_F(NoteParserTest, ResourceOutsideANoteIsLoggedAsAFailedWrite) {
  std::string xml = exportXml(resourceXml("stray") + noteXml("kept"));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].resourceIds.has_value());
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId}));
  EXPECT_THAT(messages(),
              ElementsAre(HasSubstr("-[QXEvernoteNoteParser archiveEvernoteResource:] "
                                    "Couldn't archive evernote resource for import: ")));
}

TEST_F(NoteParserTest, ParseErrorKeepsFinishedNotesAndReturnsTheError) {
  std::string xml = exportXml(noteXml("a") + noteXml("b") + "<note><title>c</title>" +
                              resourceXml("partial") + "<content></conten>");
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  // </conten> does not close <content>, so the third note breaks after its resource has been
  // written.
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmarkFor(xml), &error);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kXmlParserErrorDomain);
  // The third note, cut short with its resource written, is no item and
  // leaves nothing.
  EXPECT_EQ(importDirectories(), (std::set{items[0].archiveId, items[1].archiveId}));
  // The run's journal is removed once the run returns, even after a parse error.
  EXPECT_THAT(journals(), IsEmpty());
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("Error occurred during parsing: ")));

  // The next run starts from an empty list and counts afresh.
  std::optional<Error> second;
  EXPECT_EQ(
      parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(noteXml("d")), "2.enex"), &second)
          .size(),
      1u);
  EXPECT_FALSE(second.has_value());
  // Counting the same broken export gives 2, because counting also stops at the parse error,
  // before the third note ends.
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmarkFor(xml, "3.enex")), 2u);
}

// A run stops at the first note it cannot store in full and says so: the
// notes before it are items, the note itself is none and leaves nothing,
// and the error names it. A parse error later in the export is never
// reached.
TEST_F(NoteParserTest, AStoreFailureStopsTheRunAndNamesTheNote) {
  // `big` is 64 KB against a 16 KB file size limit, so any record holding it fails to write, while
  // the small note fits.
  const std::string big(64 * 1024, 'b');
  // Code=27 is the errno number of EFBIG, logged in the POSIX error domain's form.
  const char* const kResourceLog =
      "-[QXEvernoteNoteParser archiveEvernoteResource:] Couldn't archive evernote resource for "
      "import: Error Domain=NSPOSIXErrorDomain Code=27 \"File too large\"";
  struct Case {
    const char* name;
    std::string notes;
    std::string description;
    const char* log;
  };
  // In the third case the failing note has no title yet, so it is named by position, Note 2. In
  // the last case the store failure ends the run first, so the error is EFBIG and never the XML
  // error that follows.
  const Case kCases[] = {
      {"an attachment", noteXml("small") + noteXml("big", resourceXml(big)) + noteXml("after"),
       "The note \"big\" could not be archived: File too large.", kResourceLog},
      {"a note record",
       noteXml("small") + "<note><title>long</title><content>" + big + "</content></note>" +
           noteXml("after"),
       "The note \"long\" could not be archived: File too large.",
       "-[QXEvernoteNoteParser archiveEvernoteNote:] Couldn't archive evernote note for import: "
       "Error Domain=NSPOSIXErrorDomain Code=27 \"File too large\""},
      {"before its title is read",
       noteXml("small") + "<note>" + resourceXml(big) + "<title>late</title></note>",
       "Note 2 of the export could not be archived: File too large.", kResourceLog},
      {"ahead of a parse error", noteXml("small") + noteXml("big", resourceXml(big)) + "<x></y>",
       "The note \"big\" could not be archived: File too large.", kResourceLog},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bookmark = bookmarkFor(exportXml(c.notes), std::string(c.name));
    // Cleared for each case, so every case checks only its own log.
    messages_.clear();
    std::optional<Error> error;
    std::vector<ImportItem> items;
    {
      // The limit covers only the run and is lifted at the end of this block, before any check
      // reads or removes files.
      FileSizeLimit limit(16 * 1024);
      // This parser exists only for the run. The records are fetched below through a separate
      // parser, which reads what this one wrote.
      QXEvernoteNoteParser parser;
      items = parser.archiveItemsFromBookmarkData(bookmark, &error);
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kPosixErrorDomain);
    EXPECT_EQ(error->code, EFBIG);
    EXPECT_EQ(error->localizedDescription, c.description);
    // Only the small note before the failure is an item; the note after the failing one is never
    // reached.
    ASSERT_EQ(items.size(), 1u);
    QXEvernoteNoteParser reader;
    EXPECT_EQ(
        reader.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId)->title(),
        "small");
    // The failing note's directory, with whatever it had written, is gone, so only the item's
    // directory remains.
    EXPECT_EQ(importDirectories(), itemDirectories(items));
    EXPECT_THAT(journals(), IsEmpty());
    // Exactly one log line, for the failed write. The stop itself is reported only through the
    // error.
    EXPECT_THAT(messages(), ElementsAre(HasSubstr(c.log)));
    reader.cleanupArchiveId(items[0].archiveId);
  }
}

TEST_F(NoteParserTest, AnImportDirectoryThatCannotBeMadeStopsTheRun) {
  // The documents folder is made first so that a regular file can take the Import folder's place.
  // Every import directory then fails with ENOTDIR, and the run stops at note 1, named by
  // position.
  fs::create_directories(root_ / "docs");
  std::ofstream(importFolder()) << "a file where the Import folder belongs";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(noteXml("a"))), &error),
              IsEmpty());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kPosixErrorDomain);
  EXPECT_EQ(error->code, ENOTDIR);
  EXPECT_EQ(error->localizedDescription,
            "Note 1 of the export could not be archived: Not a directory.");
  EXPECT_THAT(messages(),
              ElementsAre("-[QXEvernoteNoteParser importDirectoryURLWithImportIdentifier:] "
                          "Error creating import directory: Not a directory"));
  EXPECT_THAT(journals(), IsEmpty());
}

// When a run returns, the Import folder holds the directories of its
// items and nothing else of it, whatever became of the other notes.
TEST_F(NoteParserTest, ANoteThatIsNoItemLeavesNoDirectory) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::uint64_t> attachmentLimitMB;
    std::size_t items;
    bool isBroken;
  };
  // The fourth field is the ceiling in MB, and 0 drops the note holding the four-byte attachment.
  // In the third case the inner note replaces the outer one, whose resource directory goes, so
  // inner and a are the two items. An export cut off inside a nested note leaves no item.
  const Case kCases[] = {
      {"cut short by a parse error",
       noteXml("a") + "<note><title>cut</title>" + resourceXml("partial") + "<content></conten>",
       200, 1, true},
      {"dropped for an attachment over the limit",
       noteXml("dropped", resourceXml("") + resourceXml("over")) + noteXml("a"), 0, 1, false},
      {"replaced by a note inside it",
       "<note><title>outer</title>" + resourceXml("outer") + noteXml("inner") + "</note>" +
           noteXml("a"),
       200, 2, false},
      {"cut short inside a nested note",
       "<note><title>outer</title>" + resourceXml("outer") + "<note><title>inner</title>" +
           resourceXml("inner"),
       200, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set for each case in turn and cleared by TearDown after the last.
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(c.attachmentLimitMB);
    QXEvernoteNoteParser parser;
    std::optional<Error> error;
    std::vector<ImportItem> items =
        parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(c.body), c.name), &error);
    EXPECT_EQ(items.size(), c.items);
    EXPECT_EQ(error.has_value(), c.isBroken);
    // Whatever became of a note, only the directories of items remain once the run returns.
    EXPECT_EQ(importDirectories(), itemDirectories(items));
    EXPECT_THAT(journals(), IsEmpty());
    for (const ImportItem& item : items) parser.cleanupArchiveId(item.archiveId);
  }
}

// What a run killed mid-archive leaves: the directories its journal lists,
// which the next start removes, and nothing of a run that returned.
TEST_F(NoteParserTest, AStartRemovesTheDirectoriesOfDeadRunsOnly) {
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> kept =
      parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(noteXml("kept"))), &error);
  ASSERT_EQ(kept.size(), 1u);
  // Two directories with fresh ids, each holding a file, as a run killed mid-archive would leave
  // them, so removal must take their contents too.
  const std::string dead[] = {platform::newUuidString(), platform::newUuidString()};
  for (const std::string& id : dead) {
    fs::create_directories(importFolder() / id);
    std::ofstream(importFolder() / id / "record") << "bytes";
  }
  // precious sits beside the Import folder, where a journal line of ../precious would lead.
  std::ofstream(root_ / "docs" / "precious") << "keep";
  fs::create_directories(journalFolder());
  // Two whole lines, a line that is no id, and a last line torn short.
  std::ofstream(journalFolder() / "0F0F0F0F-DEAD-4000-8000-000000000000.journal")
      << dead[0] << "\n../precious\n"
      << dead[1] << "\n"
      << kept[0].archiveId.substr(0, 20);
  // notes.txt lists the kept directory but is not a journal by its name. It is neither read nor
  // removed, so the kept item survives.
  std::ofstream(journalFolder() / "notes.txt") << kept[0].archiveId << "\n";

  // The count is of directories removed: the two dead ones. The ../precious line and the torn last
  // line, a 20-character prefix of the kept id, are no ids and are skipped.
  EXPECT_EQ(QXEvernoteNoteParser::removeDirectoriesOfAbandonedRuns(), 2u);
  EXPECT_EQ(importDirectories(), itemDirectories(kept));
  // The journal that was read is removed once its directories are gone.
  EXPECT_EQ(journals(), std::set<std::string>{"notes.txt"}) << "only journals are read";
  EXPECT_TRUE(fs::exists(root_ / "docs" / "precious"));
  // A second start finds no journal left, so it removes nothing.
  EXPECT_EQ(QXEvernoteNoteParser::removeDirectoriesOfAbandonedRuns(), 0u);
  EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(kept[0].archiveId, kept[0].noteId));
  EXPECT_THAT(messages(), IsEmpty());
}

// A run under way holds its journal: a start of another service meanwhile
// leaves it and its directories alone, and so does a cleanup that names
// the journal.
TEST_F(NoteParserTest, ARunUnderWayKeepsItsJournalAndDirectories) {
  const fs::path fifo = root_ / "in" / "pipe.enex";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  auto items = archiveFromPipe(parser, fifo, error);
  std::string first;
  {
    std::ofstream pipe(fifo, std::ios::binary);
    // One note with one attachment, flushed while the pipe stays open so the run sees it before
    // end of file.
    pipe << "<en-export>" << noteXml("first", resourceXml("r")) << std::flush;
    // Two files mean the note record and its attachment are both written; the run is still waiting
    // on the pipe at this point.
    first = awaitDirectoryWithFiles(2);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(journals().size(), 1u);
    const std::string journal = *journals().begin();
    std::ifstream in(journalFolder() / journal);
    // The journal already lists the run's first directory, one id per line, each ending in a
    // newline.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first + "\n");

    // Another service's start must not count this run as dead while it is still under way.
    EXPECT_EQ(QXEvernoteNoteParser::removeDirectoriesOfAbandonedRuns(), 0u);
    QXEvernoteNoteParser other;
    // A cleanup given the journal's file name, or a relative path up to the journal folder, must
    // touch neither the journal nor the run's files.
    for (const std::string& id : {journal, std::string("../ImportJournal")})
      other.cleanupArchiveId(id);
    EXPECT_EQ(journals(), std::set{journal});
    EXPECT_EQ(filesOf(first).size(), 2u);
    // Closing the stream at the end of this block gives the run end of file after the second note.
    pipe << noteXml("second") << "</en-export>";
  }
  // get() waits for the run; `parser` and `error` are held by reference in its lambda and live
  // until here.
  std::vector<ImportItem> archived = items.get();
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(archived[0].archiveId, first);
  EXPECT_EQ(importDirectories(), itemDirectories(archived));
  // With the run finished, its journal is gone and only item directories remain.
  EXPECT_THAT(journals(), IsEmpty());
}

// A run that ended inside a note leaves nothing the next run could take
// for its own: a resource before any note of the next export is outside a
// note.
TEST_F(NoteParserTest, ARunThatEndedInsideANoteLeavesNothingToTheNext) {
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  // The first export ends inside an open note that has already written a resource.
  std::vector<ImportItem> first = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(noteXml("a") + "<note><title>open</title>" + resourceXml("r")),
                  "1.enex"),
      &error);
  ASSERT_TRUE(error.has_value());
  ASSERT_EQ(first.size(), 1u);
  std::optional<Error> second;
  // The resource before the first note of this export must not join the note the last run left
  // open.
  std::vector<ImportItem> next = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(resourceXml("stray") + noteXml("b")), "2.enex"), &second);
  EXPECT_FALSE(second.has_value());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_FALSE(next[0].resourceIds.has_value());
  EXPECT_EQ(importDirectories(), (std::set{first[0].archiveId, next[0].archiveId}));
  // The parse error comes from the first run and the failed write from the stray resource of the
  // second, in that order.
  EXPECT_THAT(messages(),
              ElementsAre(HasSubstr("Error occurred during parsing: "),
                          HasSubstr("-[QXEvernoteNoteParser archiveEvernoteResource:] "
                                    "Couldn't archive evernote resource for import: ")));
}

// A `data` element outside any resource is not read. A resource that has
// ended, whether in a dropped note or in a run stopped by an error, must not
// take it in: over the limit it would drop the note around it.
TEST_F(NoteParserTest, AnEndedResourceTakesNoLaterData) {
  // The ceiling acts as zero again, so any byte of data a resource takes in drops the note around
  // it.
  host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  // A data element directly inside a note, outside any resource. Were a resource to take it in,
  // the note `kept` would be dropped.
  const std::string stray = "<note><title>kept</title><data>QQ==</data></note>";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;

  // The dropped note's one-byte resource ends with that note, and the stray data that follows must
  // not count against it.
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(noteXml("dropped", resourceXml("x")) + stray), "dropped.enex"), &error);
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId)->title(),
            "kept");

  // This run stops with a parse error inside an open resource. The next run, on the same parser,
  // must not feed the stray data to that resource.
  parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml("<note><title>a</title><resource><mime>x</mime>"), "broken.enex"),
      &error);
  ASSERT_TRUE(error.has_value());
  std::optional<Error> second;
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(bookmarkFor(exportXml(stray), "next.enex"), &second)
                .size(),
            1u);
  EXPECT_FALSE(second.has_value());
  // Exactly two lines: the dropped note's one-byte attachment and the parse error. Neither stray
  // data element logs anything.
  EXPECT_THAT(messages(), ElementsAre(HasSubstr("Attachment size (1 byte"),
                                      HasSubstr("Error occurred during parsing: ")));
}

TEST_F(NoteParserTest, UnreadableFileReleasesTheCallerWithAnError) {
  QXEvernoteNoteParser parser;
  std::vector<std::uint8_t> bookmark = bookmarkFor(exportXml(noteXml("a")));
  // The bookmark still resolves, but the override points at a file that does not exist, so opening
  // it fails. Unlike an unresolvable bookmark, this sets the error.
  parser.TEST_setFileOverride(root_ / "in" / "vanished.enex");
  std::optional<Error> error;
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(bookmark, &error), IsEmpty());
  ASSERT_TRUE(error.has_value());
  // Counting through the same parser also reads the override, and gives zero.
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(bookmark), 0u);
}

TEST_F(NoteParserTest, EventsAreAppliedWhileTheExportIsStillBeingRead) {
  // The export arrives through a pipe; the first note must be on disk
  // before the writer sends the rest. A reader that held every event until
  // the end of the document would never show it.
  const fs::path fifo = root_ / "in" / "pipe.enex";
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  auto items = archiveFromPipe(parser, fifo, error);
  {
    std::ofstream pipe(fifo, std::ios::binary);
    pipe << "<en-export>" << noteXml("first") << std::flush;
    // The wait happens while the pipe is still open, so the directory can appear only if the run
    // acted on the first note before end of file.
    EXPECT_FALSE(awaitDirectoryWithFiles(1).empty());
    pipe << noteXml("second") << "</en-export>";
  }
  EXPECT_EQ(items.get().size(), 2u);
  EXPECT_FALSE(error.has_value());
}

TEST_F(NoteParserTest, SmallReadBlocksGiveTheSameRecords) {
  // The title holds a two-byte UTF-8 letter and an entity, the file name holds another such
  // letter, and the second note has two CDATA sections. Small read blocks cut all of these across
  // reads.
  std::string xml =
      exportXml(noteXml("Caf\xC3\xA9 &amp; more",
                        resourceXml(std::string(3000, '\x01'), "image/png", "n\xC3\xA4me.png")) +
                "<note><title>plain</title><content><![CDATA[ a ]]>\n<![CDATA[b]]></content>"
                "<created>20200101T000000Z</created></note>");
  // Each call uses a fresh parser and a file named after its block size, then fetches and cleans
  // up everything and returns the records for comparison.
  auto archiveWithBlocks = [&](std::size_t block) {
    QXEvernoteNoteParser parser;
    parser.TEST_setReadBlockSize(block);
    std::optional<Error> error;
    std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
        bookmarkFor(xml, "blocks" + std::to_string(block) + ".enex"), &error);
    EXPECT_FALSE(error.has_value());
    return fetchAll(parser, items);
  };
  // Block size 0 gives the baseline that the other sizes are compared with.
  auto whole = archiveWithBlocks(0);
  ASSERT_EQ(whole.first.size(), 2u);
  ASSERT_EQ(whole.second.size(), 1u);
  EXPECT_EQ(whole.first[0].title(), "Caf\xC3\xA9 & more");
  // Content joins the two CDATA sections with the newline between them and keeps the spaces inside
  // each one.
  EXPECT_EQ(whole.first[1].content(), " a \nb");
  // Blocks of 1, 2 and 7 bytes split the multibyte letters, the entity and the CDATA markers at
  // different points.
  for (std::size_t block : {1u, 2u, 7u}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(archiveWithBlocks(block), whole);
  }
}

// The second stage (decoding, hashing and writing large attachments on the
// calling thread while the parse reads on) changes nothing a run gives: the
// records and their order, the error, the log, the reports of a recovering
// run and what is left on disk are those of a run that does it all on the
// parse thread, whatever the size of the chunks handed over.
TEST_F(NoteParserTest, TheSecondStageGivesWhatOneThreadGives) {
  // Bytes whose base64 text fills many chunks, different for each use.
  auto bytes = [](std::size_t size, char seed) {
    // Byte i is seed + 31·i + i/977, wrapped to a char. With seed 'a', byte 0 is 'a' and byte 1 is
    // 'a' + 31, so the content varies along its length and from one seed to another.
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 31 + i / 977);
    return out;
  };
  const std::string big = bytes(100000, 'a');
  // Wrapped base64 of 90000 bytes, pasted below with damage around it: a trailing Q leaves a
  // partial group, QQ==QQ== puts padding before more text, and <x/> puts markup inside the data.
  const std::string text = scriva::testing::base64EncodeWrapped(bytes(90000, 'b'));
  // One byte past 1 MB, for the cases that set the ceiling to 1.
  const std::string over((1 << 20) + 1, 'o');
  struct Case {
    const char* name;
    // What the run's log or error says, so that the case does what it is
    // meant to.
    const char* shows;
    std::string body;
    // Cases that stop before this field get the 200 MB ceiling and no file size limit.
    std::optional<std::uint64_t> attachmentLimitMB = 200;
    // A write past it fails, as on a full disk.
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
  };
  // The first case adds a resource between notes, resources before a late title, and a note nested
  // inside another. Chunks handed over must therefore be applied in order as notes start and end
  // around them.
  const Case kCases[] = {
      {"attachments of every size and form", "Couldn't decode data.",
       noteXml("a", resourceXml(big) + resourceXml("small") + resourceXml(bytes(70000, 'c'))) +
           resourceXml(big) +
           noteXml("b", "<resource><data>" + text + "Q</data></resource>" +
                            "<resource><data>QQ==QQ==" + text + "</data></resource>" +
                            "<resource><data>" + text + "<x/>" + text + "</data></resource>" +
                            "<resource><mime>image/gif</mime></resource>" + "<resource><data>" +
                            text + "</data><data>QQ==</data></resource>" + "<resource><data>" +
                            text + "</data><data>Q</data></resource>") +
           "<note>" + resourceXml(big) + "<title>late</title>" + resourceXml(big) +
           noteXml("nested", resourceXml(big)) + "</note>"},
      {"an attachment over the limit", "is greater then our max",
       noteXml("fits", resourceXml(std::string(1 << 20, 'x'))) +
           noteXml("dropped", resourceXml(big) + resourceXml(over) + resourceXml(big)) +
           resourceXml(over) + noteXml("after", resourceXml(big)),
       1},
      {"a parse error inside the data text", "not well-formed",
       noteXml("a", resourceXml(big)) + "<note><title>b</title>" + resourceXml(big) +
           "<resource><data>" + text + "< " + text + "</data></resource></note>" +
           noteXml("c", resourceXml(big))},
      {"a parse error while an attachment is written", "mismatched tag",
       noteXml("a") + "<note><title>b</title>" + resourceXml(big) + "<x></y>" + noteXml("c")},
      {"the end of the export while an attachment is written", "Error occurred during parsing",
       noteXml("a", resourceXml(big)) + "<note><title>b</title>" + resourceXml(big)},
      {"a store failure before the next note", "could not be archived: File too large.",
       noteXml("a") + noteXml("b", resourceXml(big)) + noteXml("c", resourceXml(big)), 200,
       16 * 1024},
      {"a store failure before a parse error", "could not be archived: File too large.",
       noteXml("a") + "<note><title>b</title>" + resourceXml(big) + "<x></y>", 200, 16 * 1024},
      {"a store failure before the next attachment", "could not be archived: File too large.",
       noteXml("a") + noteXml("b", resourceXml(big) + resourceXml("small")), 200, 16 * 1024},
      {"a store failure before the title", "Note 2 of the export could not be archived",
       noteXml("a") + "<note>" + resourceXml(big) + "<title>late</title></note>", 200, 16 * 1024},
      {"a store failure before an attachment over the limit",
       "could not be archived: File too large.",
       noteXml("a") + noteXml("b", resourceXml(std::string(60000, 'x')) + resourceXml(over)), 1,
       16 * 1024},
  };

  // What a run gives, with the ids of its directories and records left out.
  auto transcript = [&](const Case& c, bool isRecovering, bool usesSecondStage,
                        std::size_t chunkBytes) {
    // The file name carries every parameter, so no run's export overwrites another still in use.
    const std::string name = std::string(c.name) + (isRecovering ? ".recovering" : "") +
                             std::to_string(usesSecondStage) + std::to_string(chunkBytes);
    std::vector<std::uint8_t> bookmark = bookmarkFor(exportXml(c.body), name);
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(c.attachmentLimitMB);
    messages_.clear();
    std::optional<Error> error;
    std::vector<records::RecoveryReport> reports;
    std::vector<ImportItem> items;
    QXEvernoteNoteParser parser;
    parser.TEST_setSecondStage(usesSecondStage);
    parser.TEST_setDataChunkBytes(chunkBytes);
    {
      // Set only for cases that ask for it, and lifted at the end of this block, before the checks
      // and fetches that follow.
      std::optional<FileSizeLimit> limit;
      if (c.fileSizeLimit) limit.emplace(*c.fileSizeLimit);
      items = isRecovering
                  ? parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &error)
                  : parser.archiveItemsFromBookmarkData(bookmark, &error);
    }
    // Checked on every run, for both stages and each chunk size.
    EXPECT_EQ(importDirectories(), itemDirectories(items));
    EXPECT_THAT(journals(), IsEmpty());
    std::vector<std::string> lines = messages();
    // The error joins the transcript, so its domain, code, description and details must match as
    // well as the log.
    if (error) {
      lines.push_back(error->domain + " " + std::to_string(error->code) + " " +
                      error->localizedDescription + " " + error->details);
    }
    // The path of a record that could not be written names fresh ids.
    static const std::regex kId("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (std::string& line : lines) line = std::regex_replace(line, kId, "ID");
    // Each recovery report becomes one line: its line and column, its error, its title or "-", and
    // the name of its outcome.
    for (const records::RecoveryReport& report : reports) {
      lines.push_back("report " + std::to_string(report.line) + ":" +
                      std::to_string(report.column) + " " + report.error + " " +
                      report.title.value_or("-") +
                      std::string(records::recoveryOutcomeName(report.outcome)));
    }
    // fetchAll also cleans up, so each transcript ends with the Import folder empty for the next
    // run.
    auto [notes, resources] = fetchAll(parser, items);
    return std::tuple(lines, notes, resources);
  };

  for (const Case& c : kCases) {
    for (bool isRecovering : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (isRecovering ? ", recovering" : ""));
      // The baseline: everything on the parse thread, at the default chunk size.
      const auto oneThread =
          transcript(c, isRecovering, false, QXEvernoteNoteParser::kDataChunkBytes);
      // c.shows confirms that the case reached the path it was written for.
      EXPECT_THAT(std::get<0>(oneThread), ::testing::Contains(HasSubstr(c.shows)));
      // A run that stops at a store failure logs that failure and nothing
      // after it.
      if (c.fileSizeLimit) {
        EXPECT_THAT(std::get<0>(oneThread),
                    ElementsAre(HasSubstr("Couldn't archive evernote"), HasSubstr(c.shows)));
      }
      // A chunk of 1 hands every byte over separately, and 5 falls across base64 groups of four;
      // each must match the baseline exactly.
      for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096},
                                QXEvernoteNoteParser::kDataChunkBytes}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(transcript(c, isRecovering, true, chunk), oneThread);
      }
    }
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
  // A fetch removes the note's file, so a second fetch finds nothing and returns null, without
  // logging.
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(a.archiveId, a.noteId)) << "fetched twice";
  // A resource id handed to the note fetch reads an empty note and removes
  // the file.
  std::shared_ptr<QXEvernoteNote> wrongKind =
      parser.unarchiveEvernoteNoteFromArchiveId(a.archiveId, (*a.resourceIds)[0]);
  ASSERT_TRUE(wrongKind);
  EXPECT_EQ(*wrongKind, QXEvernoteNote());
  // Both of a's files are gone, the note fetched and the resource read as a note, but the
  // directory itself stays.
  EXPECT_THAT(filesOf(a.archiveId), IsEmpty()) << "the emptied directory stays until cleanup";

  // A second cleanup of the same id finds nothing and logs nothing.
  parser.cleanupArchiveId(a.archiveId);
  parser.cleanupArchiveId(a.archiveId);
  parser.cleanupArchiveId(b.archiveId);
  // b's note went with its directory during cleanup, unfetched.
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(b.archiveId, b.noteId));
  EXPECT_THAT(importDirectories(), IsEmpty());
  // None of the fetches or cleanups of missing files above logs anything.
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
  // Absent, empty, the dot names, ids holding a slash, one with an embedded NUL (kept because the
  // string is built with length 3), and a 256-character name. Each is tried as an archive id and
  // as a record id.
  const std::optional<std::string> kIds[] = {
      std::nullopt,         "", ".", "..", "a/b", "../x", "../docs", std::string("a\0b", 3),
      std::string(256, 'A')};
  for (const auto& id : kIds) {
    SCOPED_TRACE(id.value_or("(absent)"));
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(id, note));
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, id));
    // ".." with "precious" would reach docs/precious if ids were joined into a path as given.
    EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId("..", "precious"));
    EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId(id, note));
    EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId, id));
    EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId("..", "precious"));
    // A cleanup with each id must remove nothing either.
    parser.cleanupArchiveId(id);
  }
  EXPECT_TRUE(fs::exists(root_ / "docs" / "precious"));
  // The real note survives, so a fetch pairing the item's archive id with a bad record id removed
  // nothing in that directory.
  EXPECT_TRUE(fs::exists(importFolder() / items[0].archiveId / note));
}

// The store's failures are logged under the reader's name and absorbed:
// a fetch that cannot read its file returns nothing and still removes what
// it can; a cleanup removes what it can.
TEST_F(NoteParserTest, FetchAndCleanupFailuresAreLoggedAndRemoveWhatTheyCan) {
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(
      bookmarkFor(exportXml(noteXml("a", resourceXml("r")))), &error);
  ASSERT_EQ(items.size(), 1u);
  const fs::path directory = importFolder() / items[0].archiveId;
  const fs::path outside = root_ / "docs" / "precious";
  std::ofstream(outside) << "keep";

  // A record that is a link is neither followed nor read, and goes.
  const fs::path resourceFile = directory / (*items[0].resourceIds)[0];
  fs::remove(resourceFile);
  // The resource file is replaced by a symbolic link to a file beside the Import folder.
  fs::create_symlink(outside, resourceFile);
  EXPECT_FALSE(parser.unarchiveEvernoteResourceFromArchiveId(items[0].archiveId,
                                                             (*items[0].resourceIds)[0]));
  // symlink_status looks at the link itself: the link is gone after the fetch, while its target
  // stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(resourceFile)));
  EXPECT_TRUE(fs::exists(outside));

  // A record that is a folder with something in it can be neither read nor
  // removed.
  const fs::path noteFile = directory / *items[0].noteId;
  fs::remove(noteFile);
  // A directory with content in place of the note record: reading it fails and removing it fails
  // with ENOTEMPTY, and both failures are logged.
  fs::create_directories(noteFile / "inside");
  EXPECT_FALSE(parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId));
  EXPECT_TRUE(fs::exists(noteFile));

  // Deeper than a cleanup descends: the rest goes, the depth stays.
  fs::path deep = directory;
  // 130 nested levels go deeper than a cleanup descends. The cleanup still removes the note folder
  // and all else it reaches, and logs the rest.
  for (int level = 0; level < 130; ++level) deep /= "d";
  fs::create_directories(deep);
  parser.cleanupArchiveId(items[0].archiveId);
  EXPECT_FALSE(fs::exists(noteFile));
  EXPECT_TRUE(fs::exists(deep));

  // Four lines in this order: the resource load, the note load, the failed note removal (matched
  // in full, with its error text), and the cleanup.
  EXPECT_THAT(
      messages(),
      ElementsAre(
          HasSubstr("-[QXEvernoteNoteParser unarchiveEvernoteResourceFromArchiveId:"
                    "resourceArchiveId:] Error loading Evernote resource: "),
          HasSubstr("-[QXEvernoteNoteParser unarchiveEvernoteNoteFromArchiveId:noteArchiveId:] "
                    "Error loading Evernote note: "),
          "-[QXEvernoteNoteParser unarchiveEvernoteNoteFromArchiveId:noteArchiveId:] Error "
          "removing note: Directory not empty",
          HasSubstr("-[QXEvernoteNoteParser cleanupArchiveId:] Error cleaning up archive: ")));
}

TEST_F(NoteParserTest, TwoReadersArchivingAtOnceDoNotMix) {
  std::string left, right;
  // Left notes carry one attachment each and right notes none, so any mixing would show as a wrong
  // title or a wrong attachment count.
  for (int i = 0; i < 40; ++i) {
    left += noteXml("left " + std::to_string(i), resourceXml("L" + std::to_string(i)));
    right += noteXml("right " + std::to_string(i));
  }
  std::vector<std::uint8_t> leftBookmark = bookmarkFor(exportXml(left), "left.enex");
  std::vector<std::uint8_t> rightBookmark = bookmarkFor(exportXml(right), "right.enex");
  QXEvernoteNoteParser leftParser, rightParser;
  std::optional<Error> leftError, rightError;
  // The left run goes on another thread while the right run goes on this one, both writing into
  // the same Import folder at once.
  auto leftItems = std::async(std::launch::async, [&] {
    return leftParser.archiveItemsFromBookmarkData(leftBookmark, &leftError);
  });
  std::vector<ImportItem> rightItems =
      rightParser.archiveItemsFromBookmarkData(rightBookmark, &rightError);
  std::vector<ImportItem> leftResult = leftItems.get();
  ASSERT_EQ(leftResult.size(), 40u);
  ASSERT_EQ(rightItems.size(), 40u);
  // Each parser's items come back in its own document order, and each record belongs to its own
  // export.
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
// well-formed XML stops at its error, reported, and leaves no directory.
TEST_F(NoteParserTest, ImportsEveryExportOfTheCorpusWithoutLosingANote) {
  SCRIVA_CORPUS_OR_SKIP(corpus);
  QXEvernoteNoteParser parser;
  int files = 0;
  std::size_t filesWithErrors = 0;
  // Every .enex file below the corpus folder, at any depth, is counted, archived, fetched and
  // cleaned up with one parser.
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".enex") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    std::vector<std::uint8_t> bookmark = platform::bookmarkDataFromPath(entry.path());
    std::uint64_t count = parser.countEvernoteNotesFromBookmarkData(bookmark);
    std::optional<Error> error;
    std::vector<ImportItem> items = parser.archiveItemsFromBookmarkData(bookmark, &error);
    // The counts also agree for broken files, because counting and archiving stop at the same
    // parse error.
    EXPECT_EQ(items.size(), count) << (error ? error->fullDescription() : "");
    if (error) ++filesWithErrors;
    for (const ImportItem& item : items) {
      EXPECT_TRUE(parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId));
      for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>())) {
        auto resource = parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, id);
        ASSERT_TRUE(resource);
        // A resource whose data did not decode has no data, so only present data is checked
        // against its hash.
        if (resource->data()) {
          EXPECT_EQ(resource->md5Hash(), host::md5(*resource->data()));
        }
      }
      parser.cleanupArchiveId(item.archiveId);
    }
  }
  // Over 50 files and at least one that fails to parse, so both the whole-import path and the
  // error path are exercised.
  EXPECT_GT(files, 50);
  EXPECT_GT(filesWithErrors, 0u);
  // Not even the note a parse error cut short keeps a directory.
  EXPECT_THAT(importDirectories(), IsEmpty());
  // Every run's journal is gone, including those of runs that stopped at an error.
  EXPECT_THAT(journals(), IsEmpty());
}

TEST_F(NoteParserTest, NestingDeeperThanTheExportLimitEndsTheParse) {
  // en-export, note and content, then divs up to `depth` levels in all.
  auto nestedTo = [](std::size_t depth) {
    // en-export, note and content take three levels, so depth - 3 divs bring the deepest element
    // to `depth`. For depth 10 that is 7 divs.
    std::string divs;
    for (std::size_t i = 3; i < depth; ++i) divs += "<div>";
    for (std::size_t i = 3; i < depth; ++i) divs += "</div>";
    // A complete note comes first, so a parse that fails on the deep note still has one item to
    // show.
    return noteXml("first") + "<note><title>deep</title><content>" + divs + "</content></note>\n";
  };
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  // At exactly the limit both notes archive, with no error.
  EXPECT_EQ(parser
                .archiveItemsFromBookmarkData(
                    bookmarkFor(exportXml(nestedTo(QXEvernoteNoteParser::kMaxExportDepth))), &error)
                .size(),
            2u);
  EXPECT_FALSE(error.has_value());

  const std::vector<std::uint8_t> tooDeep =
      bookmarkFor(exportXml(nestedTo(QXEvernoteNoteParser::kMaxExportDepth + 1)), "deep.enex");
  // One level past the limit, counting stops at the error and counts only the first note.
  // Archiving gives that same single item with the nesting error.
  EXPECT_EQ(parser.countEvernoteNotesFromBookmarkData(tooDeep), 1u);
  EXPECT_EQ(parser.archiveItemsFromBookmarkData(tooDeep, &error).size(), 1u);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kXmlParserErrorDomain);
  EXPECT_EQ(error->code, platform::kXmlErrorNestingTooDeep);
  // The description names a limit of 256 levels.
  EXPECT_EQ(error->localizedDescription, "element nesting deeper than 256 levels");
}

}  // namespace
}  // namespace scriva::enex
