// Copyright 2026 The Scriva Importer Authors.
//
// The importer end to end: a real scriva-importer process, started the way
// socket activation starts it, and real clients over its Unix socket.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/importer_client.h"
#include "client/service_launch.h"
#include "common/base64_encode.h"
#include "common/scratch_dir.h"
#include "host/md5.h"
#include "platform/ipc/framing.h"

namespace scriva::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds one note element: the title also appears as a div in the content, each attachment adds a
// media tag carrying the MD5 of its bytes, and a matching resource element holds the same bytes in
// base64.
std::string noteXml(const std::string& title, const std::vector<std::string>& attachments = {}) {
  std::string xml = "<note><title>" + title +
                    "</title><content><![CDATA[<?xml version=\"1.0\"?>\n"
                    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                    "<en-note><div>" +
                    title + "&nbsp;</div><en-todo checked=\"true\"/>";
  // Media tags go inside the CDATA content before it closes, in the same order as the resources
  // appended below.
  for (const std::string& bytes : attachments) {
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    xml += "<en-media hash=\"" + host::md5(raw) + "\" type=\"image/png\"/>";
  }
  // This created timestamp is the one EveryOperationEndToEnd reads back as seconds since 1970.
  xml += "</en-note>]]></content><created>20190405T143000Z</created>";
  for (const std::string& bytes : attachments) {
    xml += "<resource><data encoding=\"base64\">\n" + scriva::testing::base64Encode(bytes) +
           "\n</data><mime>image/png</mime><width>16</width><height>8</height>"
           "<resource-attributes><file-name>pic.png</file-name></resource-attributes></resource>";
  }
  // The trailing newline keeps notes apart when several are concatenated for exportXml.
  return xml + "</note>\n";
}

// Wraps already-built note elements in the export root; an empty string gives an export with no
// notes.
std::string exportXml(const std::string& notes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
         "<en-export>\n" +
         notes + "</en-export>\n";
}

// Starts scriva-importer on a fresh listening socket `socketName` handed
// over through LISTEN_FDS, with the documents folder root/docs, and a
// file-size limit when one is given. Kills it on destruction.
class ServiceProcess {
 public:
  // `fileSizeLimit` is the limit on file size the service starts with;
  // `environment` adds NAME=VALUE settings; `descriptorLimit`, when not 0,
  // is the soft limit on open files the service starts with.
  explicit ServiceProcess(const fs::path& root, const std::string& socketName = "importer.sock",
                          std::optional<rlim_t> fileSizeLimit = std::nullopt,
                          std::vector<std::string> environment = {}, rlim_t descriptorLimit = 0)
      : root_(root) {
    endpoint_ = root / socketName;
    // The socket listens before the launch, so the path accepts connections as soon as the
    // constructor returns, even while the service is still starting.
    Result<platform::UniqueFd> listener = listenAt(endpoint_);
    EXPECT_TRUE(listener.ok()) << listener.status();
    // On failure pid_ stays -1, so kill() and the destructor do nothing.
    if (!listener.ok()) return;
    ServiceLaunch launch;
    launch.program = fs::path(SCRIVA_BIN_DIR) / "scriva-importer";
    launch.listener = listener->get();
    launch.environment = {"SCRIVA_DOCUMENTS_DIR=" + (root / "docs").string(),
                          "SCRIVA_IMPORTER_IDLE_SECONDS=0"};
    // Caller settings are appended after the two fixed ones.
    launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
    // Setting SCRIVA_TEST_SERVICE_STDERR in the test's environment sends the service's output to
    // this process's stderr.
    if (std::getenv("SCRIVA_TEST_SERVICE_STDERR")) launch.output = "/dev/stderr";
    // Not detached, so the service stays a child of this process and kill() can reap it with
    // waitpid.
    launch.detached = false;
    // The child takes the limits with it; this process gets its own back.
    rlimit savedSize{};
    ::getrlimit(RLIMIT_FSIZE, &savedSize);
    // Only the soft limit is lowered and the hard limit is kept, so this process can restore its
    // own value right after the launch.
    if (fileSizeLimit) {
      rlimit lowered = savedSize;
      lowered.rlim_cur = *fileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    if (descriptorLimit != 0) {
      rlimit lowered = original;
      // min never raises the soft limit above what this process already has: a request of 100
      // against a current 1024 gives 100, against a current 50 gives 50.
      lowered.rlim_cur = std::min(descriptorLimit, original.rlim_cur);
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    // Both limits are restored right after launchService, whether it succeeded or not, because
    // resource limits are per process and would otherwise hold for the rest of the test run.
    Result<pid_t> pid = launchService(launch);
    ::setrlimit(RLIMIT_FSIZE, &savedSize);
    if (descriptorLimit != 0) ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_TRUE(pid.ok()) << pid.status();
    if (pid.ok()) pid_ = *pid;
  }
  // SIGKILL reaps the child as well, so no zombie is left behind.
  ~ServiceProcess() { kill(SIGKILL); }

  // For SIGSTOP it waits until the child is reported stopped, so the caller knows no more replies
  // will come; for SIGKILL it reaps the child and forgets its pid, making later kills no-ops;
  // other signals are sent without waiting.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    if (signal == SIGSTOP) {
      int status = 0;
      ::waitpid(pid_, &status, WUNTRACED);  // stopped for sure
    } else if (signal == SIGKILL) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::shared_ptr<ImporterConnection> connect() {
    // Only connects; the service must already be running from the constructor.
    Result<std::shared_ptr<ImporterConnection>> connection = ImporterConnection::connect(endpoint_);
    EXPECT_TRUE(connection.ok()) << connection.status();
    return connection.ok() ? *connection : nullptr;
  }

  // A raw socket to the service, for sending bytes no client would.
  int connectRaw() {
    Result<platform::UniqueFd> fd = connectToEndpoint(endpoint_);
    EXPECT_TRUE(fd.ok()) << fd.status();
    // release hands ownership of the descriptor to the caller, who must close it or pass it to
    // adopt.
    return fd.ok() ? fd->release() : -1;
  }

  fs::path importFolder() const { return root_ / "docs" / "Import"; }
  fs::path journalFolder() const { return root_ / "docs" / "ImportJournal"; }

  // A missing folder gives an empty set, since the error_code overload leaves the iterator at its
  // end instead of throwing.
  std::set<std::string> entriesOf(const fs::path& folder) const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> importDirectories() const { return entriesOf(importFolder()); }

  const fs::path& endpoint() const { return endpoint_; }

 private:
  fs::path root_;
  fs::path endpoint_;
  pid_t pid_ = -1;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "in");
    // Each test gets a fresh scratch root with an "in" folder for export files and a service of
    // its own.
    service_ = std::make_unique<ServiceProcess>(root_);
  }
  void TearDown() override { service_.reset(); }

  // The temporary ofstream is flushed and closed at the end of its statement, before the bookmark
  // is made; a different `name` keeps earlier files intact.
  Bytes bookmarkFor(const std::string& xml, const std::string& name = "export.enex") {
    fs::path file = root_ / "in" / name;
    std::ofstream(file, std::ios::binary) << xml;
    return bookmarkDataFromPath(file);
  }

  testing::ScratchDir scratch_{"service-test"};
  fs::path root_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceTest, EveryOperationEndToEnd) {
  // 5000 bytes, the same size ALargeRecordArrivesAsItsMappedFileAndASmallOneInline shows arriving
  // inline.
  const std::string picture(5000, '\x89');
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  // The first note has two attachments and a UTF-8 title; the second has none.
  Bytes bookmark =
      bookmarkFor(exportXml(noteXml("Caf\xC3\xA9", {picture, "pdf bytes"}) + noteXml("Plain")));

  Result<std::uint64_t> count = connection->countNotes(bookmark);
  ASSERT_TRUE(count.ok()) << count.status();
  EXPECT_EQ(*count, 2u);
  Result<ImporterConnection::ArchiveResult> archived = connection->archiveNotes(bookmark);
  ASSERT_TRUE(archived.ok()) << archived.status();
  EXPECT_FALSE(archived->error.has_value());
  ASSERT_EQ(archived->items.size(), 2u);
  const ImportItem& first = archived->items[0];
  ASSERT_TRUE(first.resourceIds && first.resourceIds->size() == 2);
  // A note without attachments has no resourceIds at all, not an empty list.
  EXPECT_FALSE(archived->items[1].resourceIds.has_value());

  Result<std::shared_ptr<QXEvernoteNote>> note =
      connection->fetchNote(first.archiveId, *first.noteId);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((*note)->title(), "Caf\xC3\xA9");
  ASSERT_TRUE((*note)->created().has_value());
  EXPECT_EQ((*note)->created()->secondsSince1970, 1554474600);

  Result<std::shared_ptr<QXEvernoteResource>> resource =
      connection->fetchResource(first.archiveId, (*first.resourceIds)[0]);
  ASSERT_TRUE(resource.ok() && *resource && (**resource).data());
  EXPECT_EQ((**resource).data()->size(), picture.size());
  // The stored hash equals the MD5 of the bytes received, so the data arrived intact.
  EXPECT_EQ((**resource).md5Hash(), host::md5(*(**resource).data()));
  EXPECT_EQ((**resource).imageWidth(), 16.0);
  EXPECT_EQ((**resource).fileName(), "pic.png");

  Result<std::optional<std::string>> html = connection->htmlFromEnml((*note)->content());
  ASSERT_TRUE(html.ok() && html->has_value());
  // The HTML turns &nbsp; into U+00A0 (bytes C2 A0), the checked to-do into a checkbox placeholder
  // and the media tag into an attachment placeholder keyed by the resource's hash.
  EXPECT_THAT(**html, HasSubstr("<div>Caf\xC3\xA9\xC2\xA0</div>{{ScrivaCheckbox:YES}}"
                                "{{ScrivaAttachment:" +
                                *(**resource).md5Hash() + "}}"));
  EXPECT_EQ(*connection->titleFromHtml("<html><head><title>T &amp; U</title></head></html>"),
            "T & U");
  // Missing input gives a successful call with no title; input that is not XML gives no HTML, also
  // without an error.
  EXPECT_EQ(*connection->titleFromHtml(std::nullopt), std::nullopt);
  EXPECT_EQ(*connection->htmlFromEnml("not xml"), std::nullopt);

  // Fetching again finds nothing; cleanup removes the rest.
  EXPECT_EQ(*connection->fetchNote(first.archiveId, *first.noteId), nullptr);
  EXPECT_TRUE(connection->cleanup(first.archiveId).ok());
  // cleanup removed the second resource record too; fetching it now gives null, not an error.
  EXPECT_EQ(*connection->fetchResource(first.archiveId, (*first.resourceIds)[1]), nullptr);
  EXPECT_FALSE(fs::exists(service_->importFolder() / first.archiveId));
}

// The line of /proc/self/maps whose range holds `address`, or "".
std::string mappingOf(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // Each line begins with "start-end" in hex, and the end is exclusive, so an address equal to end
  // belongs to the next mapping.
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && start <= at && at < end) {
      return line;
    }
  }
  return "";
}

// A large record comes as its record file, which the client maps: the
// attachment's bytes are the mapping's, read-only and shared with the page
// cache, of a file the fetch has removed; a small one comes inline.
TEST_F(ServiceTest, ALargeRecordArrivesAsItsMappedFileAndASmallOneInline) {
  // 3 << 20 is 3 MiB (3145728 bytes), against 5000 bytes for the small attachment, so the two
  // arrive by different paths.
  const std::string large(3 << 20, 'L');
  const std::string small(5000, 's');
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  Result<ImporterConnection::ArchiveResult> archived =
      connection->archiveNotes(bookmarkFor(exportXml(noteXml("Big", {large, small}))));
  ASSERT_TRUE(archived.ok() && archived->items.size() == 1) << archived.status();
  const ImportItem& item = archived->items[0];
  const std::string& largeId = (*item.resourceIds)[0];

  Result<std::shared_ptr<QXEvernoteResource>> fetched =
      connection->fetchResource(item.archiveId, largeId);
  ASSERT_TRUE(fetched.ok() && *fetched && (**fetched).data()) << fetched.status();
  const platform::SharedBytes& data = *(**fetched).data();
  EXPECT_TRUE(data == std::span(reinterpret_cast<const std::uint8_t*>(large.data()), large.size()));
  EXPECT_EQ((**fetched).md5Hash(), host::md5(data));
  const std::string mapping = mappingOf(data.data());
  // " r--s " is the permission column: readable, not writable or executable, and shared.
  EXPECT_THAT(mapping, HasSubstr(" r--s "));
  // The kernel appends " (deleted)" to a mapped file that has been unlinked, so the mapping
  // outlives the fetch's removal of the record.
  EXPECT_THAT(mapping, HasSubstr("/Import/" + item.archiveId + "/" + largeId + " (deleted)"));
  EXPECT_FALSE(fs::exists(service_->importFolder() / item.archiveId / largeId));
  const void* where = data.data();
  // Dropping the only reference to the resource must unmap the file: the old address then lies in
  // no mapping of that record.
  fetched = std::shared_ptr<QXEvernoteResource>();
  EXPECT_THAT(mappingOf(where), Not(HasSubstr(largeId))) << "the record held the mapping";

  Result<std::shared_ptr<QXEvernoteResource>> inlined =
      connection->fetchResource(item.archiveId, (*item.resourceIds)[1]);
  ASSERT_TRUE(inlined.ok() && *inlined && (**inlined).data());
  EXPECT_EQ((**inlined).data()->size(), small.size());
  // The small attachment's bytes lie in memory not mapped from an import file.
  EXPECT_THAT(mappingOf((**inlined).data()->data()), Not(HasSubstr("/Import/")));
  Result<std::shared_ptr<QXEvernoteNote>> note =
      connection->fetchNote(item.archiveId, *item.noteId);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((**note).title(), "Big");
  // Each fetch removed its record, so the archive directory is left empty.
  EXPECT_TRUE(fs::is_empty(service_->importFolder() / item.archiveId));
}

// A descriptor where the reply takes none is a malformed reply: the call
// fails, and so does the connection, as for any reply that does not match.
TEST(ImporterConnectionTest, AReplyWithADescriptorItDoesNotTakeBreaksTheConnection) {
  // The connection is adopted on one end of a socket pair, and the thread below writes the
  // service's side by hand on the other.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const platform::UniqueFd peer(fds[1]);
  std::shared_ptr<ImporterConnection> connection = ImporterConnection::adopt(fds[0]);
  const platform::UniqueFd passed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Reads the one call frame, then answers with a well-formed count reply that also carries an
  // open descriptor.
  std::thread service([&] {
    auto call = platform::ipc::readFrame(peer.get());
    ASSERT_TRUE(call.ok() && call->has_value());
    const std::uint8_t reply[] = {0x82, 0x01, 0x03};  // [call 1, 3 notes]
    const std::span<const std::uint8_t> pieces[] = {reply};
    const int descriptors[] = {passed.get()};
    EXPECT_TRUE(platform::ipc::writeFrame(peer.get(), pieces, {}, descriptors).ok());
  });
  // Blocks until the crafted reply arrives; joining afterwards makes sure the thread's own checks
  // have run.
  Result<std::uint64_t> count = connection->countNotes(Bytes{'x'});
  service.join();
  ASSERT_FALSE(count.ok());
  // The extra descriptor alone makes the reply malformed, reported as EBADMSG.
  EXPECT_EQ(count.error().code, EBADMSG) << count.status();
  // The connection stays broken: the next call on it fails too.
  EXPECT_FALSE(connection->titleFromHtml("<title>T</title>").ok());
}

TEST_F(ServiceTest, ATakeGivesTheNoteAndItsHtmlAndRemovesItsDirectory) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->offersTakeNote());
  const Bytes bookmark = bookmarkFor(
      exportXml(noteXml("Caf\xC3\xA9", {"pdf bytes"}) + noteXml("Plain") + noteXml("No record")));
  Result<ImporterConnection::ArchiveResult> archived = connection->archiveNotes(bookmark);
  ASSERT_TRUE(archived.ok() && archived->items.size() == 3);
  const ImportItem& first = archived->items[0];

  // The attachments first, then the take, which leaves nothing behind.
  ASSERT_TRUE(*connection->fetchResource(first.archiveId, first.resourceIds->at(0)));
  Result<ImporterCalls::TakenNote> taken = connection->takeNote(first.archiveId, first.noteId);
  ASSERT_TRUE(taken.ok()) << taken.status();
  ASSERT_TRUE(taken->note);
  EXPECT_EQ(taken->note->title(), "Caf\xC3\xA9");
  // The HTML in the take equals a separate htmlFromEnml of the same content.
  EXPECT_EQ(taken->html, *connection->htmlFromEnml(taken->note->content()));
  EXPECT_FALSE(fs::exists(service_->importFolder() / first.archiveId));
  // Taken again: nothing, and no error.
  taken = connection->takeNote(first.archiveId, first.noteId);
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(taken->note);
  EXPECT_FALSE(taken->html);

  // Without a note id (or with one the record is gone for), the directory
  // still goes.
  for (const ImportItem* item : {&archived->items[1], &archived->items[2]}) {
    // Two cases: items[1] is taken with no note id, while items[2] has its note record fetched,
    // and so removed, before the take.
    const bool isWithoutId = item == &archived->items[1];
    SCOPED_TRACE(isWithoutId ? "no note id" : "record gone");
    if (!isWithoutId) {
      ASSERT_TRUE(*connection->fetchNote(item->archiveId, *item->noteId));
    }
    taken = connection->takeNote(item->archiveId, isWithoutId ? std::nullopt : item->noteId);
    ASSERT_TRUE(taken.ok());
    EXPECT_FALSE(taken->note);
    EXPECT_FALSE(taken->html);
    EXPECT_FALSE(fs::exists(service_->importFolder() / item->archiveId));
  }
}

TEST_F(ServiceTest, AServiceThatDoesNotKnowTheTakeIsNotSentOne) {
  // An older service closes a connection that calls an operation it does
  // not know; the question goes on a connection of its own.
  const fs::path endpoint = root_ / "older.sock";
  Result<platform::UniqueFd> listener = listenAt(endpoint);
  ASSERT_TRUE(listener.ok()) << listener.status();
  // Accepts two connections: the first is held and never read, the second reads the question; both
  // close when the thread ends, so the question gets no answer.
  std::thread older([fd = listener->get()] {
    platform::UniqueFd kept(::accept(fd, nullptr, nullptr));
    platform::UniqueFd asking(::accept(fd, nullptr, nullptr));
    char bytes[256];
    (void)::read(asking.get(), bytes, sizeof bytes);
  });
  Result<std::shared_ptr<ImporterConnection>> connection = ImporterConnection::connect(endpoint);
  ASSERT_TRUE(connection.ok()) << connection.status();
  // The question goes over the second accepted connection; its close without a reply gives false.
  EXPECT_FALSE((*connection)->offersTakeNote());
  EXPECT_FALSE((*connection)->offersTakeNote());  // asked once
  older.join();

  // A connection that knows no endpoint does not ask.
  EXPECT_FALSE(ImporterConnection::adopt(service_->connectRaw())->offersTakeNote());
}

TEST_F(ServiceTest, AsynchronousCallsInFlightAreAnsweredInOrderAndFailOnceEach) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  const Bytes bookmark = bookmarkFor(exportXml(noteXml("One", {"a"}) + noteXml("Two")));
  std::promise<Result<ImporterCalls::ArchiveResult>> archivedPromise;
  connection->archiveNotesAsync(bookmark, [&](Result<ImporterCalls::ArchiveResult> archived) {
    archivedPromise.set_value(std::move(archived));
  });
  // Waits for the archive so its item ids exist before the calls below use them.
  Result<ImporterCalls::ArchiveResult> archived = archivedPromise.get_future().get();
  ASSERT_TRUE(archived.ok() && archived->items.size() == 2) << archived.status();
  const ImportItem& one = archived->items[0];

  // Every call is sent before any reply is read; each done runs once, in
  // the order of the calls.
  std::mutex mutex;
  std::vector<std::string> answers;
  std::promise<void> allAnswered;
  // The mutex guards answers because the callbacks may run on a thread other than the test's; the
  // fifth answer fulfils the promise.
  const auto record = [&](std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
    if (answers.size() == 5) allAnswered.set_value();
  };
  connection->fetchNoteAsync(one.archiveId, *one.noteId, [&](auto note) {
    record(note.ok() && *note ? *(*note)->title() : "no note");
  });
  connection->fetchResourceAsync(one.archiveId, (*one.resourceIds)[0], [&](auto resource) {
    record(resource.ok() && *resource ? *(*resource)->fileName() : "no resource");
  });
  connection->htmlFromEnmlAsync(
      "<en-note>x</en-note>", [&](auto html) { record(html.ok() && *html ? "html" : "no html"); });
  connection->titleFromHtmlAsync("<title>T</title>",
                                 [&](auto title) { record(title.ok() ? **title : "no title"); });
  connection->cleanupAsync(
      one.archiveId, [&](Status cleaned) { record(cleaned.ok() ? "cleaned" : "not cleaned"); });
  ASSERT_EQ(allAnswered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The answers come in the same order as the calls were made.
  EXPECT_THAT(answers, ::testing::ElementsAre("One", "pic.png", "html", "T", "cleaned"));

  // Calls waiting when the service dies fail once each, and so do later ones.
  service_->kill(SIGSTOP);
  std::atomic<int> failures{0};
  std::atomic<int> successes{0};
  // The conditional chooses which counter to increment from the status.
  const auto count = [&](const Status& status) { ++(status.ok() ? successes : failures); };
  connection->countNotesAsync(bookmark, [&](auto reply) { count(reply.status()); });
  connection->fetchNoteAsync("A", "B", [&](auto reply) { count(reply.status()); });
  connection->cleanupAsync("A", count);
  // SIGKILL closes the service's end of the socket, failing the three waiting calls; the loop
  // gives them up to 10 seconds.
  service_->kill(SIGKILL);
  for (int i = 0; i < 1000 && failures < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A call on the already broken connection fails too.
  connection->titleFromHtmlAsync("<title>late</title>", [&](auto reply) { count(reply.status()); });
  // Three waiting calls plus the late one make 4 failures; an exact count and no successes show
  // each callback ran once.
  EXPECT_EQ(failures.load(), 4);
  EXPECT_EQ(successes.load(), 0);
}

TEST_F(ServiceTest, ArchiveReportsParseErrorsAndUnresolvableBookmarks) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  Result<ImporterConnection::ArchiveResult> broken = connection->archiveNotes(
      bookmarkFor(exportXml(noteXml("a") + noteXml("b") + "<note><title>c</titl")));
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->items.size(), 2u);
  ASSERT_TRUE(broken->error.has_value());
  EXPECT_EQ(broken->error->domain, "NSXMLParserErrorDomain");
  EXPECT_FALSE(broken->error->localizedDescription.empty());

  // A bookmark to a file never written: counting gives 0, and archiving gives no items and no
  // error.
  Bytes missing = bookmarkDataFromPath(root_ / "in" / "missing.enex");
  EXPECT_EQ(*connection->countNotes(missing), 0u);
  Result<ImporterConnection::ArchiveResult> none = connection->archiveNotes(missing);
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(none->items, IsEmpty());
  EXPECT_FALSE(none->error.has_value());
}

// The recovering calls read on past a broken note and say what became of
// it; the plain ones stop there. Blocking and asynchronous calls agree.
TEST_F(ServiceTest, RecoveringCallsReadOnPastABrokenNoteAndReportIt) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  // The middle note has a closing tag that does not match its opening tag.
  const Bytes bookmark = bookmarkFor(exportXml(
      noteXml("a") + "<note><title>b</title><resource></resourcev></note>\n" + noteXml("c")));
  // The plain count stops at the broken note and counts only the one before it; the recovering
  // count gets all three.
  EXPECT_EQ(*connection->countNotes(bookmark), 1u);
  EXPECT_EQ(*connection->countNotesRecovering(bookmark), 3u);

  std::promise<Result<ImporterConnection::ArchiveResult>> promise;
  connection->archiveNotesRecoveringAsync(bookmark,
                                          [&](Result<ImporterConnection::ArchiveResult> result) {
                                            promise.set_value(std::move(result));
                                          });
  Result<ImporterConnection::ArchiveResult> async = promise.get_future().get();
  // The async and blocking archives each make their own archive directories from the same
  // bookmark, and the loop fetches and cleans both sets.
  Result<ImporterConnection::ArchiveResult> blocking = connection->archiveNotesRecovering(bookmark);
  for (const Result<ImporterConnection::ArchiveResult>* recovered : {&async, &blocking}) {
    ASSERT_TRUE(recovered->ok()) << recovered->status();
    EXPECT_EQ((*recovered)->items.size(), 2u);
    EXPECT_FALSE((*recovered)->error.has_value());
    // The broken note is dropped: two items and one report for it.
    ASSERT_EQ((*recovered)->reports.size(), 1u);
    const records::RecoveryReport& report = (*recovered)->reports[0];
    EXPECT_EQ(report.title, "b");
    EXPECT_EQ(report.error, "mismatched tag");
    EXPECT_EQ(report.outcome, records::RecoveryOutcome::kDropped);
    for (const ImportItem& item : (*recovered)->items) {
      auto note = connection->fetchNote(item.archiveId, *item.noteId);
      ASSERT_TRUE(note.ok() && *note);
      EXPECT_NE((*note)->title(), "b");
      EXPECT_TRUE(connection->cleanup(item.archiveId).ok());
    }
  }
  // Every directory of both runs was cleaned.
  EXPECT_THAT(service_->importDirectories(), IsEmpty());
}

// A service whose files may not grow past a limit stands for one on a full
// disk: the archive reply carries the failure and the notes before it.
TEST_F(ServiceTest, ANoteTheServiceCannotStoreEndsTheArchiveWithItsError) {
  // A 16 KiB file-size limit: "small" fits, the 64 KiB attachment of "big" cannot be written, and
  // "after" is never reached.
  ServiceProcess limited(root_, "limited.sock", 16 * 1024);
  std::shared_ptr<ImporterConnection> connection = limited.connect();
  ASSERT_TRUE(connection);
  Result<ImporterConnection::ArchiveResult> archived =
      connection->archiveNotes(bookmarkFor(exportXml(
          noteXml("small") + noteXml("big", {std::string(64 * 1024, 'b')}) + noteXml("after"))));
  ASSERT_TRUE(archived.ok()) << archived.status();
  // Archiving stops at the failure, so only "small" is in the result.
  ASSERT_EQ(archived->items.size(), 1u);
  ASSERT_TRUE(archived->error.has_value());
  EXPECT_EQ(archived->error->domain, "NSPOSIXErrorDomain");
  // EFBIG is the errno for a write past the file-size limit.
  EXPECT_EQ(archived->error->code, EFBIG);
  EXPECT_EQ(archived->error->localizedDescription,
            "The note \"big\" could not be archived: File too large.");
  // Only "small"'s directory remains, so whatever "big" had written was removed.
  EXPECT_EQ(limited.importDirectories(), std::set{archived->items[0].archiveId});
  // No journal entry remains once the run has ended.
  EXPECT_THAT(limited.entriesOf(limited.journalFolder()), IsEmpty());
}

// A service killed mid-archive leaves the directories of that run; the next
// start removes them before it serves anyone, and nothing of a run that
// returned. A start while the run is alive (its process only stopped)
// leaves it alone.
TEST_F(ServiceTest, AStartRemovesWhatAKilledRunLeftAndNothingElse) {
  // 20000 notes, each with an attachment, make the run long enough to be stopped part way.
  constexpr int kNotes = 20000;
  std::string notes;
  for (int n = 0; n < kNotes; ++n) notes += noteXml("n" + std::to_string(n), {"attachment"});
  Bytes large = bookmarkFor(exportXml(notes), "large.enex");
  std::shared_ptr<ImporterConnection> first = service_->connect();
  ASSERT_TRUE(first);
  Result<ImporterConnection::ArchiveResult> done =
      first->archiveNotes(bookmarkFor(exportXml(noteXml("done", {"bytes"})), "done.enex"));
  ASSERT_TRUE(done.ok() && done->items.size() == 1);
  const std::string doneId = done->items[0].archiveId;

  std::shared_ptr<ImporterConnection> killed = service_->connect();
  ASSERT_TRUE(killed);
  std::thread caller([&] { EXPECT_FALSE(killed->archiveNotes(large).ok()); });
  // Polls every millisecond, for about 10 seconds at most, until at least 100 archive directories
  // exist.
  for (int i = 0; i < 10000 && service_->importDirectories().size() < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGSTOP freezes the run without ending it, so its directories and journal entry stay while its
  // process is still alive.
  service_->kill(SIGSTOP);
  const std::size_t left = service_->importDirectories().size();
  ASSERT_GE(left, 100u);
  ASSERT_LT(left, 1u + kNotes) << "the run should have been stopped part way";
  // Exactly one journal entry while the run is in progress.
  ASSERT_EQ(service_->entriesOf(service_->journalFolder()).size(), 1u);

  {
    // A second service over the same documents folder, on its own socket.
    ServiceProcess second(root_, "second.sock");
    std::shared_ptr<ImporterConnection> connection = second.connect();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->countNotes(Bytes()).ok()) << "served, so its start is over";
    // The second start must not touch directories of a run whose process is alive, even though
    // stopped.
    EXPECT_EQ(service_->importDirectories().size(), left) << "the stopped run is still alive";
  }

  // Killing the stopped run ends it for good; the caller thread's blocked archiveNotes then fails.
  service_->kill(SIGKILL);
  caller.join();
  // A new service replaces the killed one; its start must remove everything the killed run left.
  service_ = std::make_unique<ServiceProcess>(root_);
  std::shared_ptr<ImporterConnection> again = service_->connect();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->countNotes(Bytes()).ok());
  // Only the finished run's directory remains, and its note can still be fetched.
  EXPECT_EQ(service_->importDirectories(), std::set{doneId});
  EXPECT_THAT(service_->entriesOf(service_->journalFolder()), IsEmpty());
  Result<std::shared_ptr<QXEvernoteNote>> note = again->fetchNote(doneId, *done->items[0].noteId);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((*note)->title(), "done");
}

TEST_F(ServiceTest, ArchivesOutliveTheirConnection) {
  Bytes bookmark = bookmarkFor(exportXml(noteXml("kept", {"bytes"})));
  ImportItem item;
  {
    std::shared_ptr<ImporterConnection> first = service_->connect();
    ASSERT_TRUE(first);
    // The first connection is destroyed before the second is made, so the archive must survive the
    // end of its connection.
    item = first->archiveNotes(bookmark)->items.at(0);
  }
  std::shared_ptr<ImporterConnection> second = service_->connect();
  ASSERT_TRUE(second);
  Result<std::shared_ptr<QXEvernoteNote>> note = second->fetchNote(item.archiveId, *item.noteId);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((*note)->title(), "kept");
  EXPECT_TRUE(second->cleanup(item.archiveId).ok());
  EXPECT_FALSE(fs::exists(service_->importFolder() / item.archiveId));
}

TEST_F(ServiceTest, FourConnectionsImportAtOnceWithoutMixing) {
  constexpr int kClients = 4;
  constexpr int kNotes = 25;
  std::vector<Bytes> bookmarks;
  for (int c = 0; c < kClients; ++c) {
    std::string notes;
    for (int n = 0; n < kNotes; ++n) {
      // Title, attachment length (1000 + c) and fill byte ('a' + c) identify each client: client 2
      // gets 1002 bytes of 'c'.
      notes += noteXml("c" + std::to_string(c) + "n" + std::to_string(n),
                       {std::string(1000 + c, static_cast<char>('a' + c))});
    }
    bookmarks.push_back(bookmarkFor(exportXml(notes), "c" + std::to_string(c) + ".enex"));
  }
  std::vector<std::future<void>> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop variable changes before the task runs.
    clients.push_back(std::async(std::launch::async, [&, c] {
      std::shared_ptr<ImporterConnection> connection = service_->connect();
      ASSERT_TRUE(connection);
      Result<ImporterConnection::ArchiveResult> archived = connection->archiveNotes(bookmarks[c]);
      ASSERT_TRUE(archived.ok());
      ASSERT_EQ(archived->items.size(), static_cast<std::size_t>(kNotes));
      for (int n = 0; n < kNotes; ++n) {
        const ImportItem& item = archived->items[n];
        auto note = connection->fetchNote(item.archiveId, *item.noteId);
        ASSERT_TRUE(note.ok() && *note);
        EXPECT_EQ((*note)->title(), "c" + std::to_string(c) + "n" + std::to_string(n));
        auto resource = connection->fetchResource(item.archiveId, item.resourceIds->at(0));
        ASSERT_TRUE(resource.ok() && *resource && (**resource).data());
        EXPECT_EQ((**resource).data()->size(), 1000u + c);
        EXPECT_EQ((**resource).data()->front(), 'a' + c);
        EXPECT_TRUE(connection->cleanup(item.archiveId).ok());
      }
    }));
  }
  // get waits for each client and rethrows anything a task threw.
  for (auto& client : clients) client.get();
  // Every client cleaned each of its archives, leaving the import folder empty.
  EXPECT_TRUE(fs::is_empty(service_->importFolder()));
}

TEST_F(ServiceTest, BadInputClosesOnlyItsOwnConnection) {
  std::shared_ptr<ImporterConnection> good = service_->connect();
  ASSERT_TRUE(good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case is a raw frame sent on a fresh connection, bytes no client library would send.
  const Case kCases[] = {
      {"length header far above the cap", std::string("\xff\xff\xff\xff", 4)},
      {"frame that is not CBOR", std::string("\x00\x00\x00\x02\xff\xff", 6)},
      {"call of an unknown operation", std::string("\x00\x00\x00\x07\x83\x63"
                                                   "abc"
                                                   "\x01\xf6",
                                                   11)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int raw = service_->connectRaw();
    ASSERT_EQ(::write(raw, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    char byte;
    // A read of 0 bytes is end of stream: the service has closed this connection.
    EXPECT_EQ(::read(raw, &byte, 1), 0) << "the service closes the connection";
    ::close(raw);
    // The good connection still answers after each bad one is closed.
    EXPECT_EQ(*good->titleFromHtml("<title>still here</title>"), "still here");
  }
}

TEST_F(ServiceTest, ServiceDeathFailsPendingCallsThroughTheErrorHandler) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  ASSERT_EQ(*connection->titleFromHtml("<title>up</title>"), "up");
  std::promise<Error> invalidated;
  // The invalidation handler is set before the service dies, so the break is reported through it.
  connection->setInvalidationHandler([&](const Error& error) { invalidated.set_value(error); });

  service_->kill(SIGSTOP);  // the calls below stay unanswered
  std::atomic<int> failures{0};
  std::atomic<int> replies{0};
  std::atomic<int> nestedFailures{0};
  // The error handler runs once per failed call; on the first it makes another call, which must
  // fail at once rather than wait for a reply.
  std::shared_ptr<ScrivaImporterProtocol> proxy =
      connection->remoteObjectProxyWithErrorHandler([&](const Error&) {
        // A handler may call again; the broken connection answers at once.
        if (++failures == 1 && !connection->titleFromHtml("<title>b</title>").ok())
          ++nestedFailures;
      });
  // None of these reply callbacks may run, because the stopped service never answers.
  proxy->parseTitleFromHTMLString("<title>a</title>", [&](auto) { ++replies; });
  proxy->countEvernoteNotesFromBookmarkData(bookmarkFor(exportXml("")), [&](auto) { ++replies; });
  proxy->cleanupArchiveId("X", [&] { ++replies; });
  service_->kill(SIGKILL);

  std::future<Error> broken = invalidated.get_future();
  // Waits up to 10 seconds for invalidation; by then all three error handlers must have run, the
  // nested call must have failed and no reply callback run.
  ASSERT_EQ(broken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(failures.load(), 3);
  EXPECT_EQ(nestedFailures.load(), 1);
  EXPECT_EQ(replies.load(), 0);
  // Later calls fail at once, the same way.
  EXPECT_FALSE(connection->countNotes(Bytes()).ok());
}

// Another process that connects `count` times to `endpoint` and holds the
// connections without a call. It reports through a pipe how many of them
// the service closed, then holds the rest until release() or destruction.
class ConnectionHog {
 public:
  ConnectionHog(const fs::path& endpoint, int count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path into a zeroed address, so the path stays
    // terminated; a longer path is cut off.
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    int report[2];
    int release[2];
    // Without both pipes nothing is forked and pid_ stays -1; closedCount then times out and
    // returns -1.
    if (::pipe(report) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on: the parent has threads.
      ::close(report[0]);
      ::close(release[1]);
      // holdAndReport never returns, so the child never runs the parent's lines below.
      holdAndReport(address, count, report[1], release[0]);
    }
    ::close(report[1]);
    ::close(release[0]);
    // The parent keeps the read end of the report pipe and the write end of the release pipe.
    report_ = platform::UniqueFd(report[0]);
    release_ = platform::UniqueFd(release[1]);
  }
  ~ConnectionHog() {
    // Closing the release pipe ends the child's blocking read, so waitpid does not wait forever.
    release();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // How many connections the service closed, or -1 without a report.
  int closedCount() {
    pollfd entry{report_.get(), POLLIN, 0};
    int closed = -1;
    // Waits up to 30 seconds for the child's report; the count is an int written in one piece, so
    // a shorter read counts as no report.
    if (::poll(&entry, 1, 30'000) != 1 || ::read(report_.get(), &closed, sizeof closed) != 4) {
      return -1;
    }
    return closed;
  }
  // Closing the write end gives the child's read end of file.
  void release() { release_.reset(); }

 private:
  [[noreturn]] static void holdAndReport(const sockaddr_un& address, int count, int report,
                                         int release) {
    // At most 1024 connections, the size of the pollfd array on the child's stack.
    constexpr int kMost = 1024;
    pollfd open[kMost];
    int openCount = 0;
    for (int i = 0; i < count && i < kMost; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      // A failed connect closes that socket and moves on, so openCount may end below count.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      open[openCount++] = pollfd{fd, POLLIN, 0};
    }
    // A closed connection reads as the end of the stream or a reset. Done
    // once none has closed for a second.
    int closed = 0;
    // quiet counts consecutive 100 ms polls with no event; ten of them, or no connection left, end
    // the loop.
    for (int quiet = 0; quiet < 10 && openCount > 0;) {
      if (::poll(open, static_cast<nfds_t>(openCount), 100) <= 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      for (int i = 0; i < openCount; ++i) {
        char byte;
        // A connection with an event is closed when read gives 0 or an error; one that gives data
        // stays open.
        if (open[i].revents == 0 || ::read(open[i].fd, &byte, 1) > 0) continue;
        ::close(open[i].fd);
        // Moves the last entry into slot i and checks slot i again; the order of the array does
        // not matter.
        open[i--] = open[--openCount];
        ++closed;
      }
    }
    [[maybe_unused]] ssize_t wrote = ::write(report, &closed, sizeof closed);
    char byte;
    // Blocks until the parent closes its end of the release pipe, keeping the remaining
    // connections open until then.
    [[maybe_unused]] ssize_t got = ::read(release, &byte, 1);  // until the parent lets go
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(0);
  }

  pid_t pid_ = -1;
  platform::UniqueFd report_;
  platform::UniqueFd release_;
};

TEST_F(ServiceTest, ClientHoldingManyIdleConnectionsCannotStarveAnother) {
  // A cap of 8, so 2 per client process; and a low soft limit on open
  // files, which the service raises to its hard limit at start.
  service_.reset();
  service_ = std::make_unique<ServiceProcess>(
      root_, "importer.sock", std::nullopt,
      std::vector<std::string>{"SCRIVA_IMPORTER_MAX_CONNECTIONS=8"}, 100);
  constexpr int kCap = 8;
  constexpr int kPerClient = 2;
  std::shared_ptr<ImporterConnection> first = service_->connect();
  ASSERT_TRUE(first);
  ASSERT_EQ(*first->titleFromHtml("<title>up</title>"), "up");

  ConnectionHog hog(service_->endpoint(), kCap + 100);
  // The hog opens 8 + 100 = 108 connections and only its share of 2 stays open, so 106 are closed.
  EXPECT_EQ(hog.closedCount(), kCap + 100 - kPerClient);

  // This process is another client: its idle connection still answers,
  // and so does a new one.
  const auto answers = [&](const std::shared_ptr<ImporterConnection>& connection) {
    auto title = std::async(std::launch::async,
                            [&] { return connection->titleFromHtml("<title>served</title>"); });
    if (title.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      service_->kill(SIGKILL);  // ends the call
      return false;
    }
    Result<std::optional<std::string>> result = title.get();
    return result.ok() && *result == "served";
  };
  EXPECT_TRUE(answers(first));
  // With this connection the process holds its full share of 2.
  std::shared_ptr<ImporterConnection> second = service_->connect();
  ASSERT_TRUE(second);
  EXPECT_TRUE(answers(second));

  // A third connection from this process is over its share: refused, and
  // the client library says so.
  std::shared_ptr<ImporterConnection> third = service_->connect();
  ASSERT_TRUE(third);
  Result<std::optional<std::string>> refused = third->titleFromHtml("<title>x</title>");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ECONNREFUSED) << refused.status();
  // The refusal comes as ECONNREFUSED with details saying no reply came before the close.
  EXPECT_THAT(refused.error().details, HasSubstr("closed the connection before any reply"));
}

}  // namespace
}  // namespace scriva::client
