// Copyright 2026 The Scriva Importer Authors.
//
// convertExport() against a fake importer: what lands in the output folder.
#include "enex-import/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/scratch_dir.h"
#include "enex-import/output.h"
#include "enex-import/progress.h"
#include "records/note_html.h"

namespace scriva::cli {
namespace {

namespace fs = std::filesystem;
using records::ImportItem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using records::note_html::kAttachmentTokenStart;
using records::note_html::kCheckboxTokenStart;
using records::note_html::kDocumentEnd;
using records::note_html::kDocumentStart;

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, so an
// expectation on a missing file fails by comparison rather than by an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A placeholder of the service's HTML: `start` is one of the token starts.
std::string token(std::string_view start, std::string_view value) {
  // Example: token(kAttachmentTokenStart, "aa11") is the start, "aa11" and kTokenEnd back to back.
  // For attachments the value is matched against a resource's MD5 hash, as photo.png with hash
  // "aa11" shows in the first test.
  return std::string(start) + std::string(value) + std::string(records::note_html::kTokenEnd);
}

// Copies each char of `text` into one byte for resource data, so "PNGDATA" becomes 7 bytes, which
// is what attachmentBytes counts.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The importer as a test sets it up: archived notes and resources by id,
// and a conversion that hands the content back inside the HTML skeleton.
class FakeImporter : public client::ImporterCalls {
 public:
  // Archives a note whose content converts to `content` inside the
  // HTML skeleton.
  void add(std::optional<std::string> title, std::optional<std::string> content,
           const std::vector<std::shared_ptr<QXEvernoteResource>>& noteResources = {}) {
    // Ids follow the order of add() calls: the first note gets archive id "A0" and note id "NA0",
    // the second "A1" and "NA1". Tests reach notes through these ids.
    ImportItem item;
    item.archiveId = "A" + std::to_string(items.size());
    item.noteId = "N" + item.archiveId;
    auto note = std::make_shared<QXEvernoteNote>();
    note->setTitle(std::move(title));
    note->setContent(std::move(content));
    // Every note gets the same creation time, which the expected pages render as
    // 2019-04-05T14:30:00Z.
    note->setCreated(platform::Date{1554474600});
    notes[*item.noteId] = note;
    for (std::size_t i = 0; i < noteResources.size(); ++i) {
      const std::string id = "R" + item.archiveId + "_" + std::to_string(i);
      // Resource ids are "R", the archive id, "_" and the position, e.g. "RA0_1" for the second
      // resource of the first note. A note without resources keeps resourceIds as nullopt.
      if (!item.resourceIds) item.resourceIds.emplace();
      item.resourceIds->push_back(id);
      resources[id] = noteResources[i];
    }
    items.push_back(item);
  }

  Result<std::uint64_t> countNotes(const client::Bytes&) override {
    // Without an explicit count the note count equals the archived items. Setting count above
    // items.size() makes the run look cut short: 3 counted and 1 archived leave 2 not imported.
    return count.value_or(items.size());
  }
  Result<ArchiveResult> archiveNotes(const client::Bytes&) override {
    // Hands back every archived item at once, with the error the run should report, if any.
    return ArchiveResult{.items = items, .error = archiveError};
  }
  Result<std::shared_ptr<QXEvernoteNote>> fetchNote(const std::string&,
                                                    const std::string& noteId) override {
    // Failing this one note stands for a lost connection. The conversion is expected to stop there
    // and keep what it already wrote.
    if (failingNoteId == noteId) return brokenConnection();
    // A fetch removes the record, as the service does.
    auto found = notes.extract(noteId);
    // A missing or already fetched id yields a null note rather than an error. The converter's
    // page then reports a record that could not be read.
    return found.empty() ? nullptr : found.mapped();
  }
  Result<std::shared_ptr<QXEvernoteResource>> fetchResource(
      const std::string&, const std::string& resourceId) override {
    auto found = resources.extract(resourceId);
    // Same for resources: an unknown id such as "missing resource" comes back as null.
    return found.empty() ? nullptr : found.mapped();
  }
  Result<std::optional<std::string>> htmlFromEnml(const std::optional<std::string>& enml) override {
    // No ENML converts to no HTML.
    if (!enml) return std::optional<std::string>();
    // An entry in conversions wins over the wrapping. It may be nullopt, for a failed conversion,
    // or a document lacking kDocumentEnd, for content that broke off.
    if (auto special = conversions.find(*enml); special != conversions.end()) {
      return special->second;
    }
    // Otherwise the ENML is wrapped unchanged, e.g. "x" becomes kDocumentStart, "x", kDocumentEnd.
    return std::optional<std::string>(std::string(kDocumentStart) + *enml +
                                      std::string(kDocumentEnd));
  }
  // convertExport() takes no titles from the importer.
  Result<std::optional<std::string>> titleFromHtml(const std::optional<std::string>&) override {
    return std::optional<std::string>();
  }
  Status cleanup(const std::string& archiveId) override {
    // Records each cleanup in call order, so sequential tests can expect exactly "A0", "A1".
    cleaned.push_back(archiveId);
    return Status::OK();
  }

  static Error brokenConnection() {
    // The description "Broken pipe" is what tests compare with summary.failure.
    Error error;
    error.domain = "ipc";
    error.code = 32;
    error.localizedDescription = "Broken pipe";
    return error;
  }

  std::vector<ImportItem> items;
  // nullopt means countNotes reports items.size().
  std::optional<std::uint64_t> count;
  // Returned with the items by archiveNotes. nullopt means the archive ran to its end.
  std::optional<Error> archiveError;
  std::map<std::string, std::shared_ptr<QXEvernoteNote>> notes;
  std::map<std::string, std::shared_ptr<QXEvernoteResource>> resources;
  // Only the fetch of this note id fails; every other fetch succeeds.
  std::optional<std::string> failingNoteId;
  // Conversions other than the plain wrapping, by content.
  std::map<std::string, std::optional<std::string>> conversions;
  std::vector<std::string> cleaned;
};

// The fake answering its asynchronous calls the way a connection does: in
// order, on a thread of its own, a little later. A second one may serve the
// records of the first, as a second connection to the same service does.
// Also keeps track of how far fetches run ahead of cleanups.
class PipelinedFakeImporter : public FakeImporter {
 public:
  // With no argument this fake serves its own records; given another one, it answers from that
  // one's maps and counters. The answering thread starts in the initializer list. Because
  // answering_ is declared last, the mutex, condition variable, queue and flag it uses are already
  // constructed by then.
  explicit PipelinedFakeImporter(PipelinedFakeImporter* records = nullptr)
      : records_(records ? records : this), answering_([this] { answer(); }) {}
  // Stopping only sets the flag. answer() keeps taking calls until the queue is empty, so every
  // call queued before destruction still runs before join() returns.
  ~PipelinedFakeImporter() override {
    {
      std::lock_guard lock(mutex_);
      isStopping_ = true;
    }
    changed_.notify_all();
    answering_.join();
  }

  // Runs `serve` on the records under their lock.
  template <typename Serve>
  auto served(Serve serve) {
    // Locks the records' own mutex, not this instance's, so the two answering threads take turns
    // when a second connection shares the first's records. serve receives the records as
    // PipelinedFakeImporter&, so a lambda may take that or FakeImporter&.
    std::lock_guard lock(records_->recordsMutex_);
    return serve(*records_);
  }

  void htmlFromEnmlAsync(const std::optional<std::string>& enml,
                         Done<std::optional<std::string>> done) override {
    // The arguments and callback are copied into the queued call, which runs later on the
    // answering thread after this method has returned.
    later([this, enml, done] {
      done(served([&](FakeImporter& r) { return r.htmlFromEnml(enml); }));
    });
  }
  void fetchNoteAsync(const std::string& archiveId, const std::string& noteId,
                      Done<std::shared_ptr<QXEvernoteNote>> done) override {
    later([this, archiveId, noteId, done] {
      done(served([&](PipelinedFakeImporter& r) {
        // notesAhead counts notes fetched but not yet cleaned up, and maxNotesAhead keeps its
        // peak. E.g. three fetches before the first cleanup raise both to 3.
        r.maxNotesAhead = std::max(r.maxNotesAhead, ++r.notesAhead);
        return r.fetchNote(archiveId, noteId);
      }));
    });
  }
  void fetchResourceAsync(const std::string& archiveId, const std::string& resourceId,
                          Done<std::shared_ptr<QXEvernoteResource>> done) override {
    later([this, archiveId, resourceId, done] {
      done(served([&](FakeImporter& r) { return r.fetchResource(archiveId, resourceId); }));
    });
  }
  void cleanupAsync(const std::string& archiveId, StatusDone done) override {
    later([this, archiveId, done] {
      done(served([&](PipelinedFakeImporter& r) {
        // Each cleanup closes one fetch, so after a complete run notesAhead is back to 0.
        --r.notesAhead;
        return r.cleanup(archiveId);
      }));
    });
  }

  // Touched under recordsMutex_ by the answering threads, and read once the
  // conversion is done.
  int notesAhead = 0;
  int maxNotesAhead = 0;

 private:
  // The call is queued under mutex_, and the thread is woken after the lock is released. Queue
  // order is answer order.
  void later(std::function<void()> answer) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(answer));
    }
    changed_.notify_all();
  }

  // Runs on answering_ for the life of the object and takes calls first in, first out.
  void answer() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        // Wakes for a new call or for stopping.
        changed_.wait(lock, [&] { return isStopping_ || !calls_.empty(); });
        // The queue can be empty here only when stopping, because the wait's predicate otherwise
        // needs a call. While calls remain, stopping still runs them first.
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      // Yielding before each call lets the calling thread go on issuing calls, so answers come a
      // little after their requests.
      std::this_thread::yield();
      // The call runs without mutex_, so its done callback may queue further calls through later()
      // without deadlock.
      call();
    }
  }

  // Points at this object or at the one given to the constructor, and never changes.
  PipelinedFakeImporter* const records_;
  std::mutex recordsMutex_;  // of the records of this one
  // Guards calls_ and isStopping_ only, not the records.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  bool isStopping_ = false;
  std::thread answering_;
};

// The md5Hash is what attachment placeholders name, and the data's length counts toward
// attachmentBytes. A nullopt file name makes the converter pick a name from the MIME type, as
// "attachment.gif" shows.
std::shared_ptr<QXEvernoteResource> resource(std::optional<std::string> fileName, std::string mime,
                                             std::string_view data, std::string md5Hash) {
  auto record = std::make_shared<QXEvernoteResource>();
  record->setFileName(std::move(fileName));
  record->setMime(std::move(mime));
  record->setData(bytes(data));
  record->setMd5Hash(std::move(md5Hash));
  return record;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // out_ is only a path here. convertExport is given it and is expected to create the folder.
    root_ = scratch_.path();
    out_ = root_ / "out";
  }

  // Converts with the sequential fake importer_ into out_, as HTML, with no further connections.
  ConvertSummary convert() { return convertWith(importer_, out_); }

  ConvertSummary convertWith(client::ImporterCalls& importer, const fs::path& out,
                             std::span<client::ImporterCalls* const> moreConnections = {},
                             OutputFormat format = OutputFormat::kHtml) {
    // Progress output is disabled.
    ProgressBar progress(stderr, /*isEnabled=*/false);
    // The export path is never created here, yet tests expect its stem "export" as the notebook
    // name and "export.enex" as the index heading.
    return convertExport(importer, root_ / "export.enex", out, progress, moreConnections,
                         /*isStrict=*/false, format);
  }

  // Archives the same `count` notes in `importer`: titles that repeat,
  // attachments that share names and hashes, placeholders, a damaged note.
  static void addManyNotes(FakeImporter& importer, int count) {
    // The notes are a fixed function of i, so two importers filled with the same count hold the
    // same notes.
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      std::vector<std::shared_ptr<QXEvernoteResource>> resources;
      // Note i has i % 4 resources, all named "scan.png", with hashes alternating "h0", "h1". E.g.
      // note 3 has three, two of them with hash "h0".
      for (int r = 0; r < i % 4; ++r) {
        resources.push_back(resource("scan.png", "image/png", "data " + n + "/" + std::to_string(r),
                                     "h" + std::to_string(r % 2)));
      }
      // Notes 0, 7, 14 and so on are untitled; the others are "Note 0" to "Note 9" over and over.
      // Every content names h1 and h0, so a note without resources misses both, and note 1 (one
      // resource, hash h0) misses h1.
      importer.add(i % 7 == 0 ? std::optional<std::string>() : "Note " + std::to_string(i % 10),
                   "<p>" + n + "</p>" + token(kAttachmentTokenStart, "h1") +
                       token(kAttachmentTokenStart, "h0") + (i % 13 == 0 ? "<b>" : ""),
                   resources);
      // Every thirteenth note gets a stray "<b>" and a conversion that stops before kDocumentEnd,
      // so its content is damaged. E.g. note 13 is "Note 3" with one resource and a damaged body.
      if (i % 13 == 0) {
        importer.conversions["<p>" + n + "</p>" + token(kAttachmentTokenStart, "h1") +
                             token(kAttachmentTokenStart, "h0") + "<b>"] =
            std::string(kDocumentStart) + "<p>" + n;
      }
    }
  }

  // Every file below `dir`, relative to it.
  static std::set<std::string> filesBelow(const fs::path& dir) {
    // Directories are left out, so an empty folder counts for nothing. Paths are relative, e.g.
    // "Trip files/photo.png".
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), dir).string());
    }
    return files;
  }

  testing::ScratchDir scratch_{"convert_test"};
  fs::path root_;
  fs::path out_;
  FakeImporter importer_;
};

TEST_F(ConvertTest, WritesLinkedPagesWithEveryAttachmentAndAnIndex) {
  // The "dead" placeholder names no resource, while ticket.pdf and the unnamed GIF are shown by no
  // placeholder.
  importer_.add("Trip",
                "<p>Look:</p>" + token(kAttachmentTokenStart, "aa11") + " and " +
                    token(kAttachmentTokenStart, "dead") +
                    token(kCheckboxTokenStart, records::note_html::kChecked) + "done",
                {resource("photo.png", "image/png", "PNGDATA", "aa11"),
                 resource("ticket.pdf", "application/pdf", "%PDF", "bb22"),
                 resource(std::nullopt, "image/gif", "GIF89a", "cc33")});
  // "trip" differs from "Trip" only by case and still gets a numbered name.
  importer_.add("trip", "<p>second</p>");
  const ConvertSummary summary = convert();

  EXPECT_FALSE(summary.failure);
  EXPECT_EQ(summary.notesCounted, 2u);
  EXPECT_EQ(summary.notesImported, 2u);
  EXPECT_EQ(summary.attachments, 3u);
  // The byte sizes of "PNGDATA", "%PDF" and "GIF89a".
  EXPECT_EQ(summary.attachmentBytes, 7u + 4u + 6u);
  EXPECT_EQ(summary.index, out_ / "index.html");
  EXPECT_EQ(filesBelow(out_),
            (std::set<std::string>{"index.html", "Trip.html", "trip 2.html", "Trip files/photo.png",
                                   "Trip files/ticket.pdf", "Trip files/attachment.gif"}));
  EXPECT_EQ(readFile(out_ / "Trip files/photo.png"), "PNGDATA");
  EXPECT_EQ(readFile(out_ / "Trip files/ticket.pdf"), "%PDF");

  const std::string page = readFile(out_ / "Trip.html");
  EXPECT_THAT(page,
              HasSubstr("<p>Look:</p><img class=\"attachment\" src=\"Trip%20files/photo.png\""));
  EXPECT_THAT(page, HasSubstr("[missing attachment dead]"));
  EXPECT_THAT(page, HasSubstr("<input type=\"checkbox\" disabled checked>done"));
  // Attachments that no placeholder shows are listed after the body.
  const std::size_t listed = page.find("Attachments not shown in the note");
  ASSERT_NE(listed, std::string::npos);
  EXPECT_NE(page.find("href=\"Trip%20files/ticket.pdf\"", listed), std::string::npos);
  EXPECT_NE(page.find("src=\"Trip%20files/attachment.gif\"", listed), std::string::npos);
  // Counts the one "dead" placeholder.
  EXPECT_THAT(page, HasSubstr("1 attachment the note shows could not be found"));

  const std::string index = readFile(out_ / "index.html");
  EXPECT_THAT(index, HasSubstr("<a href=\"Trip.html\">Trip</a>"));
  EXPECT_THAT(index, HasSubstr("<a href=\"trip%202.html\">trip</a>"));
  // Every note is cleaned up, in archive order.
  EXPECT_THAT(importer_.cleaned, ElementsAre("A0", "A1"));
}

TEST_F(ConvertTest, WritesMarkdownFilesWithFrontMatterAttachmentsAndAnIndex) {
  // The colon and quotes become underscores in the file names, while the title keeps them,
  // escaped, in the front matter.
  importer_.add("Trip: \"Zürich\"",
                "<p>Look:</p>" + token(kAttachmentTokenStart, "aa11") + " and " +
                    token(kAttachmentTokenStart, "dead") + "<div>" +
                    token(kCheckboxTokenStart, records::note_html::kChecked) + "done</div>",
                {resource("photo.png", "image/png", "PNGDATA", "aa11"),
                 resource("ticket.pdf", "application/pdf", "%PDF", "bb22")});
  importer_.add("trip", "<p>second</p><b>");
  importer_.conversions["<p>second</p><b>"] = std::string(kDocumentStart) + "<p>second";
  // The second note's tags and attributes go to its front matter and the
  // index.
  QXEvernoteNote& second = *importer_.notes.at("NA1");
  // " travel " and "" are expected to vanish, and the front matter lists "travel" once.
  second.setTags(std::vector<std::string>{"travel", " travel ", "", "2024: \"plans\""});
  second.setAttributes(records::Attributes{{"author", "Ann"},
                                           {"source-url", "https://example.org/a?b=1#c"},
                                           {"latitude", "47.37"},
                                           {"longitude", "8.54"},
                                           {"reminder-time", "20240102T030405Z"},
                                           {"source", "web.clip"}});
  // The first note is now named after its sanitized title, so "trip" needs no numbered name.
  const ConvertSummary summary = convertWith(importer_, out_, {}, OutputFormat::kMarkdown);

  EXPECT_FALSE(summary.failure);
  EXPECT_EQ(summary.notesImported, 2u);
  EXPECT_EQ(summary.index, out_ / "index.md");
  EXPECT_EQ(filesBelow(out_), (std::set<std::string>{"index.md", "Trip_ _Zürich_.md", "trip.md",
                                                     "Trip_ _Zürich_ files/photo.png",
                                                     "Trip_ _Zürich_ files/ticket.pdf"}));
  // A note without tags gets "tags: []". The notice about the dead placeholder stands before the
  // body, and the unshown ticket.pdf is listed after it with its size.
  EXPECT_EQ(readFile(out_ / "Trip_ _Zürich_.md"),
            "---\n"
            "title: \"Trip: \\\"Zürich\\\"\"\n"
            "created: \"2019-04-05T14:30:00Z\"\n"
            "tags: []\n"
            "notebook: \"export\"\n"
            "---\n"
            "\n"
            "> 1 attachment the note shows could not be found in the export.\n"
            "\n"
            "Look:\n"
            "\n"
            "![photo.png](Trip_%20_Z%C3%BCrich_%20files/photo.png) and \\[missing attachment "
            "dead\\]\n"
            "\n"
            "- [x] done\n"
            "\n"
            "## Attachments not shown in the note\n"
            "\n"
            "- [ticket.pdf](Trip_%20_Z%C3%BCrich_%20files/ticket.pdf) (4 bytes)\n");
  // A note whose content broke off keeps the original as a code block.
  const std::string damaged = readFile(out_ / "trip.md");
  EXPECT_TRUE(
      damaged.starts_with("---\n"
                          "title: \"trip\"\n"
                          "created: \"2019-04-05T14:30:00Z\"\n"
                          "tags:\n"
                          "  - \"travel\"\n"
                          "  - \"2024: \\\"plans\\\"\"\n"
                          "notebook: \"export\"\n"
                          "author: \"Ann\"\n"
                          "source_url: \"https://example.org/a?b=1#c\"\n"
                          "location: \"47.37, 8.54\"\n"
                          "reminder: \"2024-01-02T03:04:05Z\"\n"
                          "---\n"))
      << damaged;
  EXPECT_THAT(damaged, HasSubstr("> The note's content is damaged"));
  EXPECT_THAT(damaged, HasSubstr("second\n\n**Original content**\n\n```\n<p>second</p><b>\n```\n"));
  // Both rows read "(see notice)": the first for its dead placeholder, the second for its damaged
  // content. The update time was never set, so it reads "unknown".
  EXPECT_EQ(readFile(out_ / "index.md"),
            "# export.enex\n\n2 notes\n\n"
            "| Title | Created | Updated | Tags |\n| --- | --- | --- | --- |\n"
            "| [Trip: \"Zürich\"](Trip_%20_Z%C3%BCrich_.md) (see notice) | 2019-04-05 14:30:00 UTC "
            "| unknown |  |\n"
            "| [trip](trip.md) (see notice) | 2019-04-05 14:30:00 UTC | unknown | travel, 2024: "
            "\"plans\" |\n");
}

TEST_F(ConvertTest, HostileTitlesAndFileNamesStayInsideTheFolder) {
  // Each name tries to leave the folder with "..", an absolute path or a bare "..". The expected
  // names below replace the separators and give the bare ".." a default name.
  importer_.add(
      "../../escape", "x",
      {resource("../../../evil.sh", "text/plain", "1", "1"),
       resource("/etc/passwd", "text/plain", "2", "2"), resource("..", "text/plain", "3", "3")});
  importer_.add("con", "x");
  importer_.add("a/b", "x");
  // "index" would clash with index.html, so it becomes "index 2".
  importer_.add("index", "x");
  // A 400-character title must still fit the 255-byte limit checked at the end.
  importer_.add(std::string(400, 'L'), "x");
  const ConvertSummary summary = convert();
  ASSERT_FALSE(summary.failure);
  EXPECT_EQ(summary.notesImported, 5u);

  // Nothing was written beside the output folder.
  EXPECT_EQ(filesBelow(root_).size(), filesBelow(out_).size());
  const std::set<std::string> files = filesBelow(out_);
  EXPECT_TRUE(files.contains("_.._escape.html"));
  EXPECT_TRUE(files.contains("_.._escape files/_.._.._evil.sh"));
  EXPECT_TRUE(files.contains("_.._escape files/_etc_passwd.txt"));
  EXPECT_TRUE(files.contains("_.._escape files/attachment.txt"));
  EXPECT_TRUE(files.contains("_con.html"));
  EXPECT_TRUE(files.contains("a_b.html"));
  EXPECT_TRUE(files.contains("index 2.html"));
  EXPECT_THAT(readFile(out_ / "index.html"), HasSubstr("<a href=\"index%202.html\">index</a>"));
  for (const std::string& file : files) {
    // Every path component, not only the whole path, stays within 255 bytes.
    for (const auto& part : fs::path(file)) EXPECT_LE(part.string().size(), 255u) << file;
  }
}

// Tags lead to one page each inside tags/ (hostile names included), the
// attributes a reader wants stand under the dates with every attribute in a
// collapsed list, and every page names the notebook.
TEST_F(ConvertTest, TagsGetAPageEachAndAttributesShowUnderTheDates) {
  importer_.add("Trip", "<p>a</p>");
  // " travel " and "" are expected to make no page, "Travel" a numbered one beside "travel", and
  // the other tags sanitized names.
  importer_.notes["NA0"]->setTags(std::vector<std::string>{"travel", " travel ", "", "../../escape",
                                                           "<b>bold</b>", "Travel", "con"});
  // The attributes carry markup, a javascript: URL and an ampersand, to show they are escaped and
  // that the URL never becomes a link.
  importer_.notes["NA0"]->setAttributes(records::Attributes{{"author", "Ann <b>"},
                                                            {"source-url", "javascript:alert(1)"},
                                                            {"latitude", "47.3769"},
                                                            {"longitude", "8.5417"},
                                                            {"reminder-time", "20190405T143000Z"},
                                                            {"application-data:k", "v & w"}});
  importer_.add("Second", "<p>b</p>");
  importer_.notes["NA1"]->setTags(std::vector<std::string>{"travel"});
  importer_.notes["NA1"]->setAttributes(
      records::Attributes{{"source-url", "https://example.org/a?b=1&c=2\"><script>"}});
  importer_.add("Plain", "<p>c</p>");
  const ConvertSummary summary = convert();
  ASSERT_FALSE(summary.failure);

  std::set<std::string> tagFiles;
  for (const std::string& file : filesBelow(out_)) {
    if (file.starts_with("tags/")) tagFiles.insert(file);
  }
  EXPECT_EQ(tagFiles, (std::set<std::string>{"tags/travel.html", "tags/_.._escape.html",
                                             "tags/_b_bold__b_.html", "tags/Travel 2.html",
                                             "tags/_con.html"}));
  EXPECT_EQ(filesBelow(root_).size(), filesBelow(out_).size()) << "nothing written outside";

  const std::string trip = readFile(out_ / "Trip.html");
  EXPECT_THAT(trip, HasSubstr("Notebook <span class=\"notebook\">export</span>"));
  EXPECT_THAT(trip, HasSubstr("Tags: <a class=\"tag\" href=\"tags/travel.html\">travel</a> "
                              "<a class=\"tag\" href=\"tags/_.._escape.html\">../../escape</a> "
                              "<a class=\"tag\" href=\"tags/_b_bold__b_.html\">&lt;b&gt;bold"
                              "&lt;/b&gt;</a> <a class=\"tag\" href=\"tags/Travel%202.html\">"
                              "Travel</a>"));
  EXPECT_THAT(trip, HasSubstr("<dt>Author</dt><dd>Ann &lt;b&gt;</dd>\n"
                              "<dt>Source</dt><dd>javascript:alert(1)</dd>\n"
                              "<dt>Location</dt><dd>47.3769, 8.5417</dd>\n"
                              "<dt>Reminder</dt><dd><time datetime=\"2019-04-05T14:30:00Z\">"));
  // The count covers every attribute, the application-data one included.
  EXPECT_THAT(trip, HasSubstr("<details class=\"attributes\"><summary>All attributes (6)"));
  EXPECT_THAT(trip, HasSubstr("<tr><td>application-data:k</td><td>v &amp; w</td></tr>"));
  // The javascript: source appears only as text, never in an href.
  EXPECT_THAT(trip, Not(HasSubstr("href=\"javascript")));
  EXPECT_THAT(readFile(out_ / "Second.html"),
              HasSubstr("<a href=\"https://example.org/a?b=1&amp;c=2&quot;&gt;&lt;script&gt;\" "
                        "rel=\"noreferrer\">"));
  const std::string plain = readFile(out_ / "Plain.html");
  EXPECT_THAT(plain, Not(HasSubstr("Tags:")));
  EXPECT_THAT(plain, Not(HasSubstr("class=\"attributes\"")));
  EXPECT_THAT(plain, HasSubstr("Notebook <span class=\"notebook\">export</span>"));

  const std::string travel = readFile(out_ / "tags/travel.html");
  EXPECT_THAT(travel, HasSubstr("<h1>Tag <span class=\"tag\">travel</span></h1>"));
  EXPECT_THAT(travel, HasSubstr("2 notes"));
  EXPECT_THAT(travel, HasSubstr("<a href=\"../Trip.html\">Trip</a>"));
  EXPECT_THAT(travel, HasSubstr("<a href=\"../Second.html\">Second</a>"));
  EXPECT_THAT(travel, HasSubstr("<a href=\"../index.html\">All notes</a>"));
  // A tag page also links the other tags of its notes, here Trip's "con".
  EXPECT_THAT(travel, HasSubstr("href=\"../tags/_con.html\""));
  // Plain has no tag, so no tag page lists it.
  EXPECT_THAT(travel, Not(HasSubstr("Plain")));

  const std::string index = readFile(out_ / "index.html");
  EXPECT_THAT(index, HasSubstr("<th>Tags</th>"));
  EXPECT_THAT(index, HasSubstr("<td><a class=\"tag\" href=\"tags/travel.html\">travel</a></td>"));
  EXPECT_THAT(index, HasSubstr("<p class=\"tags\">Tags: "));
}

TEST_F(ConvertTest, NotesWithoutUsableContentStillGetTheirPage) {
  // With neither title nor content, the page is named "Untitled" and still keeps its attachment.
  importer_.add(std::nullopt, std::nullopt, {resource("kept.png", "image/png", "P", "p1")});
  importer_.add("Broken", "not ENML");
  // A nullopt conversion means the ENML could not be converted. The page then shows the original,
  // escaped, in <pre>.
  importer_.conversions["not ENML"] = std::nullopt;
  importer_.add("Cut short", "<en-note><b>bold</en-note>");
  // ENML that is not well-formed converts up to the fault, without the end.
  importer_.conversions["<en-note><b>bold</en-note>"] = std::string(kDocumentStart) + "<b>";
  const ConvertSummary summary = convert();
  ASSERT_FALSE(summary.failure);
  EXPECT_EQ(summary.notesImported, 3u);
  // Each of the three notes carries a notice.
  EXPECT_EQ(summary.notesWithNotices, 3u);

  const std::string untitled = readFile(out_ / "Untitled.html");
  EXPECT_THAT(untitled, HasSubstr("This note has no content."));
  EXPECT_THAT(untitled, HasSubstr("src=\"Untitled%20files/kept.png\""));
  EXPECT_THAT(untitled, HasSubstr("2019-04-05T14:30:00Z"));

  const std::string broken = readFile(out_ / "Broken.html");
  EXPECT_THAT(broken, HasSubstr("could not be converted"));
  EXPECT_THAT(broken, HasSubstr("<pre>not ENML</pre>"));

  const std::string cut = readFile(out_ / "Cut short.html");
  EXPECT_THAT(cut, HasSubstr("damaged"));
  // The <b> left open by the cut is expected to be closed on the page.
  EXPECT_THAT(cut, HasSubstr("<b></b>"));
  EXPECT_THAT(cut, HasSubstr("<pre>&lt;en-note&gt;&lt;b&gt;bold&lt;/en-note&gt;</pre>"));
}

TEST_F(ConvertTest, ARecordThatCannotBeReadStillKeepsItsAttachments) {
  importer_.add("Gone", "x", {resource("a.txt", "text/plain", "A", "a")});
  // With the note gone, its fetch yields null, so the page has no title and is named "Untitled".
  importer_.notes.clear();
  // A second resource id fetches as null. This gives the "could not be read" notice, while a.txt
  // is still written.
  importer_.items[0].resourceIds->push_back("missing resource");
  const ConvertSummary summary = convert();
  ASSERT_FALSE(summary.failure);
  const std::string page = readFile(out_ / "Untitled.html");
  EXPECT_THAT(page, HasSubstr("record could not be read"));
  EXPECT_THAT(page, HasSubstr("1 attachment of the note could not be read."));
  EXPECT_EQ(readFile(out_ / "Untitled files/a.txt"), "A");
}

// The index names what the importer said stopped its run, and only that:
// a store failure is not blamed on the export.
TEST_F(ConvertTest, AnArchiveErrorKeepsTheNotesBeforeItAndNamesItsCause) {
  struct Case {
    const char* name;
    Error error;
    const char* told;
    const char* notTold;
  };
  // In the parse-error case the last field appears in parentheses after the description. In the
  // other case it is empty.
  const Case kCases[] = {
      {"parse error", Error{"NSXMLParserErrorDomain", 76, "mismatched tag", "line 9, column 2"},
       "The export could not be read to its end: mismatched tag (line 9, column 2)",
       "stopped before the end"},
      {"full disk",
       Error{"NSPOSIXErrorDomain", 28,
             "Note 2 of the export could not be archived: No space left "
             "on device.",
             ""},
       "The importer stopped before the end of the export: Note 2 of the export could not be "
       "archived: No space left on device.",
       "could not be read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case. out_ is reused, so the second case's run writes over the
    // first's.
    importer_ = FakeImporter();
    importer_.add("First", "x");
    // Three counted but one archived: two notes are reported as not imported.
    importer_.count = 3;
    importer_.archiveError = c.error;
    const ConvertSummary summary = convert();
    // An archive error is reported in summary.archiveError, not as a failure, and the note before
    // it is still written.
    EXPECT_FALSE(summary.failure);
    ASSERT_TRUE(summary.archiveError);
    EXPECT_EQ(summary.notesImported, 1u);
    EXPECT_EQ(summary.notesNotImported(), 2u);
    const std::string index = readFile(out_ / "index.html");
    EXPECT_THAT(index, HasSubstr(c.told));
    EXPECT_THAT(index, Not(HasSubstr(c.notTold)));
    EXPECT_THAT(summaryText(summary), HasSubstr(c.told));
  }
}

TEST_F(ConvertTest, ABrokenConnectionStopsButKeepsWhatWasDone) {
  importer_.add("Done", "x");
  importer_.add("Lost", "x");
  // NA1 is the second note. Its fetch fails, so only "A0" is cleaned up.
  importer_.failingNoteId = "NA1";
  const ConvertSummary summary = convert();
  ASSERT_TRUE(summary.failure);
  EXPECT_EQ(summary.failure->localizedDescription, "Broken pipe");
  EXPECT_EQ(summary.notesImported, 1u);
  EXPECT_THAT(importer_.cleaned, ElementsAre("A0"));
  const std::string index = readFile(out_ / "index.html");
  // The index is still written and lists only the note finished before the failure.
  EXPECT_THAT(index, HasSubstr("Done.html"));
  EXPECT_THAT(index, Not(HasSubstr("Lost")));
}

TEST_F(ConvertTest, CallsInFlightAndPagesBuiltAtOnceWriteTheSameFolder) {
  constexpr int kNotes = 300;
  // First the reference run: the plain fake, one call at a time, into out_.
  addManyNotes(importer_, kNotes);
  const ConvertSummary oneAtATime = convert();
  ASSERT_FALSE(oneAtATime.failure);

  PipelinedFakeImporter pipelined;
  // second serves pipelined's records under the same recordsMutex_, so both connections fetch from
  // one set of maps and counters.
  PipelinedFakeImporter second(&pipelined);
  addManyNotes(pipelined, kNotes);
  const fs::path out = root_ / "pipelined";
  // second is passed as an extra connection, and pipelined stays the main one.
  client::ImporterCalls* const more[] = {&second};
  const ConvertSummary summary = convertWith(pipelined, out, more);
  ASSERT_FALSE(summary.failure);
  EXPECT_EQ(summary.notesImported, oneAtATime.notesImported);
  EXPECT_EQ(summary.notesWithNotices, oneAtATime.notesWithNotices);
  EXPECT_EQ(summary.attachments, oneAtATime.attachments);
  EXPECT_EQ(summary.attachmentBytes, oneAtATime.attachmentBytes);
  // Every file, the index included, byte for byte.
  const std::set<std::string> files = filesBelow(out_);
  // Matching names and bytes show that file naming and content do not depend on the order in which
  // answers arrive.
  ASSERT_EQ(filesBelow(out), files);
  for (const std::string& file : files)
    EXPECT_EQ(readFile(out / file), readFile(out_ / file)) << file;
  // Every note cleaned up once, and fetches never far ahead of cleanups.
  std::vector<std::string> cleaned = pipelined.cleaned;
  // Both connections append to pipelined.cleaned in whatever order answers come, so the lists are
  // compared sorted.
  std::sort(cleaned.begin(), cleaned.end());
  std::vector<std::string> expected = importer_.cleaned;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cleaned, expected);
  EXPECT_EQ(pipelined.notesAhead, 0);
  // Above 1 shows that fetches overlapped, and at most 40 bounds how far fetching ran ahead of
  // cleanup.
  EXPECT_GT(pipelined.maxNotesAhead, 1);
  EXPECT_LE(pipelined.maxNotesAhead, 40);
}

TEST_F(ConvertTest, AFailureAmidCallsInFlightListsEveryPageWritten) {
  PipelinedFakeImporter pipelined;
  addManyNotes(pipelined, 60);
  // NA40 is the 41st note, so notes 0 to 39 should be written.
  pipelined.failingNoteId = "NA40";
  const ConvertSummary summary = convertWith(pipelined, out_);
  ASSERT_TRUE(summary.failure);
  EXPECT_EQ(summary.failure->localizedDescription, "Broken pipe");
  // The notes before the failure, and no later one, are written and listed.
  EXPECT_EQ(summary.notesImported, 40u);
  std::set<std::string> pages;
  for (const std::string& file : filesBelow(out_)) {
    // add() sets no tags, so besides the index only note pages end in ".html".
    if (file.ends_with(".html") && file != "index.html") pages.insert(file);
  }
  EXPECT_EQ(pages.size(), 40u);
  const std::string index = readFile(out_ / "index.html");
  for (const std::string& page : pages) {
    std::string url;
    // Only spaces are percent-encoded here. That is enough for names made of "Note", "Untitled",
    // digits and spaces.
    for (const char c : page) url += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_THAT(index, HasSubstr("href=\"" + url + "\"")) << page;
  }
  // The failed note and every note after it are never cleaned up.
  EXPECT_EQ(pipelined.cleaned.size(), 40u);
}

TEST_F(ConvertTest, ConvertingAgainReplacesFilesAndNeverWritesThroughLinks) {
  importer_.add("Note", "first", {resource("a.txt", "text/plain", "new", "a")});
  importer_.notes["NA0"]->setTags(std::vector<std::string>{"work"});
  // Symlinks to a file outside the output stand where the page and the attachment will be written.
  fs::create_directories(out_ / "Note files");
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "keep me";
  fs::create_symlink(outside, out_ / "Note.html");
  fs::create_symlink(outside, out_ / "Note files" / "a.txt");
  // A link in place of the tags folder is replaced, not followed.
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", out_ / "tags");
  // The run must replace the links and leave outside.txt and the elsewhere folder untouched.
  const ConvertSummary summary = convert();
  ASSERT_FALSE(summary.failure) << summary.failure->localizedDescription;
  EXPECT_EQ(readFile(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(out_ / "Note.html"));
  EXPECT_EQ(readFile(out_ / "Note files" / "a.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(out_ / "tags"));
  EXPECT_TRUE(fs::is_regular_file(out_ / "tags" / "work.html"));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // The same export again gives the same names, not "Note 2".
  FakeImporter again;
  // A second run with only "Note": the earlier output must not count as a name already taken.
  again.add("Note", "second");
  // Replaces the fixture's fake, and with it the first run's cleanup history.
  importer_ = std::move(again);
  ASSERT_FALSE(convert().failure);
  EXPECT_THAT(readFile(out_ / "Note.html"), HasSubstr("second"));
  EXPECT_FALSE(fs::exists(out_ / "Note 2.html"));
}

TEST_F(ConvertTest, AnOutputFolderThatCannotBeMadeFails) {
  // A regular file stands where a folder is needed, so the output folder cannot be created.
  std::ofstream(root_ / "file") << "x";
  out_ = root_ / "file" / "out";  // through a regular file: ENOTDIR
  importer_.add("Note", "x");
  const ConvertSummary summary = convert();
  ASSERT_TRUE(summary.failure);
  EXPECT_FALSE(summary.index);
  // The failure comes before any note is cleaned up.
  EXPECT_TRUE(importer_.cleaned.empty());
}

}  // namespace
}  // namespace scriva::cli
