// Copyright 2026 The Scriva Importer Authors.
//
// End to end through the real programs: enex-import talks to a service it
// starts itself on a socket of the test's own, with the documents folder in
// a temporary directory, so every import directory can be checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "client/service_launch.h"
#include "common/base64_encode.h"
#include "common/corpus.h"
#include "host/md5.h"
#include "platform/base64.h"
#include "tools/e2e_testutil.h"

namespace scriva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Members in the order written, so tests can check which keys are there.
using Json = nlohmann::ordered_json;

// End-to-end tests that drive the enex-import binary through the fixture's run helper and read
// back its standard output, standard error and exit status. JSON replies are parsed with parsed,
// and their member order is checked with keys, because the tool writes members in a fixed order.
// Most tests use the sample export and the fixture's service. Others build exports with
// notesWithAttachments, launch their own service under a file-size limit or in a mount namespace
// with a small tmpfs, or move the default socket to watch the service start on demand. After
// archiving runs the import folder is checked for leftover directories.
class EnexImportTest : public EnexImportFixture {};

// The JSON text of standard output; null, with a failure, when it is not
// one valid JSON text.
Json parsed(const ProcessResult& result) {
  // With allow_exceptions false, a bad reply comes back as a discarded value rather than a thrown
  // exception, so only this expectation fails and the test keeps running.
  Json json = Json::parse(result.out, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << result.out << "\nstandard error: " << result.err;
    // Returning null lets callers test is_null and stop, as the corpus and full-disk tests do,
    // instead of calling at() on a value that is not an object.
    return nullptr;
  }
  return json;
}

// `count` notes "Note 0", "Note 1", ..., each with one attachment of
// `bytes` bytes that differ from note to note.
std::string notesWithAttachments(int count, std::size_t bytes) {
  std::string xml;
  for (int n = 0; n < count; ++n) {
    std::string data(bytes, '\0');
    // Each byte is (i*31+n) mod 251, so notes never share attachment bytes. For note 1 the first
    // bytes are 1, 32 and 63.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 31 + n) % 251);
    xml += "<note><title>Note " + std::to_string(n) +
           "</title><content><![CDATA[<en-note>text</en-note>]]></content><resource><data>" +
           base64Encode(data) +
           "</data><mime>application/octet-stream</mime><resource-attributes><file-name>a.bin"
           "</file-name></resource-attributes></resource></note>\n";
  }
  return xml;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  // With ordered_json, items() yields members in the order the program wrote them, so ElementsAre
  // checks both which keys exist and their order.
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST_F(EnexImportTest, EverySubcommandRoundTripsTheSampleAsJson) {
  const fs::path sample = samplePath();
  ProcessResult count = run({"--json", "count", sample.string()});
  ASSERT_EQ(count.exitCode, 0) << count.err;
  EXPECT_EQ(count.out, "9\n");

  // Here --json comes after the subcommand, while the count run above puts it before; both
  // placements must work.
  ProcessResult archive = run({"archive", "--json", sample.string()});
  ASSERT_EQ(archive.exitCode, 0) << archive.err;
  const Json reply = parsed(archive);
  // On success error is present and null, not left out, so callers can test it without checking
  // for the key.
  EXPECT_THAT(keys(reply), ElementsAre("items", "error"));
  EXPECT_TRUE(reply.at("error").is_null());
  const Json& items = reply.at("items");
  ASSERT_EQ(items.size(), 9u);
  // "resourceIds" only on the notes with attachments: 1, 0, 0, 3, 0, 0, 2, 0, 0.
  const std::vector<std::size_t> resourceCounts = {1, 0, 0, 3, 0, 0, 2, 0, 0};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    if (resourceCounts[i] == 0) {
      EXPECT_THAT(keys(items[i]), ElementsAre("archiveId", "noteId"));
    } else {
      EXPECT_THAT(keys(items[i]), ElementsAre("archiveId", "noteId", "resourceIds"));
      EXPECT_EQ(items[i].at("resourceIds").size(), resourceCounts[i]);
    }
    // Archive leaves one directory per item, named by its archiveId, under the import folder.
    // Cleanup at the end must remove each of them.
    EXPECT_TRUE(fs::is_directory(importFolder() / items[i].at("archiveId").get<std::string>()));
  }

  // The first note, then the same fetch again: the record is gone.
  const std::string welcomeArchive = items[0].at("archiveId").get<std::string>();
  ProcessResult note =
      run({"--json", "note", welcomeArchive, items[0].at("noteId").get<std::string>()});
  ASSERT_EQ(note.exitCode, 0) << note.err;
  const Json welcome = parsed(note);
  EXPECT_THAT(keys(welcome), ElementsAre("title", "content", "created", "updated", "resources",
                                         "tags", "attributes"));
  EXPECT_EQ(welcome.at("title").get<std::string>(), "Welcome to Scriva");
  EXPECT_THAT(welcome.at("content").get<std::string>(), StartsWith("<?xml version=\"1.0\""));
  EXPECT_EQ(welcome.at("created").get<std::string>(), "2019-04-05T14:30:00Z");
  EXPECT_EQ(welcome.at("updated").get<std::string>(), "2019-04-06T09:15:00Z");
  // The welcome note has one attachment, yet resources is null in the note reply; attachments are
  // fetched one by one through their resource ids.
  EXPECT_TRUE(welcome.at("resources").is_null());
  EXPECT_EQ(welcome.at("tags"), Json::array({"welcome"}));
  EXPECT_EQ(welcome.at("attributes"), Json({{"author", "Scriva sample"}}));
  ProcessResult again =
      run({"--json", "note", welcomeArchive, items[0].at("noteId").get<std::string>()});
  EXPECT_EQ(again.exitCode, 0);
  // A second fetch exits 0 and prints null: a record already handed back is an ordinary outcome,
  // not an error.
  EXPECT_EQ(again.out, "null\n");

  // A resource, saved to a file, whose bytes match both digests.
  const fs::path saved = scratch() / "sunrise.png";
  ProcessResult resource =
      run({"--json", "resource", welcomeArchive, items[0].at("resourceIds")[0].get<std::string>(),
           "--save", saved.string()});
  ASSERT_EQ(resource.exitCode, 0) << resource.err;
  const Json image = parsed(resource);
  EXPECT_THAT(keys(image), ElementsAre("isAttachment", "mime", "fileName", "data", "md5Hash",
                                       "imageWidth", "imageHeight", "duration", "attributes"));
  EXPECT_EQ(image.at("attributes"), Json({{"file-name", "sunrise.png"}}));
  EXPECT_FALSE(image.at("isAttachment").get<bool>());
  EXPECT_EQ(image.at("mime").get<std::string>(), "image/png");
  EXPECT_EQ(image.at("fileName").get<std::string>(), "sunrise.png");
  EXPECT_EQ(image.at("imageWidth").get<double>(), 96);
  EXPECT_EQ(image.at("imageHeight").get<double>(), 64);
  EXPECT_EQ(image.at("duration").get<double>(), 0);
  const std::string bytes = readFile(saved);
  // data carries the length and md5 of the bytes, while the bytes themselves go to the --save
  // file, so they are compared against what was saved.
  EXPECT_EQ(image.at("data").at("length").get<double>(), static_cast<double>(bytes.size()));
  const std::string digest =
      host::md5(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(image.at("data").at("md5").get<std::string>(), digest);
  EXPECT_EQ(image.at("md5Hash").get<std::string>(), digest);
  // The export's hash attribute for this resource equals the MD5 of the saved bytes, so the
  // decoded bytes are the ones the export described.
  EXPECT_THAT(readFile(samplePath()), HasSubstr("hash=\"" + digest + "\""));
  ProcessResult gone =
      run({"--json", "resource", welcomeArchive, items[0].at("resourceIds")[0].get<std::string>()});
  EXPECT_EQ(gone.exitCode, 0);
  EXPECT_EQ(gone.out, "null\n");

  // The voice memo carries its duration; the note without content has none.
  const Json& tripResources = items[3].at("resourceIds");
  const Json memo = parsed(run({"--json", "resource", items[3].at("archiveId").get<std::string>(),
                                tripResources[2].get<std::string>()}));
  EXPECT_EQ(memo.at("mime").get<std::string>(), "audio/wav");
  EXPECT_EQ(memo.at("duration").get<double>(), 0.5);
  const Json empty = parsed(run({"--json", "note", items[5].at("archiveId").get<std::string>(),
                                 items[5].at("noteId").get<std::string>()}));
  EXPECT_EQ(empty.at("title").get<std::string>(), "Empty note");
  EXPECT_TRUE(empty.at("content").is_null());
  EXPECT_FALSE(empty.contains("tags")) << "only present when the note has tags";

  // Cleanup prints nothing and removes the directory, whether or not it
  // still holds records.
  for (const Json& item : items) {
    ProcessResult cleanup = run({"--json", "cleanup", item.at("archiveId").get<std::string>()});
    EXPECT_EQ(cleanup.exitCode, 0) << cleanup.err;
    EXPECT_EQ(cleanup.out, "");
  }
  // Empty means cleanup removed every directory archive made, including those whose records were
  // already fetched.
  EXPECT_THAT(importDirectories(), IsEmpty());
}

TEST_F(EnexImportTest, HtmlAndTitleReadAFileOrStandardInput) {
  const std::string enml =
      "\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note><div style=\"color:red\">Fish &amp; "
      "<b>chips</b></div><en-todo checked=\"true\"/>Buy milk<br/><en-media hash=\"0f1e2d\" "
      "type=\"image/png\"/>Done</en-note>";
  // With no file argument, html reads ENML from standard input.
  ProcessResult html = run({"--json", "html"}, enml);
  ASSERT_EQ(html.exitCode, 0) << html.err;
  // With --json the page is printed as one JSON string, which is why the quotes are escaped.
  EXPECT_EQ(html.out,
            "\"<html><head><meta charset=\\\"utf-8\\\"></head><body><div "
            "style=\\\"color:red\\\">Fish &amp; <b>chips</b></div>{{ScrivaCheckbox:YES}}Buy "
            "milk<br/>{{ScrivaAttachment:0f1e2d}}Done</body></html>\"\n");

  const fs::path file = scratch() / "fragment.html";
  std::ofstream(file) << "<p>no en-note here</p>";
  ProcessResult absent = run({"--json", "html", file.string()});
  EXPECT_EQ(absent.exitCode, 0);
  // Input without en-note gives null and exit status 0, not an error.
  EXPECT_EQ(absent.out, "null\n");

  ProcessResult title =
      run({"--json", "title", "-"}, "<html><head><title>Fish &amp; chips</title></head></html>");
  EXPECT_EQ(title.exitCode, 0) << title.err;
  EXPECT_EQ(title.out, "\"Fish & chips\"\n");
  ProcessResult noTitle = run({"--json", "title"}, "<html><body><p>x</p></body></html>");
  EXPECT_EQ(noTitle.exitCode, 0);
  EXPECT_EQ(noTitle.out, "null\n");

  // For a person: the text itself.
  ProcessResult readable = run({"title"}, "<html><head><title>Hello</title></head></html>");
  // Without --json the title is printed raw, without JSON quotes.
  EXPECT_EQ(readable.out, "Hello\n");
}

TEST_F(EnexImportTest, UsageErrorsAndUnreachableThingsExitWithOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* output;  // expected in standard output or standard error
  };
  const std::string missing = (scratch() / "missing.enex").string();
  // Only the help cases exit 0. Every other case exits 1 and must name its cause.
  const Case kCases[] = {
      {"no subcommand", {}, 1, "subcommand"},
      {"unknown subcommand", {"frobnicate"}, 1, "unknown command 'frobnicate'"},
      {"missing argument", {"note", "only-one"}, 1, "NOTE_ID"},
      {"help", {"--help"}, 0, "convert"},
      {"subcommand help", {"resource", "--help"}, 0, "--save"},
      {"unreadable file", {"count", missing}, 1, "cannot read"},
      {"a folder is no export", {"archive", scratch().string()}, 1, "cannot read"},
      {"nothing listens at --socket",
       {"--socket", (scratch() / "nobody.sock").string(), "count", samplePath().string()},
       1,
       "cannot reach the importer"},
      {"unreadable ENML file", {"html", missing}, 1, "cannot read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Standard output and standard error are matched together, because the table does not say
    // which stream carries each message.
    EXPECT_THAT(result.out + result.err, HasSubstr(c.output));
  }
}

TEST_F(EnexImportTest, RefusesAFifoAtOnce) {
  const fs::path fifo = scratch() / "pipe.enex";
  // Opening a FIFO for reading blocks until a writer appears. The tool has to reject it by its
  // file type without waiting, or the run would hit the time limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* subcommand : {"count", "archive"}) {
    SCOPED_TRACE(subcommand);
    // A short time limit, so that waiting for a writer fails the test.
    ProcessResult result =
        runProcess({std::string(SCRIVA_BIN_DIR) + "/enex-import", subcommand, fifo.string()}, {},
                   {}, std::chrono::seconds(10));
    // isTimedOut would mean the tool blocked waiting for a writer.
    EXPECT_FALSE(result.isTimedOut);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("not a regular file"));
  }
}

TEST_F(EnexImportTest, SocketOptionOnlyConnects) {
  // Together with the unreachable --socket case, this shows that --socket uses an existing service
  // as given.
  ProcessResult count =
      run({"--socket", socketPath().string(), "--json", "count", samplePath().string()});
  EXPECT_EQ(count.exitCode, 0) << count.err;
  EXPECT_EQ(count.out, "9\n");
}

TEST_F(EnexImportTest, StartsTheServiceOnDemandAndAgainAfterItsIdleExit) {
  // An endpoint where nothing listens yet: the first call starts a service
  // there, which leaves after a second without connections.
  const fs::path endpoint = scratch() / "run" / "on-demand.sock";
  // SCRIVA_IMPORTER_SOCKET moves the default endpoint into the scratch folder. An idle time of one
  // second lets the test watch the service leave.
  const std::map<std::string, std::string> environment = {
      {"SCRIVA_IMPORTER_SOCKET", endpoint.string()}, {"SCRIVA_IMPORTER_IDLE_SECONDS", "1"}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Without --socket, the tool starts a service at the endpoint when none answers there.
    ProcessResult count = run({"--json", "count", samplePath().string()}, {}, environment);
    EXPECT_EQ(count.exitCode, 0) << count.err;
    EXPECT_EQ(count.out, "9\n");
    ProcessResult connected =
        run({"--socket", endpoint.string(), "count", samplePath().string()}, {}, environment);
    EXPECT_EQ(connected.exitCode, 0) << connected.err;
    // 2.5 seconds leaves a margin beyond the one-second idle time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // --socket never starts a service, so exit status 1 here means nothing listens any more. The
    // next round must therefore start a fresh service.
    EXPECT_EQ(run({"--socket", endpoint.string(), "count", samplePath().string()}).exitCode, 1)
        << "the service should have left after its idle time";
  }
}

TEST_F(EnexImportTest, ConvertsTheSampleIntoLinkedPages) {
  const fs::path out = scratch() / "out";
  ProcessResult result = run({"convert", samplePath().string(), "-o", out.string(), "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json summary = parsed(result);
  EXPECT_EQ(summary.at("notesCounted").get<double>(), 9);
  EXPECT_EQ(summary.at("notesImported").get<double>(), 9);
  EXPECT_EQ(summary.at("notesNotImported").get<double>(), 0);
  // The 6 attachments are the 1 + 3 + 2 resources of the sample's three notes that have any.
  EXPECT_EQ(summary.at("attachments").get<double>(), 6);
  EXPECT_TRUE(summary.at("error").is_null());
  EXPECT_EQ(fs::path(summary.at("index").get<std::string>()), fs::absolute(out / "index.html"));

  checkConvertedFolder(out, samplePath(), /*isEveryResourceSaved=*/true);
  // convert archives through the service and must clean up every import directory it made.
  EXPECT_THAT(importDirectories(), IsEmpty());

  const std::string welcome = readFile(out / "Welcome to Scriva.html");
  EXPECT_THAT(welcome, HasSubstr("Caf\xC3\xA9\xC2\xA0"
                                 "cr\xC3\xA8me"));  // named entities
  // Text decoded from entities is escaped again for HTML on the page.
  EXPECT_THAT(welcome, HasSubstr("Fish &amp; chips, and a &lt; b when b &gt; a."));
  // Attachment links are percent-encoded relative paths into the note's own files folder.
  EXPECT_THAT(welcome, HasSubstr("<img class=\"attachment\" src=\"Welcome%20to%20Scriva%20files/"
                                 "sunrise.png\""));
  const std::string shopping = readFile(out / "Shopping list.html");
  EXPECT_THAT(shopping, HasSubstr("<input type=\"checkbox\" disabled checked>Milk"));
  EXPECT_THAT(shopping, HasSubstr("<input type=\"checkbox\" disabled>Bread"));
  // A second note with the same title gets a numbered page name instead of overwriting the first.
  EXPECT_TRUE(fs::exists(out / "Shopping list 2.html"));
  const std::string trip = readFile(out / "Trip to Z\xC3\xBCrich.html");
  EXPECT_THAT(trip, HasSubstr("<audio class=\"attachment\""));
  EXPECT_THAT(trip, HasSubstr("boarding-pass.pdf</a>"));
  EXPECT_THAT(readFile(out / "Secret plans.html"), Not(HasSubstr("RU5DMI")));
  EXPECT_THAT(readFile(out / "Empty note.html"), HasSubstr("This note has no content."));
  const std::string receipts = readFile(out / "Scanned receipts.html");
  // The receipts page shows a placeholder for a media tag with no matching resource. It also lists
  // the attachments the content never shows.
  EXPECT_THAT(receipts, HasSubstr("[missing attachment "));
  EXPECT_THAT(receipts, HasSubstr("Attachments not shown in the note"));
  EXPECT_THAT(receipts, HasSubstr("receipt-back.png"));
  // Characters not allowed in file names became underscores in the page name, while the heading
  // keeps the full title, HTML-escaped.
  EXPECT_THAT(readFile(out / "Caf\xC3\xA9 & Friends_ _Plans_.html"),
              HasSubstr("<h1>Caf\xC3\xA9 &amp; Friends: &lt;Plans&gt;</h1>"));

  // Every page names the notebook and shows its note's tags and author;
  // each tag has a page listing its notes, one folder down.
  EXPECT_THAT(welcome, HasSubstr("Notebook <span class=\"notebook\">sample</span>"));
  EXPECT_THAT(welcome, HasSubstr("<dt>Author</dt><dd>Scriva sample</dd>"));
  EXPECT_THAT(welcome, HasSubstr("Tags: <a class=\"tag\" href=\"tags/welcome.html\">welcome</a>"));
  std::set<std::string> tagPages;
  // Directory order is unspecified, so the names go into a set before comparing.
  for (const auto& entry : fs::directory_iterator(out / "tags")) {
    tagPages.insert(entry.path().filename().string());
  }
  EXPECT_EQ(tagPages, (std::set<std::string>{"welcome.html", "todo.html", "travel.html",
                                             "receipts.html", "talks.html", "to read.html"}));
  const std::string todo = readFile(out / "tags" / "todo.html");
  EXPECT_THAT(todo, HasSubstr("2 notes"));
  EXPECT_THAT(todo, HasSubstr("<a href=\"../Shopping%20list.html\">Shopping list</a>"));
  EXPECT_THAT(todo, HasSubstr("<a href=\"../Shopping%20list%202.html\">Shopping list</a>"));
  EXPECT_THAT(todo, HasSubstr("Notebook <span class=\"notebook\">sample</span>"));
  EXPECT_THAT(readFile(out / "tags" / "travel.html"),
              HasSubstr("<a href=\"../Notes%20from%20the%20harbour%20talk.html\">"));

  // The clipped note: what a reader wants under the dates, everything in
  // the collapsed list, and its tags.
  const std::string talk = readFile(out / "Notes from the harbour talk.html");
  // The metadata list holds the chosen attributes in this fixed order. The source URL is escaped
  // in both href and text, and reminder times are shown in UTC.
  EXPECT_THAT(talk,
              HasSubstr("<dt>Author</dt><dd>Mia Costa</dd>\n"
                        "<dt>Source</dt><dd><a href=\"https://example.org/talks/harbour?day=2&amp;"
                        "room=B\" rel=\"noreferrer\">https://example.org/talks/harbour?day=2&amp;"
                        "room=B</a></dd>\n"
                        "<dt>Location</dt><dd>38.7071, -9.1355</dd>\n"
                        "<dt>Reminder</dt><dd><time datetime=\"2019-10-07T09:00:00Z\">2019-10-07 "
                        "09:00:00 UTC</time></dd>\n"
                        "<dt>Reminder done</dt><dd><time datetime=\"2019-10-07T10:15:00Z\">"
                        "2019-10-07 10:15:00 UTC</time></dd>\n"
                        "<dt>Source application</dt><dd>Scriva sample clipper</dd>\n</dl>"));
  // The collapsed table lists all 11 raw attributes, including ones the list above leaves out,
  // with their values as written.
  EXPECT_THAT(talk, HasSubstr("<summary>All attributes (11)</summary>"));
  EXPECT_THAT(talk, HasSubstr("<tr><td>application-data:sample.rating</td><td>5</td></tr>"));
  EXPECT_THAT(talk, HasSubstr("<tr><td>reminder-order</td><td>1570208400000</td></tr>"));
  EXPECT_THAT(talk, HasSubstr("<a class=\"tag\" href=\"tags/to%20read.html\">to read</a>"));

  // For a person: the summary and where to open the index.
  ProcessResult readable = run({"convert", samplePath().string(), "-o", out.string()});
  // Converting again into the same output folder still succeeds.
  EXPECT_EQ(readable.exitCode, 0) << readable.err;
  EXPECT_THAT(readable.out, HasSubstr("notes imported      9"));
  EXPECT_THAT(readable.out, HasSubstr("Open " + fs::absolute(out / "index.html").string()));
}

// A service that cannot store every note (its files may not grow past a
// limit, as on a full disk) makes `archive` and `convert` fail with the
// reason the service gave, and leaves nothing behind.
TEST_F(EnexImportTest, ARunThatLosesANoteFailsWithItsCause) {
  const fs::path enex = scratch() / "big.enex";
  // The small first note fits, but the 64 KiB attachment of Note 0 cannot be written under the 16
  // KiB file-size limit set below.
  std::ofstream(enex, std::ios::binary) << "<en-export><note><title>small</title></note>"
                                        << notesWithAttachments(1, 64 * 1024) << "</en-export>";
  const fs::path endpoint = scratch() / "run" / "limited.sock";
  // The test makes its own listener and launches the service on it, so it can start the service
  // under a lowered limit and kill it at the end.
  Result<platform::UniqueFd> listener = client::listenAt(endpoint);
  ASSERT_TRUE(listener.ok()) << listener.status();
  client::ServiceLaunch launch;
  launch.program = fs::path(SCRIVA_BIN_DIR) / "scriva-importer";
  launch.listener = listener->get();
  launch.environment = {"SCRIVA_DOCUMENTS_DIR=" + (scratch() / "documents").string(),
                        "SCRIVA_IMPORTER_IDLE_SECONDS=0"};
  launch.detached = false;
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  // 16 * 1024 = 16384 bytes. Resource limits pass to a child across fork and exec, so lowering the
  // limit only around launchService gives it to the service while the test gets its own limit back
  // right after.
  lowered.rlim_cur = 16 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &lowered);
  Result<pid_t> pid = client::launchService(launch);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(pid.ok()) << pid.status();
  // File too large is the system's text for EFBIG, the error for writing past RLIMIT_FSIZE.
  const std::string cause = "The note \"Note 0\" could not be archived: File too large.";

  ProcessResult archive = run({"--socket", endpoint.string(), "archive", enex.string()});
  EXPECT_EQ(archive.exitCode, 1) << archive.err;
  EXPECT_THAT(archive.out, HasSubstr("1 note archived"));
  EXPECT_THAT(archive.out,
              HasSubstr("The importer stopped before the end of the export: " + cause));
  // Takes the 36 characters after the first "archive " in the output as the directory name. The
  // next line checks that exactly that directory is left.
  const std::string archived = archive.out.substr(archive.out.find("archive ") + 8, 36);
  EXPECT_THAT(importDirectories(), ElementsAre(archived));
  // archive keeps the note it stored, so this run clears the directory before convert is checked
  // for leftovers.
  run({"--socket", endpoint.string(), "cleanup", archived});

  ProcessResult convert = run({"--socket", endpoint.string(), "--json", "convert", enex.string(),
                               "-o", (scratch() / "out").string()});
  EXPECT_EQ(convert.exitCode, 1) << convert.err;
  const Json summary = parsed(convert);
  EXPECT_EQ(summary.at("notesImported").get<double>(), 1);
  // The error keeps a domain and a POSIX code, here EFBIG, beside the description, and failure
  // stays null, so failure and error are separate fields.
  EXPECT_EQ(summary.at("error").at("domain").get<std::string>(), "NSPOSIXErrorDomain");
  EXPECT_EQ(summary.at("error").at("code").get<double>(), EFBIG);
  EXPECT_THAT(summary.at("error").at("description").get<std::string>(), StartsWith(cause));
  EXPECT_TRUE(summary.at("failure").is_null());
  // Even a failed convert writes index.html, and the page states the cause.
  EXPECT_THAT(readFile(scratch() / "out" / "index.html"), HasSubstr("File too large"));
  // Unlike the archive run above, convert removes its import directory when it fails.
  EXPECT_THAT(importDirectories(), IsEmpty());

  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

// The same on a real file system that fills up: a documents folder on a
// small tmpfs, mounted in a mount namespace of the command's own, with the
// service started there on demand.
TEST_F(EnexImportTest, ConvertOnAFullDiskSaysSoAndLeavesNothing) {
  const fs::path documents = scratch() / "small";
  fs::create_directories(documents);
  const std::string unshare = findOnPath("unshare");
  // The test is skipped rather than failed where unshare is absent.
  if (unshare.empty()) GTEST_SKIP() << "no unshare(1)";
  const std::string mount = "mount -t tmpfs -o size=5m tmpfs '" + documents.string() + "'";
  // A trial mount in a throwaway namespace tells whether the real run below can mount at all.
  // Where mounting needs rights the test lacks, the test is skipped.
  if (runProcess({unshare, "-m", "/bin/sh", "-c", mount}).exitCode != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  }
  const fs::path enex = scratch() / "many.enex";
  // 200 notes of 48 KiB each come to 9600 KiB, about 9.4 MiB before base64, which is more than the
  // 5 MiB tmpfs holds.
  std::ofstream(enex, std::ios::binary)
      << "<en-export>" << notesWithAttachments(200, 48 * 1024) << "</en-export>";
  const fs::path left = scratch() / "left.txt";
  // Mount, convert, then list what the Import folder holds before the
  // namespace and its tmpfs go.
  const std::string script =
      mount + " || exit 99; \"$@\"; rc=$?; ls -A '" + (documents / "Import").string() + "' '" +
      (documents / "ImportJournal").string() + "' > '" + left.string() + "'; exit $rc";
  ProcessResult convert = runProcess(
      {unshare, "-m", "/bin/sh", "-c", script, "sh", std::string(SCRIVA_BIN_DIR) + "/enex-import",
       "--json", "convert", enex.string(), "-o", (scratch() / "out").string()},
      {{"SCRIVA_IMPORTER_SOCKET", (scratch() / "run" / "tmpfs.sock").string()},
       {"SCRIVA_DOCUMENTS_DIR", documents.string()},
       {"SCRIVA_IMPORTER_IDLE_SECONDS", "1"},
       {"SCRIVA_IMPORTER_PATH", ""}});
  // 99 can come only from the script's failed mount, which is a broken setup rather than a tool
  // failure.
  ASSERT_NE(convert.exitCode, 99) << convert.err;
  EXPECT_EQ(convert.exitCode, 1) << convert.err;
  const Json summary = parsed(convert);
  // parsed has already recorded a failure when the output is not JSON; returning here avoids at()
  // on null.
  if (summary.is_null()) return;
  const double imported = summary.at("notesImported").get<double>();
  EXPECT_GT(imported, 0);
  // Some, but not all, of the 200 notes fit before the disk filled.
  EXPECT_LT(imported, 200);
  // Each note here has exactly one attachment, so equal counts mean no imported page lost its
  // attachment.
  EXPECT_EQ(summary.at("attachments").get<double>(), imported) << "no page lacks its attachment";
  EXPECT_EQ(summary.at("error").at("code").get<double>(), ENOSPC);
  EXPECT_THAT(summary.at("error").at("description").get<std::string>(),
              HasSubstr("could not be archived: No space left on device"));
  // Only the two folder headings of ls: both folders are empty.
  const std::string listing = readFile(left);
  // ls -A on two empty folders prints only each heading, with a blank line between them; any
  // leftover file would appear in this listing.
  EXPECT_EQ(listing, (documents / "Import").string() + ":\n\n" +
                         (documents / "ImportJournal").string() + ":\n")
      << listing;
}

TEST_F(EnexImportTest, MarkupTypedInANoteStaysTextOnItsPage) {
  // Once the service handed this text back unescaped: the page showed a
  // live script, and a "<title>" typed in a note swallowed the rest of it.
  const fs::path enex = scratch() / "typed.enex";
  // Inside CDATA the ENML escapes stay as written, so the note's text shows markup and a literal
  // &amp; rather than live tags.
  std::ofstream(enex)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-export><note><title>Typed</title>"
         "<content><![CDATA[<en-note><div>x &lt;script&gt;alert(1)&lt;/script&gt;</div>"
         "<div>Put the page name inside &lt;title&gt; in the head.</div>"
         "<div title=\"&quot;&gt;&lt;b&gt;\">Fish &amp;amp; chips</div></en-note>]]></content>"
         "</note></en-export>";
  const fs::path out = scratch() / "typed";
  ProcessResult result = run({"convert", enex.string(), "-o", out.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string page = readFile(out / "Typed.html");
  // The page keeps each entity exactly as the note wrote it, in text and in the quoted attribute
  // alike.
  EXPECT_THAT(page, HasSubstr("<div>x &lt;script&gt;alert(1)&lt;/script&gt;</div>"));
  EXPECT_THAT(page, HasSubstr("<div>Put the page name inside &lt;title&gt; in the head.</div>"));
  EXPECT_THAT(page, HasSubstr("<div title=\"&quot;&gt;&lt;b&gt;\">Fish &amp;amp; chips</div>"));
  // No literal <script may appear anywhere on the page, head included.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
}

// convert reads on past damage by default and lists what it repaired and
// dropped; --strict stops at the first error. A repaired note costs
// nothing; a dropped one makes the exit status 1.
TEST_F(EnexImportTest, ConvertRepairsOrDropsBrokenNotesUnlessStrict) {
  // A CDATA section nested inside the content's own CDATA ends the outer one early. This note is
  // expected to be repaired, not dropped.
  const std::string nested =
      "<note><title>Nested</title><content><![CDATA[<en-note>a<![CDATA[IMG.JPG]]></en-note>]]>"
      "</content></note>\n";
  // The mismatched </y> cannot be repaired, so this note is dropped.
  const std::string mangled = "<note><title>Mangled</title><content/><x></y></note>\n";
  const fs::path repairable = scratch() / "repairable.enex";
  std::ofstream(repairable, std::ios::binary)
      << "<en-export>" << notesWithAttachments(1, 100) << nested << notesWithAttachments(1, 200)
      << "</en-export>";
  const fs::path damaged = scratch() / "damaged.enex";
  std::ofstream(damaged, std::ios::binary)
      << "<en-export>" << nested << mangled << notesWithAttachments(2, 300) << "</en-export>";

  ProcessResult repaired = run({"convert", repairable.string(), "-o", (scratch() / "r").string()});
  // A repaired note leaves the exit status at 0.
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_THAT(repaired.out, HasSubstr("notes imported      3\n"));
  EXPECT_THAT(repaired.out, HasSubstr("notes repaired      1\n"));
  EXPECT_THAT(repaired.out, HasSubstr("notes dropped       0\n"));
  EXPECT_THAT(repaired.out, HasSubstr("repaired at line 2, column "));
  checkConvertedFolder(scratch() / "r", repairable, /*isEveryResourceSaved=*/true);

  ProcessResult recovered =
      run({"--json", "convert", damaged.string(), "-o", (scratch() / "d").string()});
  // One dropped note makes the exit status 1, even though error stays null.
  EXPECT_EQ(recovered.exitCode, 1) << recovered.err;
  const Json summary = parsed(recovered);
  EXPECT_EQ(summary.at("notesCounted").get<double>(), 4);
  // The 3 imported notes are the repaired one and the two good ones; Mangled is dropped.
  EXPECT_EQ(summary.at("notesImported").get<double>(), 3);
  EXPECT_TRUE(summary.at("error").is_null());
  ASSERT_EQ(summary.at("recovery").size(), 2u);
  EXPECT_EQ(summary.at("recovery")[0].at("outcome"), "repaired");
  EXPECT_EQ(summary.at("recovery")[1],
            Json::parse(R"({"outcome": "dropped", "title": "Mangled", "line": 2, "column": 43,
                            "error": "mismatched tag"})"));
  // The index still names the dropped note.
  EXPECT_THAT(readFile(scratch() / "d" / "index.html"), HasSubstr("Mangled"));
  EXPECT_THAT(importDirectories(), IsEmpty());

  ProcessResult text = run({"convert", damaged.string(), "-o", (scratch() / "t").string()});
  EXPECT_THAT(text.out, HasSubstr("notes dropped       1\n"));
  EXPECT_THAT(text.out,
              HasSubstr("dropped at line 2, column 43, note \"Mangled\": mismatched tag"));

  ProcessResult strict =
      run({"--json", "convert", "--strict", damaged.string(), "-o", (scratch() / "s").string()});
  EXPECT_EQ(strict.exitCode, 1) << strict.err;
  const Json stopped = parsed(strict);
  // --strict stops at the first damage before any note is imported, reports an XML parser error,
  // and leaves recovery empty.
  EXPECT_EQ(stopped.at("notesImported").get<double>(), 0);
  EXPECT_EQ(stopped.at("error").at("domain").get<std::string>(), "NSXMLParserErrorDomain");
  EXPECT_THAT(stopped.at("recovery"), IsEmpty());
  EXPECT_THAT(importDirectories(), IsEmpty());
}

TEST_F(EnexImportTest, ConvertsEveryCorpusExport) {
  SCRIVA_CORPUS_OR_SKIP(corpus);
  const std::vector<fs::path> exports = corpusExports(corpus);
  ASSERT_FALSE(exports.empty());
  int number = 0;
  for (const fs::path& file : exports) {
    SCOPED_TRACE(file.string());
    // Each export gets its own numbered output folder.
    const fs::path out = scratch() / ("corpus" + std::to_string(++number));
    ProcessResult result = run({"--json", "convert", file.string(), "-o", out.string()});
    const Json summary = parsed(result);
    if (summary.is_null()) continue;
    // Exit status 1 only with an error or a note lost to damage, and every
    // counted note that was not dropped has its page.
    double dropped = 0;
    for (const Json& report : summary.at("recovery")) {
      // Adding a bool adds 0 or 1, so this counts the dropped reports.
      dropped += report.at("outcome").get<std::string>() == "dropped";
      EXPECT_NE(report.at("outcome").get<std::string>(), "skipped") << result.out;
    }
    // isWhole means no run error and no dropped note. It decides both the expected exit status and
    // whether every resource must have been saved.
    const bool isWhole = summary.at("error").is_null() && dropped == 0;
    EXPECT_EQ(result.exitCode, isWhole ? 0 : 1) << result.err;
    EXPECT_TRUE(summary.at("failure").is_null()) << result.out;
    if (summary.at("error").is_null()) {
      // Without an error, imported = counted − dropped, so repaired notes count as imported.
      EXPECT_EQ(summary.at("notesImported").get<double>(),
                summary.at("notesCounted").get<double>() - dropped);
    }
    checkConvertedFolder(out, file, /*isEveryResourceSaved=*/isWhole);
    // The note a parse error cut short is no item, and its directory goes
    // with the run.
    EXPECT_THAT(importDirectories(), IsEmpty());
  }
}

}  // namespace
}  // namespace scriva::testing
