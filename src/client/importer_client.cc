// Copyright 2026 The Scriva Importer Authors.
#include "client/importer_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

#include "client/service_launch.h"
#include "platform/bookmark.h"
#include "platform/ipc/framing.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/unique_fd.h"
#include "service/interface.h"

namespace scriva::client {

namespace fs = std::filesystem;
namespace cbor = platform::cbor;
namespace ipc = platform::ipc;
using service::ImporterOperation;

namespace {

// The service closes a connection at once, before reading anything, when
// it already has as many as it allows (in all, or from this process).
Error closedBeforeAnyReply() {
  // Reported as ECONNREFUSED rather than as the reset or broken pipe actually seen, so a caller
  // can tell a service that refused the connection from one lost later; breakWith substitutes this
  // error only while no reply has arrived.
  return Error::posix(ECONNREFUSED,
                      "the importer service closed the connection before any reply: it may "
                      "already serve as many connections as it allows "
                      "(SCRIVA_IMPORTER_MAX_CONNECTIONS; a quarter of them from one process)");
}

// Whether `error` means that the peer closed the stream.
bool isClosedByPeer(const Error& error) {
  // Covers both ways the stream is seen to end: readReplies turns an end of stream into
  // ECONNRESET, and a write after the peer closed fails with EPIPE. Any other domain or code
  // counts as a different failure.
  return error.domain == kPosixErrorDomain && (error.code == ECONNRESET || error.code == EPIPE);
}

}  // namespace

// The state shared by the connection object, its proxies and its reader
// thread. Calls are written in the order they are registered, and the
// service answers them in that order, so replies are matched first in,
// first out.
struct ImporterConnection::State {
  // One call waiting for its reply. Entries sit in `pending` in call id order, because send
  // assigns the id and appends under the same lock, and it does so while holding `sendMutex`.
  struct Pending {
    // The operation's index in the interface. decodeReply gets it together with callId, so a reply
    // is checked against the call it was matched to by queue order.
    std::size_t operation = 0;
    std::uint64_t callId = 0;
    // Gets the checked reply (its values and the descriptors its frame
    // brought); returns an error for a reply that is not valid, which
    // breaks the connection.
    std::function<Status(ipc::ReplyMessage&)> onReply;
    // May be empty. It runs at most once per call: readReplies pops the call before it can fail
    // it, and breakWith fails only the calls still queued.
    ErrorHandler onError;
  };

  // Shared with the reader thread and with every proxy through the shared State. breakWith shuts
  // the socket down but does not release it.
  platform::UniqueFd socket;
  // Encodes each call's payload in send and checks each reply frame in readReplies.
  std::shared_ptr<const ipc::Interface> interface = service::importerInterface();

  // One frame at a time; taken before `mutex`. Its holder writes to the
  // socket, so frames never interleave and go in call id order.
  platform::Mutex sendMutex ACQUIRED_BEFORE(mutex);
  platform::Mutex mutex;
  std::deque<Pending> pending GUARDED_BY(mutex);
  // Starts at 1 and only grows. A call that is refused on a broken connection never takes an id.
  std::uint64_t nextCallId GUARDED_BY(mutex) = 1;
  // Set once and never cleared. After that, send fails each new call with it at once, and
  // setInvalidationHandler runs its handler at once with it.
  std::optional<Error> brokenWith GUARDED_BY(mutex);
  ErrorHandler invalidationHandler GUARDED_BY(mutex);
  // Lets breakWith tell a service that closed before answering anything apart from one that went
  // away later.
  bool hasReply GUARDED_BY(mutex) = false;  // a reply has arrived
  // Where connect() reached the service; empty after adopt().
  fs::path endpoint;
  // Whether the service answers the take operation, once asked.
  std::optional<bool> offersTake GUARDED_BY(mutex);
  // Started by the constructor. The destructor joins it, or detaches it when the last reference is
  // dropped on this thread.
  std::thread reader;

  // Fails every waiting call and the connection itself, once. The service
  // closing the stream before any reply is reported as such.
  void breakWith(Error error) EXCLUDES(mutex) {
    // The queued calls and the handler are taken out under the lock but called after it is
    // released. A handler may call send, which takes `mutex`, so calling it while holding the lock
    // would deadlock.
    std::deque<Pending> failed;
    ErrorHandler handler;
    {
      platform::MutexLock lock(&mutex);
      // Only the first break counts. For example, when invalidate runs after the reader has
      // already broken the connection, the reader's error stays.
      if (brokenWith) return;
      if (!hasReply && isClosedByPeer(error)) error = closedBeforeAnyReply();
      brokenWith = error;
      failed.swap(pending);
      // Moved out, so the invalidation handler runs once and is not kept alive by the state
      // afterwards.
      handler = std::move(invalidationHandler);
    }
    ::shutdown(socket.get(), SHUT_RDWR);
    for (Pending& call : failed) {
      if (call.onError) call.onError(error);
    }
    // Waiting calls are failed first, then the connection's handler runs, all with the same error.
    if (handler) handler(error);
  }

  void readReplies() EXCLUDES(mutex) {
    for (;;) {
      // A reply may pass records as their files (service/record_reply.h).
      Result<std::optional<ipc::ReceivedFrame>> frame =
          ipc::readFrameWithDescriptors(socket.get(), ipc::kMaxDescriptorsPerFrame);
      if (!frame.ok()) {
        breakWith(frame.error());
        return;
      }
      // A clean end of stream becomes ECONNRESET, so it is treated like a reset. Before any reply,
      // it is reported as closedBeforeAnyReply.
      if (!frame->has_value()) {
        breakWith(Error::posix(ECONNRESET, "the importer service closed the connection"));
        return;
      }
      Pending call;
      {
        platform::MutexLock lock(&mutex);
        // Set for any frame that arrives, even one that matches no call or fails to decode.
        hasReply = true;
        if (!pending.empty()) {
          call = std::move(pending.front());
          pending.pop_front();
        }
      }
      // sendCall always registers a non-empty onReply, so an empty one here means the queue was
      // empty when the frame came.
      if (!call.onReply) {
        breakWith(Error::posix(EBADMSG, "a reply arrived for no call"));
        return;
      }
      Result<ipc::ReplyMessage> reply =
          interface->decodeReply(std::move(**frame), call.operation, call.callId);
      // A frame that decodeReply rejects and values that onReply cannot read end the same way:
      // this call is failed, then the whole connection is.
      Status status = reply.ok() ? call.onReply(*reply) : reply.status();
      if (!status.ok()) {
        // The call is answered, but not with a reply that can be used.
        if (call.onError) call.onError(status.error());
        breakWith(status.error());
        return;
      }
    }
  }

  // Sends one call of operations()[operation], or fails it at once on a
  // broken connection.
  void send(std::size_t operation, const ipc::ItemWriter& writeArguments,
            std::function<Status(ipc::ReplyMessage&)> onReply, ErrorHandler onError)
      EXCLUDES(sendMutex, mutex) {
    std::optional<Error> broken;
    Status written;
    {
      // Held across both registering and writing, so the order of ids on the wire matches the
      // queue. If another thread could write id n+1 before id n went out, replies matched first
      // in, first out would reach the wrong calls.
      platform::MutexLock sendLock(&sendMutex);
      std::uint64_t callId = 0;
      {
        platform::MutexLock lock(&mutex);
        if (brokenWith) {
          broken = brokenWith;
        } else {
          callId = nextCallId++;
          // Queued before the write, so a reply that comes back at once always finds its call.
          pending.push_back({operation, callId, std::move(onReply), onError});
        }
      }
      if (!broken) {
        std::vector<std::uint8_t> payload =
            interface->encodeCall(operation, callId, writeArguments);
        written = ipc::writeFrame(socket.get(), payload);
      }
    }
    // Handlers run without the send lock, so they may make further calls.
    if (broken) {
      if (onError) onError(*broken);
    } else if (!written.ok()) {
      // The call is already queued, so breaking the connection also fails this call through its
      // onError, unless its reply has already been taken.
      breakWith(written.error());
    }
  }
};

namespace {

// Sends one call of `operation` with `arguments` (one per argument of the
// operation, each converted to its declared type). `onReply` gets the reply
// values, read with the operation's coders, as a tuple; `onError` gets the
// failure of the call, a reply that cannot be read included.
template <auto Method, typename OnReply, typename... Arguments>
void sendCall(ImporterConnection::State& state, const ImporterOperation<Method>& operation,
              OnReply onReply, ErrorHandler onError, const Arguments&... arguments) {
  using Operation = ImporterOperation<Method>;
  // The argument writer captures by reference. send only uses it inside encodeCall, before it
  // returns, so `arguments` are still alive at that point.
  state.send(
      service::indexOf(operation),
      [&](cbor::Writer& writer) { Operation::writeArguments(writer, arguments...); },
      [onReply = std::move(onReply)](ipc::ReplyMessage& message) -> Status {
        // A reply whose values cannot be read returns this status to readReplies. readReplies
        // hands it to onError and breaks the connection; onReply is not called.
        Result<typename Operation::Reply> reply = Operation::readReply(message);
        if (!reply.ok()) return reply.status();
        onReply(std::move(*reply));
        return Status::OK();
      },
      std::move(onError));
}

// The proxy a host calls: each operation becomes one call on the
// connection, each reply one call of the completion callback.
class Proxy : public ScrivaImporterProtocol {
 public:
  // Holding the shared state keeps the socket and reader alive after the ImporterConnection goes.
  // Calls made after invalidation fail at once with the stored error.
  Proxy(std::shared_ptr<ImporterConnection::State> state, ErrorHandler errorHandler)
      : state_(std::move(state)), errorHandler_(std::move(errorHandler)) {}

  void parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                StringReply completionBlock) override {
    call(service::kParseHTMLStringFromEvernoteContentString, std::move(completionBlock), content);
  }
  void countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                          CountReply completionBlock) override {
    call(service::kCountEvernoteNotesFromBookmarkData, std::move(completionBlock), bookmarkData);
  }
  void parseTitleFromHTMLString(std::optional<std::string> html,
                                StringReply completionBlock) override {
    call(service::kParseTitleFromHTMLString, std::move(completionBlock), html);
  }
  void archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                            ArchiveReply completionBlock) override {
    call(service::kArchiveEvernoteNotesFromBookmarkData, std::move(completionBlock), bookmarkData);
  }
  void unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                          std::optional<std::string> noteArchiveId,
                                          NoteReply completionBlock) override {
    call(service::kUnarchiveEvernoteNoteFromArchiveId, std::move(completionBlock), archiveId,
         noteArchiveId);
  }
  void unarchiveEvernoteResourceFromArchiveId(std::optional<std::string> archiveId,
                                              std::optional<std::string> resourceArchiveId,
                                              ResourceReply completionBlock) override {
    call(service::kUnarchiveEvernoteResourceFromArchiveId, std::move(completionBlock), archiveId,
         resourceArchiveId);
  }
  void cleanupArchiveId(std::optional<std::string> archiveId,
                        CleanupReply completionBlock) override {
    call(service::kCleanupArchiveId, std::move(completionBlock), archiveId);
  }
  void countEvernoteNotesRecoveringFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                    CountReply completionBlock) override {
    call(service::kCountEvernoteNotesRecoveringFromBookmarkData, std::move(completionBlock),
         bookmarkData);
  }
  void archiveEvernoteNotesRecoveringFromBookmarkData(
      std::optional<Bytes> bookmarkData, RecoveringArchiveReply completionBlock) override {
    call(service::kArchiveEvernoteNotesRecoveringFromBookmarkData, std::move(completionBlock),
         bookmarkData);
  }
  // With no archive id and no note id, the service only answers. offersTakeNote relies on this to
  // probe for the operation.
  void takeEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                     std::optional<std::string> noteArchiveId,
                                     TakeNoteReply completionBlock) override {
    call(service::kTakeEvernoteNoteFromArchiveId, std::move(completionBlock), archiveId,
         noteArchiveId);
  }

 private:
  // On a reply, only the completion block runs. On any failure, only this proxy's errorHandler_
  // runs, and the completion block is never called.
  template <auto Method, typename... Arguments>
  void call(const ImporterOperation<Method>& operation,
            typename ImporterOperation<Method>::Completion completionBlock,
            const Arguments&... arguments) {
    sendCall(
        *state_, operation,
        [completionBlock = std::move(completionBlock)](auto reply) {
          // std::apply spreads the reply tuple over the block's parameters. For example, a take
          // reply of (note, html) becomes completionBlock(note, html). An empty block still sends
          // the call.
          if (completionBlock) std::apply(completionBlock, std::move(reply));
        },
        errorHandler_, arguments...);
  }

  std::shared_ptr<ImporterConnection::State> state_;
  ErrorHandler errorHandler_;
};

// Sends one call of `operation`; `done` gets its reply values or its
// failure, once.
template <auto Method, typename... Arguments>
void sendForResult(ImporterConnection::State& state, const ImporterOperation<Method>& operation,
                   ImporterCalls::Done<typename ImporterOperation<Method>::Reply> done,
                   const Arguments&... arguments) {
  using Reply = typename ImporterOperation<Method>::Reply;
  // The reply handler and the error handler both need the same `done`, so it is held in a
  // shared_ptr rather than copied into each.
  auto shared = std::make_shared<ImporterCalls::Done<Reply>>(std::move(done));
  sendCall(
      state, operation, [shared](Reply reply) { (*shared)(std::move(reply)); },
      [shared](const Error& error) { (*shared)(error); }, arguments...);
}

// Sends one call of `operation` and waits for its reply values.
template <auto Method, typename... Arguments>
Result<typename ImporterOperation<Method>::Reply> await(ImporterConnection::State& state,
                                                        const ImporterOperation<Method>& operation,
                                                        const Arguments&... arguments) {
  using Reply = typename ImporterOperation<Method>::Reply;
  // std::promise cannot be copied, and the handler stores its lambda in a copyable function, so
  // the promise is shared through a pointer instead.
  auto promise = std::make_shared<std::promise<Result<Reply>>>();
  std::future<Result<Reply>> future = promise->get_future();
  sendForResult(
      state, operation, [promise](Result<Reply> reply) { promise->set_value(std::move(reply)); },
      arguments...);
  // Blocks until the reply or the failure arrives. A call refused on a broken connection sets the
  // value before this point. This must not run inside a handler on the reader thread, because that
  // thread is the one that would deliver the reply.
  return future.get();
}

// The one value of a reply.
template <typename T>
Result<T> onlyValue(Result<std::tuple<T>> reply) {
  if (!reply.ok()) return reply.error();
  // Moves the single element out of the reply tuple.
  return std::move(std::get<0>(*reply));
}

// `done` for the one value of a reply.
template <typename T>
ImporterCalls::Done<std::tuple<T>> givingOnlyValue(ImporterCalls::Done<T> done) {
  return
      [done = std::move(done)](Result<std::tuple<T>> reply) { done(onlyValue(std::move(reply))); };
}

ImporterCalls::ArchiveResult archiveResult(
    std::tuple<std::vector<ImportItem>, std::optional<Error>> reply) {
  // The binding refers into `reply`, so the moves below take its members instead of copying them.
  auto& [items, error] = reply;
  return {std::move(items), std::move(error)};
}

ImporterCalls::ArchiveResult recoveringArchiveResult(
    std::tuple<std::vector<ImportItem>, std::optional<Error>, std::vector<RecoveryReport>> reply) {
  auto& [items, error, reports] = reply;
  // The recovering reply also carries recovery reports, which fill the result's third member.
  return {std::move(items), std::move(error), std::move(reports)};
}

ImporterCalls::TakenNote takenNote(
    std::tuple<std::shared_ptr<QXEvernoteNote>, std::optional<std::string>> reply) {
  auto& [note, html] = reply;
  return {std::move(note), std::move(html)};
}

}  // namespace

// A non-empty SCRIVA_IMPORTER_SOCKET wins. Otherwise XDG_RUNTIME_DIR=/run/user/1000 gives
// /run/user/1000/scriva/importer.sock.
Result<fs::path> defaultEndpoint() {
  if (const char* endpoint = std::getenv("SCRIVA_IMPORTER_SOCKET"); endpoint && *endpoint) {
    return fs::path(endpoint);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset variable, an empty one (its first character is the terminator, not '/') and a
  // relative path are all rejected.
  if (!runtime || *runtime != '/') {
    return Error::posix(ENOENT,
                        "neither SCRIVA_IMPORTER_SOCKET nor an absolute XDG_RUNTIME_DIR is set");
  }
  return fs::path(runtime) / "scriva" / "importer.sock";
}

Bytes bookmarkDataFromPath(const fs::path& path) { return platform::bookmarkDataFromPath(path); }

ImporterConnection::ImporterConnection(int fd) : state_(std::make_shared<State>()) {
  state_->socket = platform::UniqueFd(fd);
  // The thread holds its own reference to the state, so the state outlives this object for as long
  // as the reader runs.
  state_->reader = std::thread([state = state_] { state->readReplies(); });
}

ImporterConnection::~ImporterConnection() {
  // Shuts the socket down first so the reader returns and can be joined.
  invalidate();
  // A thread cannot join itself; std::thread throws if asked to. So when the last reference is
  // dropped inside a callback on the reader thread, the reader is detached instead.
  if (state_->reader.get_id() == std::this_thread::get_id()) {
    state_->reader.detach();  // the last reference went inside a callback
  } else if (state_->reader.joinable()) {
    state_->reader.join();
  }
}

Result<std::shared_ptr<ImporterConnection>> ImporterConnection::connect(const fs::path& endpoint) {
  Result<platform::UniqueFd> fd = connectToEndpoint(endpoint);
  if (!fd.ok()) return fd.error();
  // The descriptor is released to adopt, which takes ownership. The endpoint is recorded so
  // offersTakeNote can open a second connection.
  return adopt(fd->release(), endpoint);
}

std::shared_ptr<ImporterConnection> ImporterConnection::adopt(int fd) {
  // Without an endpoint, offersTakeNote answers false without asking the service.
  return std::shared_ptr<ImporterConnection>(new ImporterConnection(fd));
}

std::shared_ptr<ImporterConnection> ImporterConnection::adopt(int fd, const fs::path& endpoint) {
  std::shared_ptr<ImporterConnection> connection = adopt(fd);
  connection->state_->endpoint = endpoint;
  return connection;
}

// On a live connection this replaces any earlier handler. On a broken one, the handler is not kept
// but runs at once, outside the lock, with the stored error.
void ImporterConnection::setInvalidationHandler(ErrorHandler handler) {
  std::optional<Error> broken;
  {
    platform::MutexLock lock(&state_->mutex);
    if (state_->brokenWith) {
      broken = state_->brokenWith;
    } else {
      state_->invalidationHandler = std::move(handler);
    }
  }
  // `handler` was moved only in the live branch, so it is still intact here.
  if (broken && handler) handler(*broken);
}

std::shared_ptr<ScrivaImporterProtocol> ImporterConnection::remoteObjectProxyWithErrorHandler(
    ErrorHandler errorHandler) {
  return std::make_shared<Proxy>(state_, std::move(errorHandler));
}

// Goes through breakWith, so calling it again, or after the reader has already broken the
// connection, changes nothing.
void ImporterConnection::invalidate() {
  state_->breakWith(Error::posix(ECANCELED, "the connection was closed by its owner"));
}

Result<std::optional<std::string>> ImporterConnection::htmlFromEnml(
    const std::optional<std::string>& enml) {
  // The blocking calls send on this connection's shared state and block on await. onlyValue turns
  // a one-value reply tuple into its value or its error.
  return onlyValue(await(*state_, service::kParseHTMLStringFromEvernoteContentString, enml));
}

Result<std::uint64_t> ImporterConnection::countNotes(const Bytes& bookmarkData) {
  return onlyValue(await(*state_, service::kCountEvernoteNotesFromBookmarkData, bookmarkData));
}

Result<std::optional<std::string>> ImporterConnection::titleFromHtml(
    const std::optional<std::string>& html) {
  return onlyValue(await(*state_, service::kParseTitleFromHTMLString, html));
}

Result<ImporterCalls::ArchiveResult> ImporterConnection::archiveNotes(const Bytes& bookmarkData) {
  auto reply = await(*state_, service::kArchiveEvernoteNotesFromBookmarkData, bookmarkData);
  if (!reply.ok()) return reply.error();
  return archiveResult(std::move(*reply));
}

Result<std::shared_ptr<QXEvernoteNote>> ImporterConnection::fetchNote(const std::string& archiveId,
                                                                      const std::string& noteId) {
  return onlyValue(await(*state_, service::kUnarchiveEvernoteNoteFromArchiveId, archiveId, noteId));
}

Result<std::shared_ptr<QXEvernoteResource>> ImporterConnection::fetchResource(
    const std::string& archiveId, const std::string& resourceId) {
  return onlyValue(
      await(*state_, service::kUnarchiveEvernoteResourceFromArchiveId, archiveId, resourceId));
}

// This operation's reply has no values, so only its status is kept.
Status ImporterConnection::cleanup(const std::string& archiveId) {
  return await(*state_, service::kCleanupArchiveId, archiveId).status();
}

Result<std::uint64_t> ImporterConnection::countNotesRecovering(const Bytes& bookmarkData) {
  return onlyValue(
      await(*state_, service::kCountEvernoteNotesRecoveringFromBookmarkData, bookmarkData));
}

Result<ImporterCalls::ArchiveResult> ImporterConnection::archiveNotesRecovering(
    const Bytes& bookmarkData) {
  auto reply =
      await(*state_, service::kArchiveEvernoteNotesRecoveringFromBookmarkData, bookmarkData);
  if (!reply.ok()) return reply.error();
  return recoveringArchiveResult(std::move(*reply));
}

Result<ImporterCalls::TakenNote> ImporterConnection::takeNote(
    const std::string& archiveId, const std::optional<std::string>& noteId) {
  auto reply = await(*state_, service::kTakeEvernoteNoteFromArchiveId, archiveId, noteId);
  if (!reply.ok()) return reply.error();
  return takenNote(std::move(*reply));
}

// The answer is cached in the state, so the service is asked at most once after an answer is
// stored.
bool ImporterConnection::offersTakeNote() {
  {
    platform::MutexLock lock(&state_->mutex);
    if (state_->offersTake) return *state_->offersTake;
  }
  bool isOffered = false;
  // Asked on a separate connection because a service that does not know the operation closes the
  // connection. That would break this one and fail every call it has waiting.
  if (!state_->endpoint.empty()) {
    // A take of no note does nothing but answer; a service that does not
    // know the operation closes the connection instead.
    Result<std::shared_ptr<ImporterConnection>> asking = connect(state_->endpoint);
    // A failed connect also counts as not offered, and it is cached like any other answer. The
    // probe's connection is torn down when `asking` goes out of scope.
    isOffered = asking.ok() && await(*(*asking)->state_, service::kTakeEvernoteNoteFromArchiveId,
                                     std::optional<std::string>(), std::optional<std::string>())
                                   .ok();
  }
  platform::MutexLock lock(&state_->mutex);
  state_->offersTake = isOffered;
  return isOffered;
}

void ImporterConnection::htmlFromEnmlAsync(const std::optional<std::string>& enml,
                                           Done<std::optional<std::string>> done) {
  // givingOnlyValue adapts `done` to the one-value reply tuple. `done` runs on the reader thread
  // when the reply arrives, or on the calling thread if the connection is already broken.
  sendForResult(*state_, service::kParseHTMLStringFromEvernoteContentString,
                givingOnlyValue(std::move(done)), enml);
}

void ImporterConnection::countNotesAsync(const Bytes& bookmarkData, Done<std::uint64_t> done) {
  sendForResult(*state_, service::kCountEvernoteNotesFromBookmarkData,
                givingOnlyValue(std::move(done)), bookmarkData);
}

void ImporterConnection::titleFromHtmlAsync(const std::optional<std::string>& html,
                                            Done<std::optional<std::string>> done) {
  sendForResult(*state_, service::kParseTitleFromHTMLString, givingOnlyValue(std::move(done)),
                html);
}

void ImporterConnection::archiveNotesAsync(const Bytes& bookmarkData, Done<ArchiveResult> done) {
  sendForResult(
      *state_, service::kArchiveEvernoteNotesFromBookmarkData,
      [done = std::move(done)](
          Result<std::tuple<std::vector<ImportItem>, std::optional<Error>>> reply) {
        // A failure passes its error through unchanged; a reply is repacked as an ArchiveResult.
        if (!reply.ok()) return done(reply.error());
        done(archiveResult(std::move(*reply)));
      },
      bookmarkData);
}

void ImporterConnection::fetchNoteAsync(const std::string& archiveId, const std::string& noteId,
                                        Done<std::shared_ptr<QXEvernoteNote>> done) {
  sendForResult(*state_, service::kUnarchiveEvernoteNoteFromArchiveId,
                givingOnlyValue(std::move(done)), archiveId, noteId);
}

void ImporterConnection::fetchResourceAsync(const std::string& archiveId,
                                            const std::string& resourceId,
                                            Done<std::shared_ptr<QXEvernoteResource>> done) {
  sendForResult(*state_, service::kUnarchiveEvernoteResourceFromArchiveId,
                givingOnlyValue(std::move(done)), archiveId, resourceId);
}

void ImporterConnection::cleanupAsync(const std::string& archiveId, StatusDone done) {
  // Only the status reaches `done`, because the reply tuple is empty.
  sendForResult(
      *state_, service::kCleanupArchiveId,
      [done = std::move(done)](Result<std::tuple<>> reply) { done(reply.status()); }, archiveId);
}

void ImporterConnection::countNotesRecoveringAsync(const Bytes& bookmarkData,
                                                   Done<std::uint64_t> done) {
  sendForResult(*state_, service::kCountEvernoteNotesRecoveringFromBookmarkData,
                givingOnlyValue(std::move(done)), bookmarkData);
}

void ImporterConnection::archiveNotesRecoveringAsync(const Bytes& bookmarkData,
                                                     Done<ArchiveResult> done) {
  sendForResult(
      *state_, service::kArchiveEvernoteNotesRecoveringFromBookmarkData,
      [done = std::move(done)](Result<std::tuple<std::vector<ImportItem>, std::optional<Error>,
                                                 std::vector<RecoveryReport>>>
                                   reply) {
        if (!reply.ok()) return done(reply.error());
        done(recoveringArchiveResult(std::move(*reply)));
      },
      bookmarkData);
}

void ImporterConnection::takeNoteAsync(const std::string& archiveId,
                                       const std::optional<std::string>& noteId,
                                       Done<TakenNote> done) {
  // `noteId` may be empty; the service is then asked to take no note.
  sendForResult(
      *state_, service::kTakeEvernoteNoteFromArchiveId,
      [done = std::move(done)](
          Result<std::tuple<std::shared_ptr<QXEvernoteNote>, std::optional<std::string>>> reply) {
        if (!reply.ok()) return done(reply.error());
        done(takenNote(std::move(*reply)));
      },
      archiveId, noteId);
}

Result<ImporterCalls::TakenNote> ImporterCalls::takeNote(const std::string& archiveId,
                                                         const std::optional<std::string>& noteId) {
  // With no note id, this only cleans up the archive and returns an empty TakenNote.
  TakenNote taken;
  if (noteId) {
    Result<std::shared_ptr<QXEvernoteNote>> note = fetchNote(archiveId, *noteId);
    if (!note.ok()) return note.error();
    taken.note = std::move(*note);
  }
  // HTML is produced only for a note that exists and has content.
  if (taken.note && taken.note->content()) {
    Result<std::optional<std::string>> html = htmlFromEnml(taken.note->content());
    if (!html.ok()) return html.error();
    taken.html = std::move(*html);
  }
  // Cleanup runs last. An error in fetching or converting returns earlier, so the archive is not
  // cleaned up then.
  if (Status cleaned = cleanup(archiveId); !cleaned.ok()) return cleaned.error();
  return taken;
}

// Blocking calls serve as the asynchronous ones of an implementation that
// has nothing better.
void ImporterCalls::htmlFromEnmlAsync(const std::optional<std::string>& enml,
                                      Done<std::optional<std::string>> done) {
  // `done` runs before this returns, on the caller's thread, with the blocking call's result.
  done(htmlFromEnml(enml));
}

void ImporterCalls::countNotesAsync(const Bytes& bookmarkData, Done<std::uint64_t> done) {
  done(countNotes(bookmarkData));
}

void ImporterCalls::titleFromHtmlAsync(const std::optional<std::string>& html,
                                       Done<std::optional<std::string>> done) {
  done(titleFromHtml(html));
}

void ImporterCalls::archiveNotesAsync(const Bytes& bookmarkData, Done<ArchiveResult> done) {
  done(archiveNotes(bookmarkData));
}

void ImporterCalls::fetchNoteAsync(const std::string& archiveId, const std::string& noteId,
                                   Done<std::shared_ptr<QXEvernoteNote>> done) {
  done(fetchNote(archiveId, noteId));
}

void ImporterCalls::fetchResourceAsync(const std::string& archiveId, const std::string& resourceId,
                                       Done<std::shared_ptr<QXEvernoteResource>> done) {
  done(fetchResource(archiveId, resourceId));
}

void ImporterCalls::cleanupAsync(const std::string& archiveId, StatusDone done) {
  done(cleanup(archiveId));
}

void ImporterCalls::countNotesRecoveringAsync(const Bytes& bookmarkData, Done<std::uint64_t> done) {
  done(countNotesRecovering(bookmarkData));
}

void ImporterCalls::archiveNotesRecoveringAsync(const Bytes& bookmarkData,
                                                Done<ArchiveResult> done) {
  done(archiveNotesRecovering(bookmarkData));
}

// An implementation without recovery answers with the plain calls.
Result<std::uint64_t> ImporterCalls::countNotesRecovering(const Bytes& bookmarkData) {
  // Recovery falls back to the plain count, so both calls give the same answer here.
  return countNotes(bookmarkData);
}

Result<ImporterCalls::ArchiveResult> ImporterCalls::archiveNotesRecovering(
    const Bytes& bookmarkData) {
  return archiveNotes(bookmarkData);
}

void ImporterCalls::takeNoteAsync(const std::string& archiveId,
                                  const std::optional<std::string>& noteId, Done<TakenNote> done) {
  // Runs the blocking takeNote, whose sequence is fetch, convert, then clean up.
  done(takeNote(archiveId, noteId));
}

}  // namespace scriva::client
