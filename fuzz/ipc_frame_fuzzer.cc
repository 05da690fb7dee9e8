// Copyright 2026 The Scriva Importer Authors.
//
// Feeds arbitrary bytes to the service side of a connection as one peer's
// input stream: a real Connection reads frames from a socket, decodes each
// as a call of the importer's interface (importerInterface()) and hands it
// to an ExportedImporter, whose target is a fake ScrivaImporterProtocol that
// answers at once from its arguments (no disk, no parsing). The replies are
// read back from the socket. Checked on every input:
//  - the calls the target sees are exactly the calls that the input holds up
//    to its first malformed frame, in order (read again here with the
//    framing rules); nothing after that is dispatched;
//  - each call answers with one reply that carries its call id and decodes
//    as a reply of its operation, records included (restricted reading);
//  - a call that decodes re-encodes to a call that decodes the same.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/framing.h"
#include "platform/ipc/interface.h"
#include "platform/unique_fd.h"
#include "records/evernote_note.h"
#include "service/importer_protocol.h"
#include "service/interface.h"

namespace {

using namespace scriva::platform;
using namespace scriva::platform::ipc;
namespace service = scriva::service;
using service::Bytes;
using service::indexOf;

// Calls worth fuzzing are small; larger inputs add nothing the framing does
// not already see, and only make runs slower.
constexpr std::size_t kMaxInputBytes = 64 * 1024;
// A small cap, so that over-cap headers are common, but above the input
// cap, so that large replies fit.
constexpr std::uint32_t kMaxPayloadBytes = 128 * 1024;
// The first few resource replies carry large data (2 KiB per byte of the
// resource id, at most kLargeDataBytes), which goes out by reference and
// comes back into the frame's own buffer.
constexpr std::size_t kLargeDataFactor = 2048;
constexpr std::size_t kLargeDataBytes = 96 * 1024;
constexpr std::size_t kLargeResourceReplies = 2;

// Stops the run with the condition that failed, for the finding's report.
#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

std::uint8_t patternByte(std::size_t i) { return static_cast<std::uint8_t>(i * 31 + 7); }

// Answers every call at once from its arguments, and notes which operations
// it saw. Confined to the connection's thread; read only after the end.
class FakeImporter : public service::ScrivaImporterProtocol {
 public:
  std::vector<std::size_t> seen;  // operation indexes

  void parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                service::StringReply completionBlock) override {
    seen.push_back(indexOf(service::kParseHTMLStringFromEvernoteContentString));
    completionBlock(content ? std::optional("<html>" + *content + "</html>") : std::nullopt);
  }
  void countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                          service::CountReply completionBlock) override {
    seen.push_back(indexOf(service::kCountEvernoteNotesFromBookmarkData));
    completionBlock(bookmarkData ? bookmarkData->size() : 0);
  }
  void parseTitleFromHTMLString(std::optional<std::string> html,
                                service::StringReply completionBlock) override {
    seen.push_back(indexOf(service::kParseTitleFromHTMLString));
    completionBlock(html);
  }
  void archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                            service::ArchiveReply completionBlock) override {
    seen.push_back(indexOf(service::kArchiveEvernoteNotesFromBookmarkData));
    std::vector<service::ImportItem> items;
    std::optional<scriva::Error> error;
    const std::size_t size = bookmarkData ? bookmarkData->size() : 0;
    for (std::size_t i = 0; i < size % 4; ++i) {
      service::ImportItem item{"ARCHIVE-" + std::to_string(i), "NOTE", std::nullopt};
      if (i % 2 == 1) item.resourceIds = std::vector<std::string>(i, "RESOURCE");
      items.push_back(std::move(item));
    }
    if (size % 2 == 1) {
      error = scriva::Error{"NSXMLParserErrorDomain", -static_cast<std::int64_t>(size), "stopped",
                            "line 1"};
    }
    completionBlock(std::move(items), std::move(error));
  }
  void countEvernoteNotesRecoveringFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                    service::CountReply completionBlock) override {
    seen.push_back(indexOf(service::kCountEvernoteNotesRecoveringFromBookmarkData));
    completionBlock(bookmarkData ? bookmarkData->size() + 1 : 0);
  }
  void archiveEvernoteNotesRecoveringFromBookmarkData(
      std::optional<Bytes> bookmarkData, service::RecoveringArchiveReply completionBlock) override {
    seen.push_back(indexOf(service::kArchiveEvernoteNotesRecoveringFromBookmarkData));
    std::vector<service::ImportItem> items;
    std::vector<service::RecoveryReport> reports;
    const std::size_t size = bookmarkData ? bookmarkData->size() : 0;
    for (std::size_t i = 0; i < size % 3; ++i) {
      items.push_back({"ARCHIVE-" + std::to_string(i), "NOTE", std::nullopt});
      reports.push_back({i % 2 == 0 ? std::optional<std::string>("T") : std::nullopt, i + 1, i,
                         "mismatched tag", static_cast<scriva::records::RecoveryOutcome>(i % 3)});
    }
    completionBlock(std::move(items), std::nullopt, std::move(reports));
  }
  void unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                          std::optional<std::string> noteArchiveId,
                                          service::NoteReply completionBlock) override {
    seen.push_back(indexOf(service::kUnarchiveEvernoteNoteFromArchiveId));
    if (!archiveId) {
      completionBlock(nullptr);
      return;
    }
    auto note = std::make_shared<service::QXEvernoteNote>();
    note->setTitle(archiveId);
    note->setContent(noteArchiveId);
    note->setCreated(Date{static_cast<double>(archiveId->size()) - 0.5});
    completionBlock(std::move(note));
  }
  void unarchiveEvernoteResourceFromArchiveId(std::optional<std::string> archiveId,
                                              std::optional<std::string> resourceArchiveId,
                                              service::ResourceReply completionBlock) override {
    seen.push_back(indexOf(service::kUnarchiveEvernoteResourceFromArchiveId));
    if (!archiveId || !resourceArchiveId) {
      completionBlock(nullptr);
      return;
    }
    auto resource = std::make_shared<service::QXEvernoteResource>();
    resource->setMime(archiveId);
    Bytes data(dataSize(*resourceArchiveId));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = patternByte(i);
    resource->setData(std::move(data));
    resource->setImageWidth(static_cast<double>(archiveId->size()));
    completionBlock(std::move(resource));
  }
  void cleanupArchiveId(std::optional<std::string>,
                        service::CleanupReply completionBlock) override {
    seen.push_back(indexOf(service::kCleanupArchiveId));
    completionBlock();
  }
  void takeEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                     std::optional<std::string> noteArchiveId,
                                     service::TakeNoteReply completionBlock) override {
    seen.push_back(indexOf(service::kTakeEvernoteNoteFromArchiveId));
    if (!archiveId) {
      completionBlock(nullptr, std::nullopt);
      return;
    }
    auto note = std::make_shared<service::QXEvernoteNote>();
    note->setTitle(archiveId);
    note->setContent(noteArchiveId);
    completionBlock(std::move(note),
                    noteArchiveId ? std::optional<std::string>("<html/>") : std::nullopt);
  }

  // The size of the data the resource with `id` carries: large for the
  // first few, so that both ways of sending a byte string are taken.
  std::size_t dataSize(const std::string& id) {
    if (largeReplies_ < kLargeResourceReplies && id.size() >= 32) {
      ++largeReplies_;
      return std::min(id.size() * kLargeDataFactor, kLargeDataBytes);
    }
    return id.size();
  }

 private:
  std::size_t largeReplies_ = 0;
};

struct ExpectedCall {
  std::size_t operation;
  std::uint64_t callId;
};

// The calls that `input` holds up to its first malformed frame, read with
// the framing rules, each checked to re-encode stably.
std::vector<ExpectedCall> callsIn(const std::uint8_t* data, std::size_t size,
                                  const Interface& interface) {
  std::vector<ExpectedCall> calls;
  std::size_t at = 0;
  while (size - at >= kFrameHeaderBytes) {
    const std::uint32_t length = (std::uint32_t{data[at]} << 24) |
                                 (std::uint32_t{data[at + 1]} << 16) |
                                 (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
    if (length > kMaxPayloadBytes || size - at - kFrameHeaderBytes < length) break;
    const std::span<const std::uint8_t> payload(data + at + kFrameHeaderBytes, length);
    scriva::Result<CallMessage> call = interface.decodeCall(payload);
    if (!call.ok()) break;
    const std::vector<std::uint8_t> again =
        interface.encodeCall(call->operationIndex, call->callId, [&](cbor::Writer& writer) {
          for (const cbor::Value& argument : call->arguments) writer.value(argument);
        });
    scriva::Result<CallMessage> decodedAgain = interface.decodeCall(again);
    CHECK(decodedAgain.ok());
    CHECK(decodedAgain->operationIndex == call->operationIndex);
    CHECK(decodedAgain->callId == call->callId);
    CHECK(decodedAgain->arguments == call->arguments);
    calls.push_back({call->operationIndex, call->callId});
    at += kFrameHeaderBytes + length;
  }
  return calls;
}

// Checks one reply frame against the call it must answer, and reads its
// values with the operation's coders.
void checkReply(std::vector<std::uint8_t> payload, const ExpectedCall& call,
                const Interface& interface) {
  scriva::Result<ReplyMessage> reply =
      interface.decodeReply(std::move(payload), call.operation, call.callId);
  CHECK(reply.ok());
  service::forEachOperation([&](const auto& operation) {
    if (indexOf(operation) != call.operation) return;
    auto values = operation.readReply(reply->values);
    CHECK(values.ok());
    if constexpr (std::is_same_v<
                      std::decay_t<decltype(operation)>,
                      std::decay_t<decltype(service::kUnarchiveEvernoteResourceFromArchiveId)>>) {
      if (const auto& resource = std::get<0>(*values)) {
        CHECK(resource->data());
        const auto& data = *resource->data();
        for (std::size_t i = 0; i < data.size(); ++i) CHECK(data[i] == patternByte(i));
      }
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  static const std::shared_ptr<const Interface> interface = service::importerInterface();
  const std::vector<ExpectedCall> expected = callsIn(data, size, *interface);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  UniqueFd peer(fds[1]);
  const FrameLimits limits{kMaxPayloadBytes, std::chrono::milliseconds(5000)};
  std::shared_ptr<Connection> connection = Connection::create(UniqueFd(fds[0]), limits);
  auto target = std::make_shared<FakeImporter>();
  // Shared, so that the handler may still be inside set_value() when this
  // function has returned.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> hasEnded = ended->get_future();
  connection->setExportedInterface(interface);
  connection->setExportedObject(std::make_shared<service::ExportedImporter>(target));
  connection->setInvalidationHandler([ended] { ended->set_value(); });
  connection->resume();

  // Written on a thread of its own, so that replies never wait for it.
  std::thread writer([fd = peer.get(), data, size] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the connection already ended and closed its end
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);  // the end of the input stream
  });

  // Replies until the connection closes its end; replies never exceed the
  // service's own cap.
  std::size_t replies = 0;
  for (;;) {
    auto frame = readFrame(peer.get(), FrameLimits{kDefaultMaxPayloadBytes, limits.stallTimeout});
    // A connection that closes with input unread resets the stream.
    if (!frame.ok() && frame.error().code == ECONNRESET) break;
    CHECK(frame.ok());
    if (!frame->has_value()) break;
    CHECK(replies < expected.size());
    checkReply(std::move(**frame), expected[replies], *interface);
    ++replies;
  }
  writer.join();
  hasEnded.wait();
  CHECK(replies == expected.size());
  CHECK(target->seen.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    CHECK(target->seen[i] == expected[i].operation);
  }
  return 0;
}
