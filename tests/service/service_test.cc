// Copyright 2026 The Scriva Importer Authors.
//
// The importer end to end: a real scriva-importer process, started the way
// socket activation starts it, and real clients over its Unix socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/importer_client.h"
#include "client/service_launch.h"
#include "common/base64_encode.h"
#include "host/md5.h"

namespace scriva::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string noteXml(const std::string& title, const std::vector<std::string>& attachments = {}) {
  std::string xml = "<note><title>" + title +
                    "</title><content><![CDATA[<?xml version=\"1.0\"?>\n"
                    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                    "<en-note><div>" + title + "&nbsp;</div><en-todo checked=\"true\"/>";
  for (const std::string& bytes : attachments) {
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    xml += "<en-media hash=\"" + host::md5(raw) + "\" type=\"image/png\"/>";
  }
  xml += "</en-note>]]></content><created>20190405T143000Z</created>";
  for (const std::string& bytes : attachments) {
    xml += "<resource><data encoding=\"base64\">\n" + scriva::testing::base64Encode(bytes) +
           "\n</data><mime>image/png</mime><width>16</width><height>8</height>"
           "<resource-attributes><file-name>pic.png</file-name></resource-attributes></resource>";
  }
  return xml + "</note>\n";
}

std::string exportXml(const std::string& notes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
         "<en-export>\n" + notes + "</en-export>\n";
}

// Starts scriva-importer on a fresh listening socket handed over through
// LISTEN_FDS, with a private documents folder. Kills it on destruction.
class ServiceProcess {
 public:
  explicit ServiceProcess(const fs::path& root) : root_(root) {
    endpoint_ = root / "importer.sock";
    Result<platform::UniqueFd> listener = listenAt(endpoint_);
    EXPECT_TRUE(listener.ok()) << listener.status();
    if (!listener.ok()) return;
    ServiceLaunch launch;
    launch.program = fs::path(SCRIVA_BIN_DIR) / "scriva-importer";
    launch.listener = listener->get();
    launch.environment = {"SCRIVA_DOCUMENTS_DIR=" + (root / "docs").string(),
                          "SCRIVA_IMPORTER_IDLE_SECONDS=0"};
    if (std::getenv("SCRIVA_TEST_SERVICE_STDERR")) launch.output = "/dev/stderr";
    launch.detached = false;
    Result<pid_t> pid = launchService(launch);
    EXPECT_TRUE(pid.ok()) << pid.status();
    if (pid.ok()) pid_ = *pid;
  }
  ~ServiceProcess() { kill(SIGKILL); }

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
    Result<std::shared_ptr<ImporterConnection>> connection = ImporterConnection::connect(endpoint_);
    EXPECT_TRUE(connection.ok()) << connection.status();
    return connection.ok() ? *connection : nullptr;
  }

  // A raw socket to the service, for sending bytes no client would.
  int connectRaw() {
    Result<platform::UniqueFd> fd = connectToEndpoint(endpoint_);
    EXPECT_TRUE(fd.ok()) << fd.status();
    return fd.ok() ? fd->release() : -1;
  }

  fs::path importFolder() const { return root_ / "docs" / "Import"; }

 private:
  fs::path root_;
  fs::path endpoint_;
  pid_t pid_ = -1;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("service-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    service_ = std::make_unique<ServiceProcess>(root_);
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(root_);
  }

  Bytes bookmarkFor(const std::string& xml, const std::string& name = "export.enex") {
    fs::path file = root_ / "in" / name;
    std::ofstream(file, std::ios::binary) << xml;
    return bookmarkDataFromPath(file);
  }

  fs::path root_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceTest, EveryOperationEndToEnd) {
  const std::string picture(5000, '\x89');
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  Bytes bookmark = bookmarkFor(exportXml(noteXml("Caf\xC3\xA9", {picture, "pdf bytes"}) +
                                         noteXml("Plain")));

  Result<std::uint64_t> count = connection->countNotes(bookmark);
  ASSERT_TRUE(count.ok()) << count.status();
  EXPECT_EQ(*count, 2u);
  Result<ImporterConnection::ArchiveResult> archived = connection->archiveNotes(bookmark);
  ASSERT_TRUE(archived.ok()) << archived.status();
  EXPECT_FALSE(archived->error.has_value());
  ASSERT_EQ(archived->items.size(), 2u);
  const ImportItem& first = archived->items[0];
  ASSERT_TRUE(first.resourceIds && first.resourceIds->size() == 2);
  EXPECT_FALSE(archived->items[1].resourceIds.has_value());

  Result<std::shared_ptr<QXEvernoteNote>> note = connection->fetchNote(first.archiveId, *first.noteId);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((*note)->title(), "Caf\xC3\xA9");
  ASSERT_TRUE((*note)->created().has_value());
  EXPECT_EQ((*note)->created()->secondsSince1970, 1554474600);

  Result<std::shared_ptr<QXEvernoteResource>> resource =
      connection->fetchResource(first.archiveId, (*first.resourceIds)[0]);
  ASSERT_TRUE(resource.ok() && *resource && (**resource).data());
  EXPECT_EQ((**resource).data()->size(), picture.size());
  EXPECT_EQ((**resource).md5Hash(), host::md5(*(**resource).data()));
  EXPECT_EQ((**resource).imageWidth(), 16.0);
  EXPECT_EQ((**resource).fileName(), "pic.png");

  Result<std::optional<std::string>> html = connection->htmlFromEnml((*note)->content());
  ASSERT_TRUE(html.ok() && html->has_value());
  EXPECT_THAT(**html, HasSubstr("<div>Caf\xC3\xA9\xC2\xA0</div>{{ScrivaCheckbox:YES}}"
                                "{{ScrivaAttachment:" + *(**resource).md5Hash() + "}}"));
  EXPECT_EQ(*connection->titleFromHtml("<html><head><title>T &amp; U</title></head></html>"),
            "T & U");
  EXPECT_EQ(*connection->titleFromHtml(std::nullopt), std::nullopt);
  EXPECT_EQ(*connection->htmlFromEnml("not xml"), std::nullopt);

  // Fetching again finds nothing; cleanup removes the rest.
  EXPECT_EQ(*connection->fetchNote(first.archiveId, *first.noteId), nullptr);
  EXPECT_TRUE(connection->cleanup(first.archiveId).ok());
  EXPECT_EQ(*connection->fetchResource(first.archiveId, (*first.resourceIds)[1]), nullptr);
  EXPECT_FALSE(fs::exists(service_->importFolder() / first.archiveId));
}

TEST_F(ServiceTest, AsynchronousCallsInFlightAreAnsweredInOrderAndFailOnceEach) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  const Bytes bookmark = bookmarkFor(exportXml(noteXml("One", {"a"}) + noteXml("Two")));
  std::promise<Result<ImporterCalls::ArchiveResult>> archivedPromise;
  connection->archiveNotesAsync(bookmark, [&](Result<ImporterCalls::ArchiveResult> archived) {
    archivedPromise.set_value(std::move(archived));
  });
  Result<ImporterCalls::ArchiveResult> archived = archivedPromise.get_future().get();
  ASSERT_TRUE(archived.ok() && archived->items.size() == 2) << archived.status();
  const ImportItem& one = archived->items[0];

  // Every call is sent before any reply is read; each done runs once, in
  // the order of the calls.
  std::mutex mutex;
  std::vector<std::string> answers;
  std::promise<void> allAnswered;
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
  EXPECT_THAT(answers, ::testing::ElementsAre("One", "pic.png", "html", "T", "cleaned"));

  // Calls waiting when the service dies fail once each, and so do later ones.
  service_->kill(SIGSTOP);
  std::atomic<int> failures{0};
  std::atomic<int> successes{0};
  const auto count = [&](const Status& status) { ++(status.ok() ? successes : failures); };
  connection->countNotesAsync(bookmark, [&](auto reply) { count(reply.status()); });
  connection->fetchNoteAsync("A", "B", [&](auto reply) { count(reply.status()); });
  connection->cleanupAsync("A", count);
  service_->kill(SIGKILL);
  for (int i = 0; i < 1000 && failures < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  connection->titleFromHtmlAsync("<title>late</title>", [&](auto reply) { count(reply.status()); });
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

  Bytes missing = bookmarkDataFromPath(root_ / "in" / "missing.enex");
  EXPECT_EQ(*connection->countNotes(missing), 0u);
  Result<ImporterConnection::ArchiveResult> none = connection->archiveNotes(missing);
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(none->items, IsEmpty());
  EXPECT_FALSE(none->error.has_value());
}

TEST_F(ServiceTest, ArchivesOutliveTheirConnection) {
  Bytes bookmark = bookmarkFor(exportXml(noteXml("kept", {"bytes"})));
  ImportItem item;
  {
    std::shared_ptr<ImporterConnection> first = service_->connect();
    ASSERT_TRUE(first);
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
      notes += noteXml("c" + std::to_string(c) + "n" + std::to_string(n),
                       {std::string(1000 + c, static_cast<char>('a' + c))});
    }
    bookmarks.push_back(bookmarkFor(exportXml(notes), "c" + std::to_string(c) + ".enex"));
  }
  std::vector<std::future<void>> clients;
  for (int c = 0; c < kClients; ++c) {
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
  for (auto& client : clients) client.get();
  EXPECT_TRUE(fs::is_empty(service_->importFolder()));
}

TEST_F(ServiceTest, BadInputClosesOnlyItsOwnConnection) {
  std::shared_ptr<ImporterConnection> good = service_->connect();
  ASSERT_TRUE(good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"length header far above the cap", std::string("\xff\xff\xff\xff", 4)},
      {"frame that is not CBOR", std::string("\x00\x00\x00\x02\xff\xff", 6)},
      {"call of an unknown operation",
       std::string("\x00\x00\x00\x07\x83\x63" "abc" "\x01\xf6", 11)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int raw = service_->connectRaw();
    ASSERT_EQ(::write(raw, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    char byte;
    EXPECT_EQ(::read(raw, &byte, 1), 0) << "the service closes the connection";
    ::close(raw);
    EXPECT_EQ(*good->titleFromHtml("<title>still here</title>"), "still here");
  }
}

TEST_F(ServiceTest, ServiceDeathFailsPendingCallsThroughTheErrorHandler) {
  std::shared_ptr<ImporterConnection> connection = service_->connect();
  ASSERT_TRUE(connection);
  ASSERT_EQ(*connection->titleFromHtml("<title>up</title>"), "up");
  std::promise<Error> invalidated;
  connection->setInvalidationHandler([&](const Error& error) { invalidated.set_value(error); });

  service_->kill(SIGSTOP);  // the calls below stay unanswered
  std::atomic<int> failures{0};
  std::atomic<int> replies{0};
  std::atomic<int> nestedFailures{0};
  std::shared_ptr<ScrivaImporterProtocol> proxy =
      connection->remoteObjectProxyWithErrorHandler([&](const Error&) {
        // A handler may call again; the broken connection answers at once.
        if (++failures == 1 && !connection->titleFromHtml("<title>b</title>").ok()) ++nestedFailures;
      });
  proxy->parseTitleFromHTMLString("<title>a</title>", [&](auto) { ++replies; });
  proxy->countEvernoteNotesFromBookmarkData(bookmarkFor(exportXml("")), [&](auto) { ++replies; });
  proxy->cleanupArchiveId("X", [&] { ++replies; });
  service_->kill(SIGKILL);

  std::future<Error> broken = invalidated.get_future();
  ASSERT_EQ(broken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(failures.load(), 3);
  EXPECT_EQ(nestedFailures.load(), 1);
  EXPECT_EQ(replies.load(), 0);
  // Later calls fail at once, the same way.
  EXPECT_FALSE(connection->countNotes(Bytes()).ok());
}

}  // namespace
}  // namespace scriva::client
