// Copyright 2026 The Scriva Importer Authors.
//
// The host's side of the importer: a connection to the service and a proxy
// that offers the seven operations of ScrivaImporterProtocol. Calls are
// sent at once and answered in order; each completion callback runs once,
// on the connection's reader thread, when its reply arrives.
//
// When the connection breaks (the service went away, a malformed reply),
// every call still waiting fails: its proxy's error handler runs once for
// it instead of its completion callback, and the connection's invalidation
// handler runs once. Calls made after that fail the same way at once.
//
// ImporterConnection is thread-safe: calls may come from any thread.
// Callbacks must not block on further replies of the same connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "service/importer_protocol.h"

namespace scriva::client {

using service::ArchiveReply;
using service::Bytes;
using service::CleanupReply;
using service::CountReply;
using service::ImportItem;
using service::NoteReply;
using service::QXEvernoteNote;
using service::QXEvernoteResource;
using service::ResourceReply;
using service::ScrivaImporterProtocol;
using service::StringReply;

using ErrorHandler = std::function<void(const Error&)>;

// The per-user endpoint: $SCRIVA_IMPORTER_SOCKET when set and not empty,
// else $XDG_RUNTIME_DIR/scriva/importer.sock.
Result<std::filesystem::path> defaultEndpoint();

// The service program: $SCRIVA_IMPORTER_PATH when set, else the
// scriva-importer beside the running program, else the installed one.
std::filesystem::path defaultServiceExecutable();

// Bookmark data for a file, as the service expects it.
Bytes bookmarkDataFromPath(const std::filesystem::path& path);

class ImporterConnection : public std::enable_shared_from_this<ImporterConnection> {
 public:
  // Connects to a service listening at `endpoint`.
  static Result<std::shared_ptr<ImporterConnection>> connect(const std::filesystem::path& endpoint);
  // Connects to `endpoint`, and when nothing listens there starts
  // `serviceExecutable` on it first: under a lock file beside the endpoint
  // (so one start serves any number of racing clients) it removes a stale
  // socket file, binds and listens, and hands the listening socket to the
  // detached service through LISTEN_FDS; the connection waits in the
  // backlog until the service accepts it.
  static Result<std::shared_ptr<ImporterConnection>> connectStartingService(
      const std::filesystem::path& endpoint, const std::filesystem::path& serviceExecutable);
  // For tests: how many services this process has started, and the pid of
  // the last one.
  static std::uint64_t TEST_serviceStarts();
  static int TEST_lastServicePid();
  // Wraps a connected stream socket (takes ownership of `fd`).
  static std::shared_ptr<ImporterConnection> adopt(int fd);

  ImporterConnection(const ImporterConnection&) = delete;
  ImporterConnection& operator=(const ImporterConnection&) = delete;
  ~ImporterConnection();

  // Runs once, with the reason, when the connection breaks or is closed.
  void setInvalidationHandler(ErrorHandler handler);

  // A proxy whose calls report a broken connection to `errorHandler` (once
  // per failed call) instead of calling their completion callbacks.
  std::shared_ptr<ScrivaImporterProtocol> remoteObjectProxyWithErrorHandler(
      ErrorHandler errorHandler);

  // Closes the connection; waiting calls fail.
  void invalidate();

  // Blocking conveniences over the proxy: each waits for its reply, or
  // returns the connection's error.
  Result<std::uint64_t> countNotes(const Bytes& bookmarkData);
  struct ArchiveResult {
    std::vector<ImportItem> items;
    std::optional<Error> error;
  };
  Result<ArchiveResult> archiveNotes(const Bytes& bookmarkData);
  Result<std::shared_ptr<QXEvernoteNote>> fetchNote(const std::string& archiveId,
                                                    const std::string& noteId);
  Result<std::shared_ptr<QXEvernoteResource>> fetchResource(const std::string& archiveId,
                                                            const std::string& resourceId);
  Status cleanup(const std::string& archiveId);
  Result<std::optional<std::string>> htmlFromEnml(const std::optional<std::string>& enml);
  Result<std::optional<std::string>> titleFromHtml(const std::optional<std::string>& html);

  struct State;  // shared with the reader thread and the proxies

 private:
  explicit ImporterConnection(int fd);
  std::shared_ptr<State> state_;
};

}  // namespace scriva::client
