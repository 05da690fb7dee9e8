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
// ImporterCalls offers the same operations as calls that return a Result,
// blocking or with a completion (the command-line client, whose tests fake
// it); ImporterConnection implements them on its connection. The eighth,
// takeNote, is a later addition that an older service does not answer: a
// host asks offersTakeNote() before it sends one.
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
using service::RecoveringArchiveReply;
using service::RecoveryReport;
using service::ResourceReply;
using service::ScrivaImporterProtocol;
using service::StringReply;
using service::TakeNoteReply;

using ErrorHandler = std::function<void(const Error&)>;

// The per-user endpoint: $SCRIVA_IMPORTER_SOCKET when set and not empty,
// else $XDG_RUNTIME_DIR/scriva/importer.sock.
Result<std::filesystem::path> defaultEndpoint();

// The service program: $SCRIVA_IMPORTER_PATH when set, else the
// scriva-importer beside the running program, else the installed one.
std::filesystem::path defaultServiceExecutable();

// Bookmark data for a file, as the service expects it.
Bytes bookmarkDataFromPath(const std::filesystem::path& path);

// The operations of ScrivaImporterProtocol as blocking calls: each waits for
// its reply and returns its values, or fails when the call could not be made
// or answered (the connection broke, or the reply was malformed).
class ImporterCalls {
 public:
  struct ArchiveResult {
    std::vector<ImportItem> items;
    std::optional<Error> error;  // the error the parse stopped at
    // Of a recovering archive: what became of each error, in document order.
    std::vector<RecoveryReport> reports = {};
  };
  // What takeNote gives: the note's record (null when there is none) and
  // the HTML of its content (absent without a note, content or `en-note`).
  struct TakenNote {
    std::shared_ptr<QXEvernoteNote> note;
    std::optional<std::string> html;
  };

  virtual ~ImporterCalls() = default;

  virtual Result<std::optional<std::string>> htmlFromEnml(
      const std::optional<std::string>& enml) = 0;
  virtual Result<std::uint64_t> countNotes(const Bytes& bookmarkData) = 0;
  virtual Result<std::optional<std::string>> titleFromHtml(
      const std::optional<std::string>& html) = 0;
  virtual Result<ArchiveResult> archiveNotes(const Bytes& bookmarkData) = 0;
  // Null when there is no such record.
  virtual Result<std::shared_ptr<QXEvernoteNote>> fetchNote(const std::string& archiveId,
                                                            const std::string& noteId) = 0;
  virtual Result<std::shared_ptr<QXEvernoteResource>> fetchResource(
      const std::string& archiveId, const std::string& resourceId) = 0;
  virtual Status cleanup(const std::string& archiveId) = 0;
  // The recovering count and archive: a note that is not well-formed is
  // repaired or dropped and the reading goes on (ScrivaImporterProtocol).
  // The defaults make the plain calls, for an implementation that has only
  // those (a test's fake): the same answers for a well-formed export.
  virtual Result<std::uint64_t> countNotesRecovering(const Bytes& bookmarkData);
  virtual Result<ArchiveResult> archiveNotesRecovering(const Bytes& bookmarkData);
  // A note in one call: fetches its record (`noteId` absent: none), converts
  // its content and removes its import directory, as fetchNote, htmlFromEnml
  // and cleanup do one after the other. The default implementation makes
  // those three calls.
  virtual Result<TakenNote> takeNote(const std::string& archiveId,
                                     const std::optional<std::string>& noteId);
  // Whether takeNote is one call the service answers. The default says no,
  // which suits an implementation of the seven calls alone.
  virtual bool offersTakeNote() { return false; }

  // The same operations without waiting: each sends its call and returns,
  // and `done` runs once with what the blocking call would return. Calls
  // are answered in the order they are made, so several may be in flight.
  // `done` runs on a thread of the implementation (ImporterConnection's
  // reader thread; the calling thread, before the call returns, when the
  // call fails at once) and must not block on further replies of the same
  // connection. The default implementations make the blocking call and then
  // run `done`, so an implementation of the blocking calls alone (a test's
  // fake) serves both.
  template <typename T>
  using Done = std::function<void(Result<T>)>;
  using StatusDone = std::function<void(Status)>;

  virtual void htmlFromEnmlAsync(const std::optional<std::string>& enml,
                                 Done<std::optional<std::string>> done);
  virtual void countNotesAsync(const Bytes& bookmarkData, Done<std::uint64_t> done);
  virtual void titleFromHtmlAsync(const std::optional<std::string>& html,
                                  Done<std::optional<std::string>> done);
  virtual void archiveNotesAsync(const Bytes& bookmarkData, Done<ArchiveResult> done);
  virtual void fetchNoteAsync(const std::string& archiveId, const std::string& noteId,
                              Done<std::shared_ptr<QXEvernoteNote>> done);
  virtual void fetchResourceAsync(const std::string& archiveId, const std::string& resourceId,
                                  Done<std::shared_ptr<QXEvernoteResource>> done);
  virtual void cleanupAsync(const std::string& archiveId, StatusDone done);
  virtual void countNotesRecoveringAsync(const Bytes& bookmarkData, Done<std::uint64_t> done);
  virtual void archiveNotesRecoveringAsync(const Bytes& bookmarkData, Done<ArchiveResult> done);
  virtual void takeNoteAsync(const std::string& archiveId, const std::optional<std::string>& noteId,
                             Done<TakenNote> done);
};

class ImporterConnection : public ImporterCalls,
                           public std::enable_shared_from_this<ImporterConnection> {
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
  ~ImporterConnection() override;

  // Runs once, with the reason, when the connection breaks or is closed.
  void setInvalidationHandler(ErrorHandler handler);

  // A proxy whose calls report a broken connection to `errorHandler` (once
  // per failed call) instead of calling their completion callbacks.
  std::shared_ptr<ScrivaImporterProtocol> remoteObjectProxyWithErrorHandler(
      ErrorHandler errorHandler);

  // Closes the connection; waiting calls fail.
  void invalidate();

  // ImporterCalls: each sends its call at once; the blocking ones then wait
  // for the reply.
  Result<std::optional<std::string>> htmlFromEnml(const std::optional<std::string>& enml) override;
  Result<std::uint64_t> countNotes(const Bytes& bookmarkData) override;
  Result<std::optional<std::string>> titleFromHtml(const std::optional<std::string>& html) override;
  Result<ArchiveResult> archiveNotes(const Bytes& bookmarkData) override;
  Result<std::shared_ptr<QXEvernoteNote>> fetchNote(const std::string& archiveId,
                                                    const std::string& noteId) override;
  Result<std::shared_ptr<QXEvernoteResource>> fetchResource(const std::string& archiveId,
                                                            const std::string& resourceId) override;
  Status cleanup(const std::string& archiveId) override;
  Result<std::uint64_t> countNotesRecovering(const Bytes& bookmarkData) override;
  Result<ArchiveResult> archiveNotesRecovering(const Bytes& bookmarkData) override;
  // Sends the take operation: only to a service that offers it, since one
  // that does not know it closes the connection.
  Result<TakenNote> takeNote(const std::string& archiveId,
                             const std::optional<std::string>& noteId) override;
  // Asks the service once, on a connection of its own made to the same
  // endpoint, and remembers the answer: a reply says yes, a closed
  // connection no. No for a connection made by adopt(), which knows no
  // endpoint.
  bool offersTakeNote() override;
  void htmlFromEnmlAsync(const std::optional<std::string>& enml,
                         Done<std::optional<std::string>> done) override;
  void countNotesAsync(const Bytes& bookmarkData, Done<std::uint64_t> done) override;
  void titleFromHtmlAsync(const std::optional<std::string>& html,
                          Done<std::optional<std::string>> done) override;
  void archiveNotesAsync(const Bytes& bookmarkData, Done<ArchiveResult> done) override;
  void fetchNoteAsync(const std::string& archiveId, const std::string& noteId,
                      Done<std::shared_ptr<QXEvernoteNote>> done) override;
  void fetchResourceAsync(const std::string& archiveId, const std::string& resourceId,
                          Done<std::shared_ptr<QXEvernoteResource>> done) override;
  void cleanupAsync(const std::string& archiveId, StatusDone done) override;
  void countNotesRecoveringAsync(const Bytes& bookmarkData, Done<std::uint64_t> done) override;
  void archiveNotesRecoveringAsync(const Bytes& bookmarkData, Done<ArchiveResult> done) override;
  void takeNoteAsync(const std::string& archiveId, const std::optional<std::string>& noteId,
                     Done<TakenNote> done) override;

  struct State;  // shared with the reader thread and the proxies

 private:
  explicit ImporterConnection(int fd);
  // adopt(), for a socket connected to `endpoint`.
  static std::shared_ptr<ImporterConnection> adopt(int fd, const std::filesystem::path& endpoint);
  std::shared_ptr<State> state_;
};

}  // namespace scriva::client
