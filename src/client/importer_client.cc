// Copyright 2026 The Scriva Importer Authors.
#include "client/importer_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "client/service_launch.h"
#include "platform/bookmark.h"
#include "platform/ipc/framing.h"
#include "platform/unique_fd.h"
#include "service/interface.h"

namespace scriva::client {

namespace fs = std::filesystem;
namespace cbor = platform::cbor;
namespace ipc = platform::ipc;
using service::Operation;

namespace {

Error connectionError(int errnum, std::string details) {
  Error error = Error::fromErrno(errnum);
  error.details = std::move(details);
  return error;
}


}  // namespace

// The state shared by the connection object, its proxies and its reader
// thread. Calls are written in the order they are registered, and the
// service answers them in that order, so replies are matched first in,
// first out.
struct ImporterConnection::State {
  struct Pending {
    std::size_t operation = 0;
    std::uint64_t callId = 0;
    // Gets the checked reply values; returns an error for values that do
    // not make a valid reply, which breaks the connection.
    std::function<Status(std::vector<cbor::Value>&)> onReply;
    ErrorHandler onError;
  };

  platform::UniqueFd socket;
  std::shared_ptr<const ipc::Interface> interface = service::importerInterface();

  std::mutex sendMutex;  // one frame at a time; taken before `mutex`
  std::mutex mutex;
  std::deque<Pending> pending;              // guarded by mutex
  std::uint64_t nextCallId = 1;             // guarded by mutex
  std::optional<Error> brokenWith;          // guarded by mutex
  ErrorHandler invalidationHandler;         // guarded by mutex
  std::thread reader;

  // Fails every waiting call and the connection itself, once.
  void breakWith(const Error& error) {
    std::deque<Pending> failed;
    ErrorHandler handler;
    {
      std::lock_guard lock(mutex);
      if (brokenWith) return;
      brokenWith = error;
      failed.swap(pending);
      handler = std::move(invalidationHandler);
    }
    ::shutdown(socket.get(), SHUT_RDWR);
    for (Pending& call : failed) {
      if (call.onError) call.onError(error);
    }
    if (handler) handler(error);
  }

  void readReplies() {
    for (;;) {
      Result<std::optional<std::vector<std::uint8_t>>> frame = ipc::readFrame(socket.get());
      if (!frame.ok()) {
        breakWith(frame.error());
        return;
      }
      if (!frame->has_value()) {
        breakWith(connectionError(ECONNRESET, "the importer service closed the connection"));
        return;
      }
      Pending call;
      {
        std::lock_guard lock(mutex);
        if (!pending.empty()) {
          call = std::move(pending.front());
          pending.pop_front();
        }
      }
      if (!call.onReply) {
        breakWith(connectionError(EBADMSG, "a reply arrived for no call"));
        return;
      }
      Result<ipc::ReplyMessage> reply =
          interface->decodeReply(std::move(**frame), call.operation, call.callId);
      Status status = reply.ok() ? call.onReply(reply->values) : reply.status();
      if (!status.ok()) {
        // The call is answered, but not with a reply that can be used.
        if (call.onError) call.onError(status.error());
        breakWith(status.error());
        return;
      }
    }
  }

  // Sends one call, or fails it at once on a broken connection.
  void send(Operation operation, const ipc::ItemWriter& writeArguments,
            std::function<Status(std::vector<cbor::Value>&)> onReply, ErrorHandler onError) {
    std::optional<Error> broken;
    Status written;
    {
      std::lock_guard sendLock(sendMutex);
      std::uint64_t callId = 0;
      {
        std::lock_guard lock(mutex);
        if (brokenWith) {
          broken = brokenWith;
        } else {
          callId = nextCallId++;
          pending.push_back({service::indexOf(operation), callId, std::move(onReply), onError});
        }
      }
      if (!broken) {
        std::vector<std::uint8_t> payload =
            interface->encodeCall(service::indexOf(operation), callId, writeArguments);
        written = ipc::writeFrame(socket.get(), payload);
      }
    }
    // Handlers run without the send lock, so they may make further calls.
    if (broken) {
      if (onError) onError(*broken);
    } else if (!written.ok()) {
      breakWith(written.error());
    }
  }
};

namespace {

// The proxy a host calls: each operation becomes one call on the
// connection, each reply one call of the completion callback.
class Proxy : public ScrivaImporterProtocol {
 public:
  Proxy(std::shared_ptr<ImporterConnection::State> state, ErrorHandler errorHandler)
      : state_(std::move(state)), errorHandler_(std::move(errorHandler)) {}

  void parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                StringReply completionBlock) override {
    callWithText(Operation::kParseHTMLStringFromEvernoteContentString, {std::move(content)},
                 std::move(completionBlock));
  }

  void countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                          CountReply completionBlock) override {
    state_->send(
        Operation::kCountEvernoteNotesFromBookmarkData,
        [&](cbor::Writer& writer) { service::writeOptionalBytes(writer, bookmarkData); },
        [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>& values) {
          if (completionBlock) completionBlock(*values[0].get<std::uint64_t>());
          return Status::OK();
        },
        errorHandler_);
  }

  void parseTitleFromHTMLString(std::optional<std::string> html,
                                StringReply completionBlock) override {
    callWithText(Operation::kParseTitleFromHTMLString, {std::move(html)},
                 std::move(completionBlock));
  }

  void archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                            ArchiveReply completionBlock) override {
    state_->send(
        Operation::kArchiveEvernoteNotesFromBookmarkData,
        [&](cbor::Writer& writer) { service::writeOptionalBytes(writer, bookmarkData); },
        [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>& values) {
          Result<std::vector<ImportItem>> items = service::importItemsFrom(values[0]);
          Result<std::optional<Error>> error = service::optionalErrorFrom(values[1]);
          if (!items.ok()) return items.status();
          if (!error.ok()) return error.status();
          if (completionBlock) completionBlock(std::move(*items), std::move(*error));
          return Status::OK();
        },
        errorHandler_);
  }

  void unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                          std::optional<std::string> noteArchiveId,
                                          NoteReply completionBlock) override {
    sendTexts(Operation::kUnarchiveEvernoteNoteFromArchiveId, {archiveId, noteArchiveId},
              [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>& values) {
                std::shared_ptr<QXEvernoteNote> note;
                if (!values[0].isNull()) {
                  Result<std::shared_ptr<QXEvernoteNote>> decoded =
                      records::decodeNestedNote(std::move(values[0]));
                  if (!decoded.ok()) return decoded.status();
                  note = std::move(*decoded);
                }
                if (completionBlock) completionBlock(std::move(note));
                return Status::OK();
              });
  }

  void unarchiveEvernoteResourceFromArchiveId(std::optional<std::string> archiveId,
                                              std::optional<std::string> resourceArchiveId,
                                              ResourceReply completionBlock) override {
    sendTexts(Operation::kUnarchiveEvernoteResourceFromArchiveId, {archiveId, resourceArchiveId},
              [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>& values) {
                std::shared_ptr<QXEvernoteResource> resource;
                if (!values[0].isNull()) {
                  Result<std::shared_ptr<QXEvernoteResource>> decoded =
                      records::decodeNestedResource(std::move(values[0]));
                  if (!decoded.ok()) return decoded.status();
                  resource = std::move(*decoded);
                }
                if (completionBlock) completionBlock(std::move(resource));
                return Status::OK();
              });
  }

  void cleanupArchiveId(std::optional<std::string> archiveId,
                        CleanupReply completionBlock) override {
    sendTexts(Operation::kCleanupArchiveId, {std::move(archiveId)},
              [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>&) {
                if (completionBlock) completionBlock();
                return Status::OK();
              });
  }

 private:
  void sendTexts(Operation operation, std::vector<std::optional<std::string>> texts,
                 std::function<Status(std::vector<cbor::Value>&)> onReply) {
    state_->send(
        operation,
        [&](cbor::Writer& writer) {
          for (const auto& text : texts) service::writeOptionalText(writer, text);
        },
        std::move(onReply), errorHandler_);
  }

  void callWithText(Operation operation, std::vector<std::optional<std::string>> texts,
                    StringReply completionBlock) {
    sendTexts(operation, std::move(texts),
              [completionBlock = std::move(completionBlock)](std::vector<cbor::Value>& values) {
                if (completionBlock) completionBlock(service::optionalTextFrom(values[0]));
                return Status::OK();
              });
  }

  std::shared_ptr<ImporterConnection::State> state_;
  ErrorHandler errorHandler_;
};

// Runs `start` with a proxy whose reply or error fulfils one promise, and
// waits for it.
template <typename T, typename Start>
Result<T> await(ImporterConnection& connection, Start start) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = promise->get_future();
  std::shared_ptr<ScrivaImporterProtocol> proxy = connection.remoteObjectProxyWithErrorHandler(
      [promise](const Error& error) { promise->set_value(error); });
  start(*proxy, [promise](T value) { promise->set_value(std::move(value)); });
  return future.get();
}

}  // namespace

Result<fs::path> defaultEndpoint() {
  if (const char* endpoint = std::getenv("SCRIVA_IMPORTER_SOCKET"); endpoint && *endpoint) {
    return fs::path(endpoint);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') {
    return connectionError(ENOENT,
                           "neither SCRIVA_IMPORTER_SOCKET nor an absolute XDG_RUNTIME_DIR is set");
  }
  return fs::path(runtime) / "scriva" / "importer.sock";
}

Bytes bookmarkDataFromPath(const fs::path& path) { return platform::bookmarkDataFromPath(path); }

ImporterConnection::ImporterConnection(int fd) : state_(std::make_shared<State>()) {
  state_->socket = platform::UniqueFd(fd);
  state_->reader = std::thread([state = state_] { state->readReplies(); });
}

ImporterConnection::~ImporterConnection() {
  invalidate();
  if (state_->reader.get_id() == std::this_thread::get_id()) {
    state_->reader.detach();  // the last reference went inside a callback
  } else if (state_->reader.joinable()) {
    state_->reader.join();
  }
}

Result<std::shared_ptr<ImporterConnection>> ImporterConnection::connect(const fs::path& endpoint) {
  Result<platform::UniqueFd> fd = connectToEndpoint(endpoint);
  if (!fd.ok()) return fd.error();
  return adopt(fd->release());
}

std::shared_ptr<ImporterConnection> ImporterConnection::adopt(int fd) {
  return std::shared_ptr<ImporterConnection>(new ImporterConnection(fd));
}

void ImporterConnection::setInvalidationHandler(ErrorHandler handler) {
  std::optional<Error> broken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->brokenWith) {
      broken = state_->brokenWith;
    } else {
      state_->invalidationHandler = std::move(handler);
    }
  }
  if (broken && handler) handler(*broken);
}

std::shared_ptr<ScrivaImporterProtocol> ImporterConnection::remoteObjectProxyWithErrorHandler(
    ErrorHandler errorHandler) {
  return std::make_shared<Proxy>(state_, std::move(errorHandler));
}

void ImporterConnection::invalidate() {
  state_->breakWith(connectionError(ECANCELED, "the connection was closed by its owner"));
}

Result<std::uint64_t> ImporterConnection::countNotes(const Bytes& bookmarkData) {
  return await<std::uint64_t>(*this, [&](ScrivaImporterProtocol& proxy, auto reply) {
    proxy.countEvernoteNotesFromBookmarkData(bookmarkData, reply);
  });
}

Result<ImporterConnection::ArchiveResult> ImporterConnection::archiveNotes(
    const Bytes& bookmarkData) {
  return await<ArchiveResult>(*this, [&](ScrivaImporterProtocol& proxy, auto reply) {
    proxy.archiveEvernoteNotesFromBookmarkData(
        bookmarkData, [reply](std::vector<ImportItem> items, std::optional<Error> error) {
          reply(ArchiveResult{std::move(items), std::move(error)});
        });
  });
}

Result<std::shared_ptr<QXEvernoteNote>> ImporterConnection::fetchNote(const std::string& archiveId,
                                                                      const std::string& noteId) {
  return await<std::shared_ptr<QXEvernoteNote>>(
      *this, [&](ScrivaImporterProtocol& proxy, auto reply) {
        proxy.unarchiveEvernoteNoteFromArchiveId(archiveId, noteId, reply);
      });
}

Result<std::shared_ptr<QXEvernoteResource>> ImporterConnection::fetchResource(
    const std::string& archiveId, const std::string& resourceId) {
  return await<std::shared_ptr<QXEvernoteResource>>(
      *this, [&](ScrivaImporterProtocol& proxy, auto reply) {
        proxy.unarchiveEvernoteResourceFromArchiveId(archiveId, resourceId, reply);
      });
}

Status ImporterConnection::cleanup(const std::string& archiveId) {
  Result<bool> done = await<bool>(*this, [&](ScrivaImporterProtocol& proxy, auto reply) {
    proxy.cleanupArchiveId(archiveId, [reply] { reply(true); });
  });
  return done.status();
}

Result<std::optional<std::string>> ImporterConnection::htmlFromEnml(
    const std::optional<std::string>& enml) {
  return await<std::optional<std::string>>(*this, [&](ScrivaImporterProtocol& proxy, auto reply) {
    proxy.parseHTMLStringFromEvernoteContentString(enml, reply);
  });
}

Result<std::optional<std::string>> ImporterConnection::titleFromHtml(
    const std::optional<std::string>& html) {
  return await<std::optional<std::string>>(*this, [&](ScrivaImporterProtocol& proxy, auto reply) {
    proxy.parseTitleFromHTMLString(html, reply);
  });
}

}  // namespace scriva::client
