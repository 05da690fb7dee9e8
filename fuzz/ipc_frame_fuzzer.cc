// Copyright 2026 The Scriva Importer Authors.
//
// Feeds arbitrary bytes to the service side of the connection layer as one
// connection's input stream: frames are read from a real socket with the
// framing rules, and each payload is decoded and checked as a call of an
// interface shaped like the importer's (strings, bytes, absent values). A
// call that decodes must encode back to a call that decodes the same.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/framing.h"
#include "platform/ipc/interface.h"
#include "platform/unique_fd.h"

namespace {

using namespace scriva::platform;
using namespace scriva::platform::ipc;

// Must fit in the socket's buffer, so the whole input is written before it is
// read; larger inputs add nothing the framing does not already see.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

void check(bool condition) {
  if (!condition) std::abort();
}

const Interface& fuzzInterface() {
  static const Interface interface(
      "FuzzProtocol",
      {
          {"parseHTMLStringFromEvernoteContentString:completionBlock:",
           {ValueType::string()},
           {ValueType::string().orAbsent()}},
          {"countEvernoteNotesFromBookmarkData:completionBlock:",
           {ValueType::bytes()},
           {ValueType::unsignedInteger()}},
          {"unarchiveEvernoteNoteFromArchiveId:noteArchiveId:completionBlock:",
           {ValueType::string(), ValueType::string().orAbsent()},
           {}},
          {"importItems:completionBlock:",
           {ValueType::arrayOf(ValueType::dictionaryOf(
               {ValueType::string(), ValueType::arrayOf(ValueType::string())}))},
           {}},
          {"cleanupArchiveId:completionBlock:", {ValueType::string()}, {}},
      });
  return interface;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  UniqueFd reader(fds[0]);
  {
    UniqueFd writer(fds[1]);
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(writer.get(), data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      sent += static_cast<std::size_t>(n);
    }
  }  // The peer is gone: every read ends, cleanly or with an error.

  // A small cap, so that over-cap headers are common.
  const FrameLimits limits{16 * 1024, std::chrono::milliseconds(1000)};
  const Interface& interface = fuzzInterface();
  for (;;) {
    auto frame = readFrame(reader.get(), limits);
    if (!frame.ok() || !frame->has_value()) break;
    scriva::Result<CallMessage> call = interface.decodeCall(**frame);
    if (!call.ok()) break;  // a connection closes at its first malformed message
    const std::vector<std::uint8_t> again =
        interface.encodeCall(call->operationIndex, call->callId, [&](cbor::Writer& writer) {
          for (const cbor::Value& argument : call->arguments) writer.value(argument);
        });
    scriva::Result<CallMessage> decodedAgain = interface.decodeCall(again);
    check(decodedAgain.ok());
    check(decodedAgain->operationIndex == call->operationIndex);
    check(decodedAgain->callId == call->callId);
    check(decodedAgain->arguments == call->arguments);
  }
  return 0;
}
