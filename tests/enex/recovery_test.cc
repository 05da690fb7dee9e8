// Copyright 2026 The Scriva Importer Authors.
#include "enex/recovery.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/base64_encode.h"
#include "common/corpus.h"
#include "common/scratch_dir.h"
#include "enex/note_parser.h"
#include "host/app_utilities.h"
#include "host/md5.h"
#include "platform/bookmark.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace scriva::enex {
namespace {

namespace fs = std::filesystem;
using records::RecoveryOutcome;
using records::RecoveryReport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads the whole file as raw bytes. Binary mode keeps CR bytes as they are, so record files can
// be compared byte for byte and corpus exports are searched exactly as stored.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// The repair on its own

std::string repaired(std::string_view note, std::size_t chunk) {
  // Feeds the note in pieces of `chunk` bytes, where substr shortens the last piece. For example,
  // 12 bytes in chunks of 5 gives pieces at 0, 5 and 10 of sizes 5, 5 and 2. finish then writes
  // out whatever the repair still holds, such as a marker that was only partly seen.
  NestedCdataRepair repair;
  std::string out;
  for (std::size_t at = 0; at < note.size(); at += chunk) {
    repair.feed(note.substr(at, chunk), out);
  }
  repair.finish(out);
  return out;
}

// A nested section's inner end marker "]]>" becomes "]]]]><![CDATA[>", which ends the outer
// section and at once opens a new one. The parser therefore reads the inner markers as text. In
// the double-nesting case, the opens reach depth 3; the first two ends are split and the third is
// the real end. The later "<![CDATA[f]]>" is a section of its own and is kept as it is.
TEST(NestedCdataRepair, KeepsNestedSectionsAsTextAndLeavesTheRestAlone) {
  struct Case {
    const char* name;
    std::string_view note;
    std::string_view expected;
  };
  // In the last three cases, the second note's nested section is left untouched: after a first
  // note with no content, an empty content or a content that is cut off, the output equals the
  // input.
  const Case kCases[] = {
      {"well-formed content", "<note><title>]]&gt;</title><content><![CDATA[a]]>b</content></note>",
       "<note><title>]]&gt;</title><content><![CDATA[a]]>b</content></note>"},
      {"a nested section",
       "<note><CONTENT>\n<![CDATA[<en-note><![CDATA[X.JPG]]></en-note> ]]></CONTENT></note>",
       "<note><CONTENT>\n<![CDATA[<en-note><![CDATA[X.JPG]]]]><![CDATA[></en-note> ]]></CONTENT>"
       "</note>"},
      {"sections nested twice, then a second section",
       "<note><content><![CDATA[a<![CDATA[b<![CDATA[c]]>d]]>e]]><![CDATA[f]]></content>",
       "<note><content><![CDATA[a<![CDATA[b<![CDATA[c]]]]><![CDATA[>d]]]]><![CDATA[>e]]>"
       "<![CDATA[f]]></content>"},
      {"only the first content element",
       "<note><content><![CDATA[<![CDATA[x]]>]]></content><content><![CDATA[<![CDATA[y]]>",
       "<note><content><![CDATA[<![CDATA[x]]]]><![CDATA[>]]></"
       "content><content><![CDATA[<![CDATA[y]]>"},
      {"a note without content",
       "<note><contents/></note><note><content><![CDATA[<![CDATA[y]]>]]></content></note>",
       "<note><contents/></note><note><content><![CDATA[<![CDATA[y]]>]]></content></note>"},
      {"an empty content element",
       "<note><content/></note><note><content><![CDATA[<![CDATA[y]]>]]></content></note>",
       "<note><content/></note><note><content><![CDATA[<![CDATA[y]]>]]></content></note>"},
      {"markers cut short at the end", "<note><content><![CDATA[a]]",
       "<note><content><![CDATA[a]]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Chunks of 1, 2 and 5 bytes split the markers across feed calls at every position, and the
    // whole note in one piece is the reference. Every split must give the same output.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, c.note.size()}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(repaired(c.note, chunk), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Finding places in the file

// Records the error of a parse.
class ErrorDelegate : public platform::XmlReaderDelegate {
 public:
  // Ignores every parse event and keeps only the details text of the last error the reader
  // reports.
  void didStartElement(std::string_view, const platform::XmlAttributes&) override {}
  void foundCharacters(std::string_view) override {}
  void didEndElement(std::string_view) override {}
  void parseErrorOccurred(const Error& error) override { details = error.details; }
  void didEndDocument() override {}
  std::string details;
};

// Each document makes the reader fail. The first three fail at a mismatched end tag under
// different line endings (LF, CRLF, lone CR) and non-ASCII bytes. The last fails at an undefined
// entity after lines of 100,000 and 70,000 bytes. TextPositions must turn the error byte offset
// into the same "line N, column M" text the reader wrote.
TEST(TextPositions, CountsLinesAndColumnsAsTheXmlReaderDoes) {
  const scriva::testing::ScratchDir scratch{"recovery_test"};
  const std::string documents[] = {
      "<a>\n  <b></a>",
      "<a>\r\n\r\n caf\xC3\xA9 \xE2\x82\xAC<b></a>",
      "<a>\r\r\n\r<b>\xF0\x9F\x98\x80</a>",
      "<a>" + std::string(100000, 'x') + "\n\n" + std::string(70000, 'y') + "&bad;</a>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 20));
    const fs::path file = scratch.write("positions.xml", document);
    ErrorDelegate delegate;
    platform::XmlReader reader(&delegate);
    ASSERT_FALSE(reader.parseFile(file));
    // UniqueFd owns the descriptor and closes it at the end of the loop body, so the next
    // document's file is opened fresh.
    const platform::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    TextPositions positions(descriptor.get());
    // Asked twice, and after an offset further on.
    positions.at(document.size());
    for (int i = 0; i < 2; ++i) {
      const auto [line, column] = positions.at(reader.errorByteOffset());
      EXPECT_EQ("line " + std::to_string(line) + ", column " + std::to_string(column),
                delegate.details);
    }
  }
}

// The prefix is 34 bytes ("<notebook>" is 10, "<note-attributes>" is 17, "</note>" is 7), so the
// padding puts "<NOTE\n>" exactly at offset 65,533. None of the prefix tags may match, while the
// upper-case name followed by a newline must.
TEST(FindNoteStartTag, FindsTheNextStartTagWhereverTheReadsEnd) {
  const scriva::testing::ScratchDir scratch{"recovery_test"};
  // A start tag across the end of the first 64 KiB read, after names that
  // only begin like it.
  const std::size_t at = 64 * 1024 - 3;
  std::string bytes = "<notebook><note-attributes></note>" + std::string(at - 34, ' ') +
                      "<NOTE\n>" + std::string(100, ' ') + "<note/>";
  const fs::path file = scratch.write("notes.xml", bytes);
  const platform::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(findNoteStartTag(descriptor.get(), 0), at);
  // Searching from one byte past the first match skips it and finds the self-closing "<note/>".
  EXPECT_EQ(findNoteStartTag(descriptor.get(), at + 1), bytes.rfind("<note/>"));
  // The search starts inside the last "<note/>" and must not look back to its start, so nothing is
  // found.
  EXPECT_EQ(findNoteStartTag(descriptor.get(), bytes.size() - 3), std::nullopt);
}

// ---------------------------------------------------------------------------
// Recovering runs

// A small attachment of its own for each note, so that a resource read into
// the wrong note shows.
std::string attachmentOf(int number) {
  // The 40 trailing bytes are (number × 31 + i) mod 256. For note 2 they run 62, 63, …, 101, so
  // each note's attachment differs from every other's.
  std::string bytes = "attachment of note " + std::to_string(number) + "\n";
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>((number * 31 + i) & 0xFF));
  return bytes;
}

std::string titleOf(int number) { return "Note " + std::to_string(number); }

// An empty `content` gives a well-formed CDATA body. Every note carries one title, one tag and one
// base64 resource, so the checks can tell notes apart by title, tag and attachment bytes.
std::string noteXml(int number, std::string_view content = {}) {
  const std::string body =
      content.empty() ? "<![CDATA[<en-note><div>Body of " + titleOf(number) + "</div></en-note>]]>"
                      : std::string(content);
  return "  <note>\n    <title>" + titleOf(number) + "</title>\n    <content>" + body +
         "</content>\n    <tag>tag of " + titleOf(number) +
         "</tag>\n    <resource>\n      <data encoding=\"base64\">" +
         scriva::testing::base64EncodeWrapped(attachmentOf(number)) +
         "</data>\n      <mime>application/octet-stream</mime>\n    </resource>\n  </note>\n";
}

// The prolog includes a DOCTYPE that names an external DTD. The undefined-entity case removes that
// line before use.
constexpr std::string_view kExportStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
    "<en-export export-date=\"20230121T235625Z\" application=\"Evernote\" version=\"10.19.2\">\n";
constexpr std::string_view kExportEnd = "</en-export>\n";

// How a note of a synthetic export is damaged.
enum class Damage { kNone, kNestedCdata, kMangledEndTag, kStrayByte, kUndefinedEntity };

// Each kind of damage changes one well-formed note. The mangled end tag swaps the 11-byte
// "</resource>" for "</resourcev>". The stray byte puts 0x01 into the title text. The undefined
// entity goes into the mime text, after the title and data have been read.
std::string damagedNoteXml(int number, Damage damage) {
  std::string xml;
  switch (damage) {
    case Damage::kNone:
      return noteXml(number);
    case Damage::kNestedCdata:
      return noteXml(number, "<![CDATA[<en-note><div>Body of " + titleOf(number) +
                                 "</div><![CDATA[DSCN0716.JPG]]></en-note>      ]]>");
    case Damage::kMangledEndTag:
      xml = noteXml(number);
      xml.replace(xml.find("</resource>"), 11, "</resourcev>");
      return xml;
    case Damage::kStrayByte:
      xml = noteXml(number);
      xml.insert(xml.find("</title>"), "\x01");
      return xml;
    case Damage::kUndefinedEntity:
      xml = noteXml(number);
      xml.insert(xml.find("</mime>"), "&undefined;");
      return xml;
  }
  // Reached only if `damage` holds a value outside the enumerators; it then returns an empty
  // string.
  return xml;
}

class RecoveryTest : public ::testing::Test {
 protected:
  // Points the documents directory at the scratch root, so records land under
  // root_/docs/Import/<archiveId>. It also sets a 200 MB attachment limit for the run.
  void SetUp() override {
    root_ = scratch_.path();
    host::QXAppUtilities::TEST_setDocumentsDirectory(root_ / "docs");
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::uint64_t{200});
  }
  // Resets both overrides to nullopt so no other test sees this scratch directory or limit.
  void TearDown() override {
    host::QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
    host::QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::nullopt);
  }

  // Every call writes to the same export.enex and truncates it, so a later call replaces the
  // earlier file. The temporary stream is flushed and closed at the end of its statement, before
  // the bookmark is taken.
  std::vector<std::uint8_t> bookmarkFor(std::string_view xml) {
    const fs::path file = root_ / "export.enex";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;
    return platform::bookmarkDataFromPath(file);
  }

  // Lists the archive directories left on disk. It is empty when the Import folder was never
  // created.
  std::set<std::string> importDirectories() const {
    std::set<std::string> names;
    const fs::path folder = root_ / "docs" / "Import";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::set<std::string> directoriesOf(const std::vector<ImportItem>& items) {
    std::set<std::string> names;
    for (const ImportItem& item : items) names.insert(item.archiveId);
    return names;
  }

  // The bytes of every record file of `items`, in order.
  std::vector<std::string> recordBytes(const std::vector<ImportItem>& items) const {
    std::vector<std::string> records;
    for (const ImportItem& item : items) {
      const fs::path folder = root_ / "docs" / "Import" / item.archiveId;
      records.push_back(fileText(folder / *item.noteId));
      for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>{})) {
        records.push_back(fileText(folder / id));
      }
    }
    return records;
  }

  fs::path root_;
  scriva::testing::ScratchDir scratch_{"recovery_test"};
};

// The recovering run over an undamaged export must give no reports and write the same record bytes
// as the plain run, item for item.
TEST_F(RecoveryTest, AWellFormedExportGivesTheRecordsOfAPlainRun) {
  std::string xml(kExportStart);
  for (int i = 1; i <= 20; ++i) xml += noteXml(i);
  xml += kExportEnd;
  const std::vector<std::uint8_t> bookmark = bookmarkFor(xml);

  QXEvernoteNoteParser parser;
  std::optional<Error> plainError;
  const std::vector<ImportItem> plain = parser.archiveItemsFromBookmarkData(bookmark, &plainError);
  std::optional<Error> error;
  std::vector<RecoveryReport> reports;
  const std::vector<ImportItem> recovered =
      parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &error);

  EXPECT_FALSE(plainError);
  EXPECT_FALSE(error);
  EXPECT_THAT(reports, IsEmpty());
  ASSERT_EQ(recovered.size(), 20u);
  EXPECT_EQ(recordBytes(recovered), recordBytes(plain));
  EXPECT_EQ(parser.countEvernoteNotesRecoveringFromBookmarkData(bookmark), 20u);
}

// One synthetic export of 1,000 notes, damaged where the case says.
struct DamageCase {
  const char* name;
  std::vector<std::pair<int, Damage>> damaged;
  // Cut the export off inside this note (0: whole).
  int truncatedIn = 0;
  // The reports expected, by note number.
  std::vector<std::pair<int, RecoveryOutcome>> reports;
  std::string error;  // the first report's
  // An export that names no DTD, in which an undefined entity is an error.
  bool isWithoutDoctype = false;
};

// Builds 1,000 notes per case, applies the case's damage and checks four things: which notes
// survive, each report's outcome and line, that no stray directories remain, and that the
// attachment bytes of each surviving note are its own.
TEST_F(RecoveryTest, ImportsEveryNoteItCanOfADamagedExport) {
  constexpr int kNotes = 1000;
  const DamageCase kCases[] = {
      {"nested CDATA",
       {{500, Damage::kNestedCdata}},
       0,
       {{500, RecoveryOutcome::kRepaired}},
       "mismatched tag"},
      {"a mangled end tag",
       {{500, Damage::kMangledEndTag}},
       0,
       {{500, RecoveryOutcome::kDropped}},
       "mismatched tag"},
      {"a byte XML does not allow",
       {{500, Damage::kStrayByte}},
       0,
       {{500, RecoveryOutcome::kDropped}},
       "not well-formed (invalid token)"},
      {"an undefined entity",
       {{500, Damage::kUndefinedEntity}},
       0,
       {{500, RecoveryOutcome::kDropped}},
       "undefined entity",
       true},
      {"a truncated file", {}, 500, {{500, RecoveryOutcome::kDropped}}, ""},
      {"two broken notes in a row",
       {{500, Damage::kMangledEndTag}, {501, Damage::kNestedCdata}},
       0,
       {{500, RecoveryOutcome::kDropped}, {501, RecoveryOutcome::kRepaired}},
       "mismatched tag"},
      {"two repaired notes in a row",
       {{500, Damage::kNestedCdata}, {501, Damage::kNestedCdata}},
       0,
       {{500, RecoveryOutcome::kRepaired}, {501, RecoveryOutcome::kRepaired}},
       "mismatched tag"},
      {"a broken first note",
       {{1, Damage::kStrayByte}},
       0,
       {{1, RecoveryOutcome::kDropped}},
       "not well-formed (invalid token)"},
      {"a broken last note",
       {{kNotes, Damage::kMangledEndTag}},
       0,
       {{kNotes, RecoveryOutcome::kDropped}},
       "mismatched tag"},
  };
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string xml(kExportStart);
    // Erases from "<!DOCTYPE" up to "<en-export", which removes the DOCTYPE line together with its
    // newline.
    if (c.isWithoutDoctype)
      xml.erase(xml.find("<!DOCTYPE"), xml.find("<en-export") - xml.find("<!DOCTYPE"));
    // lineOf[i] is the 1-based line of note i's start tag: the newlines written before it plus
    // one. Index 0 is unused.
    std::vector<std::size_t> lineOf(kNotes + 1);
    std::size_t truncateAt = 0;
    for (int i = 1; i <= kNotes; ++i) {
      Damage damage = Damage::kNone;
      for (const auto& [number, how] : c.damaged) {
        if (number == i) damage = how;
      }
      lineOf[i] = static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '\n')) + 1;
      // xml.size() is where note i begins, so the cut falls 40 bytes into it. For note 500, the
      // first two lines are 9 + 28 = 37 bytes, so the cut lands just after its title line.
      if (i == c.truncatedIn) truncateAt = xml.size() + 40;
      xml += damagedNoteXml(i, damage);
    }
    xml += kExportEnd;
    // The resize also removes the export's end tag and every note after the cut.
    if (truncateAt != 0) xml.resize(truncateAt);
    const std::vector<std::uint8_t> bookmark = bookmarkFor(xml);

    QXEvernoteNoteParser parser;
    std::optional<Error> error;
    std::vector<RecoveryReport> reports;
    const std::vector<ImportItem> items =
        parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &error);
    // The streamed message is only built when the expectation fails, that is, when error holds a
    // value, so the dereference has something to read.
    EXPECT_FALSE(error) << error->fullDescription();

    // The notes expected, in order: all but the dropped ones, none after a
    // cut.
    std::vector<int> expected;
    std::size_t dropped = 0;
    for (int i = 1; i <= kNotes; ++i) {
      // The truncated note and every note after it are missing, as are the notes reported as
      // dropped.
      bool isDropped = c.truncatedIn != 0 && i >= c.truncatedIn;
      for (const auto& [number, outcome] : c.reports) {
        isDropped = isDropped || (number == i && outcome == RecoveryOutcome::kDropped);
      }
      if (!isDropped) expected.push_back(i);
    }
    // Only dropped notes count here. Notes lost after a cut produce no report, so the count check
    // later expects items plus reported drops (for the truncated case, 499 + 1).
    for (const auto& report : c.reports) dropped += report.second == RecoveryOutcome::kDropped;

    ASSERT_EQ(reports.size(), c.reports.size());
    for (std::size_t r = 0; r < reports.size(); ++r) {
      const int number = c.reports[r].first;
      EXPECT_EQ(reports[r].outcome, c.reports[r].second) << r;
      if (!c.error.empty() && r == 0) {
        EXPECT_EQ(reports[r].error, c.error);
      }
      // The error lies inside the note: from its start tag's line on, before
      // the next note's.
      EXPECT_GE(reports[r].line, lineOf[number]) << r;
      if (number < kNotes) {
        EXPECT_LT(reports[r].line, lineOf[number + 1]) << r;
      }
    }
    // A title read before the damage is reported.
    if (c.damaged.size() == 1 && c.damaged[0].second == Damage::kMangledEndTag) {
      EXPECT_EQ(reports[0].title, titleOf(c.damaged[0].first));
    }

    ASSERT_EQ(items.size(), expected.size());
    // Directories of dropped notes must be gone; only those of returned items may remain.
    EXPECT_EQ(importDirectories(), directoriesOf(items));
    // Note k of the items must be the k-th expected note. Matching its title, tag, MD5 and data
    // shows that nothing from a dropped neighbour was taken in.
    for (std::size_t k = 0; k < items.size(); ++k) {
      const ImportItem& item = items[k];
      const auto note = parser.unarchiveEvernoteNoteFromArchiveId(item.archiveId, item.noteId);
      ASSERT_NE(note, nullptr);
      ASSERT_EQ(note->title(), titleOf(expected[k]));
      ASSERT_EQ(note->tags(), std::vector<std::string>{"tag of " + titleOf(expected[k])});
      ASSERT_TRUE(item.resourceIds && item.resourceIds->size() == 1) << k;
      const auto resource =
          parser.unarchiveEvernoteResourceFromArchiveId(item.archiveId, item.resourceIds->at(0));
      ASSERT_NE(resource, nullptr);
      const std::string bytes = attachmentOf(expected[k]);
      const std::string md5 =
          host::md5(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_EQ(resource->md5Hash(), md5) << titleOf(expected[k]);
      ASSERT_EQ(resource->data(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      // Removes each item's archive once it has been checked.
      parser.cleanupArchiveId(item.archiveId);
    }
    EXPECT_EQ(parser.countEvernoteNotesRecoveringFromBookmarkData(bookmark),
              items.size() + dropped);
  }
}

// In the plain parse, the inner "]]>" ends the outer section early, so "</en-note>" meets an open
// <content> and gives "mismatched tag". The repaired run must instead keep the inner markers as
// text, together with the trailing spaces.
TEST_F(RecoveryTest, ARepairedNoteKeepsTheTextOfItsNestedSections) {
  const std::string content =
      "<![CDATA[<en-note><div>x</div><![CDATA[DSCN0716.JPG]]></en-note>      ]]>";
  const std::vector<std::uint8_t> bookmark =
      bookmarkFor(std::string(kExportStart) + noteXml(1, content) + std::string(kExportEnd));
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<RecoveryReport> reports;
  const std::vector<ImportItem> items =
      parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &error);
  ASSERT_EQ(items.size(), 1u);
  const auto note = parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->content(), "<en-note><div>x</div><![CDATA[DSCN0716.JPG]]></en-note>      ");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, "Note 1");
  EXPECT_EQ(reports[0].outcome, RecoveryOutcome::kRepaired);

  // The plain run stops at the same place with nothing.
  EXPECT_THAT(parser.archiveItemsFromBookmarkData(bookmark, &error), IsEmpty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "mismatched tag");
}

// A note read again takes its tags and attributes once, from the second
// reading, and a dropped note passes none of its own to the next.
TEST_F(RecoveryTest, ANoteReadAgainKeepsItsTagsAndAttributesOnce) {
  const std::string xml =
      std::string(kExportStart) +
      "<note><title>A</title><tag>a1</tag><tag>a2</tag>"
      "<content><![CDATA[<en-note><![CDATA[x]]></en-note>]]></content>"
      "<note-attributes><author>Ann</author></note-attributes></note>\n"
      "<note><title>B</title><tag>b</tag><note-attributes><author>Bo\x01b</author>"
      "</note-attributes></note>\n"
      "<note><title>C</title><tag>c</tag><note-attributes><source>web.clip</source>"
      "</note-attributes></note>\n" +
      std::string(kExportEnd);
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<RecoveryReport> reports;
  const std::vector<ImportItem> items =
      parser.archiveItemsRecoveringFromBookmarkData(bookmarkFor(xml), &reports, &error);
  EXPECT_FALSE(error);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].outcome, RecoveryOutcome::kRepaired);
  EXPECT_EQ(reports[1].outcome, RecoveryOutcome::kDropped);
  const auto a = parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
  const auto c = parser.unarchiveEvernoteNoteFromArchiveId(items[1].archiveId, items[1].noteId);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a->title(), "A");
  EXPECT_EQ(a->tags(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(a->attributes(), (records::Attributes{{"author", "Ann"}}));
  EXPECT_EQ(c->title(), "C");
  EXPECT_EQ(c->tags(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(c->attributes(), (records::Attributes{{"source", "web.clip"}}));
}

// The junk element lies outside any note, so the report is a skip with no title, and both real
// notes are imported.
TEST_F(RecoveryTest, DamageBetweenNotesIsSkippedAndReported) {
  const std::string xml = std::string(kExportStart) + noteXml(1) + "  <junk>\x01</junk>\n" +
                          noteXml(2) + std::string(kExportEnd);
  QXEvernoteNoteParser parser;
  std::optional<Error> error;
  std::vector<RecoveryReport> reports;
  const std::vector<ImportItem> items =
      parser.archiveItemsRecoveringFromBookmarkData(bookmarkFor(xml), &reports, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(items.size(), 2u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].outcome, RecoveryOutcome::kSkipped);
  EXPECT_EQ(reports[0].title, std::nullopt);
  EXPECT_EQ(reports[0].error, "not well-formed (invalid token)");
}

// An unclosed comment or CDATA section takes in the notes after it, up to
// where the parse fails; those notes are read all the same.
TEST_F(RecoveryTest, NotesTakenInByAnUnclosedSectionAreReadAllTheSame) {
  struct Case {
    const char* name;
    std::string damage;
    RecoveryOutcome outcome;
  };
  // In the comment case, the only report is a skip and notes 1–3 are imported. In the CDATA case,
  // the "Open" note is dropped, so the count sees four notes while three are imported.
  const Case kCases[] = {
      {"a comment between notes", "  <!-- never closed\n", RecoveryOutcome::kSkipped},
      // The next note's section end closes it, and that note's content end
      // tag is the error.
      {"a note whose CDATA section never closes",
       "  <note><title>Open</title><![CDATA[never closed\n  </note>\n", RecoveryOutcome::kDropped},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string xml = std::string(kExportStart) + noteXml(1) + c.damage + noteXml(2) +
                            noteXml(3) + std::string(kExportEnd);
    QXEvernoteNoteParser parser;
    std::optional<Error> error;
    std::vector<RecoveryReport> reports;
    const std::vector<std::uint8_t> bookmark = bookmarkFor(xml);
    const std::vector<ImportItem> items =
        parser.archiveItemsRecoveringFromBookmarkData(bookmark, &reports, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, c.outcome);
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t k = 0; k < items.size(); ++k) {
      const auto note =
          parser.unarchiveEvernoteNoteFromArchiveId(items[k].archiveId, items[k].noteId);
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(note->title(), titleOf(static_cast<int>(k) + 1));
    }
    // The count includes a dropped note, but a skipped stretch between notes adds none.
    EXPECT_EQ(parser.countEvernoteNotesRecoveringFromBookmarkData(bookmark),
              c.outcome == RecoveryOutcome::kDropped ? 4u : 3u);
  }
}

TEST_F(RecoveryTest, RecoversTheBrokenExportsOfTheCorpus) {
  SCRIVA_CORPUS_OR_SKIP(corpus);
  struct Case {
    const char* file;
    std::size_t items;
    RecoveryOutcome outcome;
    std::uint64_t line;
    std::uint64_t column;
  };
  // Each corpus export has one damaged note. The first is repaired, giving one item; the second is
  // dropped, giving none. Both must report a mismatched tag at the line and column given.
  const Case kCases[] = {
      {"evernote2md/encoding_enex/cdata.issue.enex", 1, RecoveryOutcome::kRepaired, 23, 11},
      {"yarle/test.enex", 0, RecoveryOutcome::kDropped, 14, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string xml = fileText(corpus / c.file);
    QXEvernoteNoteParser parser;
    std::optional<Error> error;
    std::vector<RecoveryReport> reports;
    const std::vector<ImportItem> items =
        parser.archiveItemsRecoveringFromBookmarkData(bookmarkFor(xml), &reports, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(items.size(), c.items);
    EXPECT_EQ(importDirectories(), directoriesOf(items));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, c.outcome);
    EXPECT_EQ(reports[0].error, "mismatched tag");
    EXPECT_EQ(std::make_pair(reports[0].line, reports[0].column), std::make_pair(c.line, c.column));
    // Both cases count their single note, whether it was repaired or dropped.
    EXPECT_EQ(parser.countEvernoteNotesRecoveringFromBookmarkData(bookmarkFor(xml)), 1u);
    // Only the repaired case has an item whose content and title can be checked.
    if (items.empty()) continue;
    const auto note =
        parser.unarchiveEvernoteNoteFromArchiveId(items[0].archiveId, items[0].noteId);
    ASSERT_NE(note, nullptr);
    // The content is the element's text with only the outer section's
    // markers taken out.
    const std::size_t start = xml.find("<content>") + 9;
    std::string text = xml.substr(start, xml.find("</content>") - start);
    text.erase(text.rfind("]]>"), 3);
    text.erase(text.find("<![CDATA["), 9);
    EXPECT_EQ(note->content(), text);
    EXPECT_EQ(note->title(), "Test note with nested CDATA tags");
    parser.cleanupArchiveId(items[0].archiveId);
  }
}

}  // namespace
}  // namespace scriva::enex
