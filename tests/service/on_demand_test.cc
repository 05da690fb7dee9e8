// Copyright 2026 The Scriva Importer Authors.
//
// The service started on demand by the client library: one start for any
// number of racing clients, exit when idle and a fresh start after, and
// recovery from a killed service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/importer_client.h"
#include "common/scratch_dir.h"

namespace scriva::client {
namespace {

namespace fs = std::filesystem;

// Signal 0 sends nothing and only checks that the pid exists and may be signalled; the pid > 0
// guard stops 0 or a negative value, which kill would read as a process group, from counting as
// alive.
bool processAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Polls every 20 ms until the pid is gone; returns false once `limit` has passed with the process
// still there, so the caller fails with a message instead of hanging.
bool waitUntilGone(int pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (processAlive(pid)) {
    // A child of init: it is reaped there, so kill(pid, 0) turns false.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class OnDemandTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch root, so socket paths and document folders never collide
  // between tests; an idle time of 1 second lets the idle-exit test finish well inside its 10
  // second wait.
  void SetUp() override {
    root_ = scratch_.path();
    endpoint_ = root_ / "run" / "scriva" / "importer.sock";
    // The service inherits the client's environment.
    ::setenv("SCRIVA_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
    ::setenv("SCRIVA_IMPORTER_IDLE_SECONDS", "1", 1);
  }
  // Kills the service started last so it does not outlive the test; the liveness check skips one
  // that already exited idle or was killed by the test itself.
  void TearDown() override {
    int pid = ImporterConnection::TEST_lastServicePid();
    if (processAlive(pid)) ::kill(pid, SIGKILL);
    ::unsetenv("SCRIVA_DOCUMENTS_DIR");
    ::unsetenv("SCRIVA_IMPORTER_IDLE_SECONDS");
  }

  // connectStartingService gets both the socket path and the service binary to launch; a failure
  // is recorded as a test failure and becomes nullptr, which served() treats as not served.
  std::shared_ptr<ImporterConnection> connect() {
    Result<std::shared_ptr<ImporterConnection>> connection =
        ImporterConnection::connectStartingService(endpoint_,
                                                   fs::path(SCRIVA_BIN_DIR) / "scriva-importer");
    EXPECT_TRUE(connection.ok()) << connection.status();
    return connection.ok() ? *connection : nullptr;
  }

  // One round trip: true only when there is a connection and the title call answers "ok", which
  // proves a service is up and replying on it.
  static bool served(const std::shared_ptr<ImporterConnection>& connection) {
    if (!connection) return false;
    Result<std::optional<std::string>> title = connection->titleFromHtml("<title>ok</title>");
    return title.ok() && *title == std::optional<std::string>("ok");
  }

  testing::ScratchDir scratch_{"on-demand"};
  fs::path root_;
  fs::path endpoint_;
};

// Twenty threads connect at once to a fresh path with no service behind it; the start counter must
// grow by exactly 1 while all twenty are still served.
TEST_F(OnDemandTest, TwentyRacingClientsStartOneService) {
  const std::uint64_t startsBefore = ImporterConnection::TEST_serviceStarts();
  std::vector<std::future<bool>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::async(std::launch::async, [this] { return served(connect()); }));
  }
  for (auto& client : clients) EXPECT_TRUE(client.get());
  EXPECT_EQ(ImporterConnection::TEST_serviceStarts() - startsBefore, 1u);
  struct stat info {};
  // Masking st_mode with 0777 keeps only the permission bits of the socket file, which must be
  // 0600.
  ASSERT_EQ(::stat(endpoint_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the user may connect";
}

// After the first service exits idle, the next connect must launch again: two starts in all and a
// different pid.
TEST_F(OnDemandTest, ExitsWhenIdleAndStartsAgainOnTheNextConnection) {
  const std::uint64_t startsBefore = ImporterConnection::TEST_serviceStarts();
  EXPECT_TRUE(served(connect()));
  int first = ImporterConnection::TEST_lastServicePid();
  ASSERT_TRUE(waitUntilGone(first, std::chrono::seconds(10))) << "no idle exit";
  EXPECT_TRUE(served(connect()));
  EXPECT_EQ(ImporterConnection::TEST_serviceStarts() - startsBefore, 2u);
  EXPECT_NE(ImporterConnection::TEST_lastServicePid(), first);
}

// Overrides SetUp's idle time before the first connect, so the service started here takes this
// value.
TEST_F(OnDemandTest, AKilledServiceIsReplacedOnTheNextConnection) {
  ::setenv("SCRIVA_IMPORTER_IDLE_SECONDS", "0", 1);
  EXPECT_TRUE(served(connect()));
  int first = ImporterConnection::TEST_lastServicePid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(waitUntilGone(first, std::chrono::seconds(10)));
  EXPECT_TRUE(fs::exists(endpoint_)) << "the killed service leaves its socket file behind";
  EXPECT_TRUE(served(connect()));
  EXPECT_NE(ImporterConnection::TEST_lastServicePid(), first);
}

// Writes a one-note export with one attachment, then archives it, fetches the attachment and takes
// the note through the service that connect started.
TEST_F(OnDemandTest, ImportsEndToEndThroughAConfinedServiceStartedOnDemand) {
  fs::path input = root_ / "in.enex";
  std::ofstream(input) << "<en-export><note><title>On demand</title>"
                          "<content><![CDATA[<en-note>hi</en-note>]]></content>"
                          "<resource><data>aGVsbG8=</data></resource></note></en-export>";
  std::shared_ptr<ImporterConnection> connection = connect();
  ASSERT_TRUE(connection);
  Result<ImporterConnection::ArchiveResult> archived =
      connection->archiveNotes(bookmarkDataFromPath(input));
  ASSERT_TRUE(archived.ok()) << archived.status();
  ASSERT_EQ(archived->items.size(), 1u);
  const ImportItem& item = archived->items[0];
  // The note's record lands under docs/Import/<archiveId>/<noteId>, in the folder given by
  // SCRIVA_DOCUMENTS_DIR.
  EXPECT_TRUE(fs::exists(root_ / "docs" / "Import" / item.archiveId / *item.noteId));
  auto resource = connection->fetchResource(item.archiveId, item.resourceIds->at(0));
  ASSERT_TRUE(resource.ok() && *resource);
  // The hash is compared with a fixed value computed from the attachment bytes written above.
  EXPECT_EQ((**resource).md5Hash(), "5d41402abc4b2a76b9719d911017c592");
  // The note, its HTML and the removal of its directory in one call.
  ASSERT_TRUE(connection->offersTakeNote());
  auto taken = connection->takeNote(item.archiveId, item.noteId);
  ASSERT_TRUE(taken.ok() && taken->note);
  EXPECT_EQ(taken->note->title(), "On demand");
  EXPECT_NE(taken->html.value_or("").find("hi"), std::string::npos);
  // After the take the whole archive directory is gone, not only the note's record.
  EXPECT_FALSE(fs::exists(root_ / "docs" / "Import" / item.archiveId));
}

}  // namespace
}  // namespace scriva::client
