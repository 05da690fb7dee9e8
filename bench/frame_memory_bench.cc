// Copyright 2026 The Scriva Importer Authors.
//
// What one frame can make a peer hold in memory: the peak resident size of
// a process while it decodes one 64 MiB message, the way the service decodes
// a call and the client a reply, frame included. Each row runs in a child
// process of its own, which builds the frame, resets its peak (clear_refs)
// and reads the peak (VmHWM) once the decoding is over. The rows:
//
//  - a call whose arguments are 64 MiB of nulls (a definite array, an
//    indefinite one) or of distinct short map keys: the shapes that cost the
//    decoder most per byte;
//  - a reply whose value is 64 MiB of nulls, decoded as the client does
//    (taking over the frame's buffer);
//  - a reply carrying a resource record with a 64 MiB attachment, the
//    largest frame a service sends in practice;
//  - 200 connections whose peer sent a 5-byte header announcing 512 MiB
//    and then waits: the memory their readers hold after a second.
//
// A plain program: each row forks, so no benchmark library can time it.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/framing.h"
#include "platform/unique_fd.h"
#include "service/interface.h"

namespace {

namespace cbor = scriva::platform::cbor;
namespace ipc = scriva::platform::ipc;
namespace service = scriva::service;

constexpr std::size_t kFrameBytes = std::size_t{64} << 20;
constexpr int kStalledConnections = 200;

// A line of /proc/self/status ("VmRSS", "VmHWM"), in bytes.
std::size_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Makes the peak resident size start again from the present one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `work` in a child process and returns the number it reports, or 0
// when it failed.
std::size_t inChild(const std::function<std::size_t()>& work) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    const std::size_t result = work();
    std::fflush(stdout);
    _exit(::write(fds[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  ::close(fds[1]);
  std::size_t result = 0;
  if (::read(fds[0], &result, sizeof result) != sizeof result) result = 0;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : 0;
}

// The head of a call of the title operation with `count` items in all
// (a definite array), or an indefinite array when `count` is 0: the array
// head, the selector and the call id.
std::vector<std::uint8_t> callHead(std::uint64_t count) {
  cbor::Writer head;
  if (count > 0) {
    head.arrayHeader(count);
  } else {
    head.null();  // replaced by the indefinite array's head below
  }
  head.text(service::kParseTitleFromHTMLString.selector);
  head.unsignedInt(1);
  std::vector<std::uint8_t> bytes = head.take();
  if (count == 0) bytes[0] = 0x9f;
  return bytes;
}

// A call whose arguments are nulls filling the frame.
std::vector<std::uint8_t> callOfNulls(bool isDefinite) {
  std::vector<std::uint8_t> payload;
  if (isDefinite) {
    // Every null is one byte: the head's size does not depend on the
    // count as long as it stays in the same width (32 bits here).
    const std::size_t headBytes = callHead(kFrameBytes).size();
    payload = callHead(2 + kFrameBytes - headBytes);
  } else {
    payload = callHead(0);
  }
  payload.reserve(kFrameBytes);
  payload.resize(kFrameBytes - (isDefinite ? 0 : 1), 0xf6);
  if (!isDefinite) payload.push_back(0xff);
  return payload;
}

// An indefinite map of distinct four-letter keys, each with a null, as the
// only argument of the title call.
std::vector<std::uint8_t> callOfKeys() {
  std::vector<std::uint8_t> payload = callHead(3);
  payload.reserve(kFrameBytes + 16);
  payload.push_back(0xbf);
  for (std::uint32_t i = 0; payload.size() + 7 < kFrameBytes; ++i) {
    const std::uint8_t entry[] = {0x64,
                                  static_cast<std::uint8_t>('a' + i % 26),
                                  static_cast<std::uint8_t>('a' + i / 26 % 26),
                                  static_cast<std::uint8_t>('a' + i / 676 % 26),
                                  static_cast<std::uint8_t>('a' + i / 17576 % 26),
                                  0xf6};
    if (i / 456976 > 0) break;  // all four-letter keys used
    payload.insert(payload.end(), entry, entry + sizeof entry);
  }
  // Five-letter keys for the rest.
  for (std::uint32_t i = 0; payload.size() + 8 < kFrameBytes; ++i) {
    std::uint8_t entry[] = {0x65, 0, 0, 0, 0, 0, 0xf6};
    std::uint32_t n = i;
    for (int k = 1; k <= 5; ++k, n /= 26) entry[k] = static_cast<std::uint8_t>('a' + n % 26);
    payload.insert(payload.end(), entry, entry + sizeof entry);
  }
  payload.push_back(0xff);
  return payload;
}

std::vector<std::uint8_t> replyOfNulls() {
  // The note fetch's reply: [callId, note]; the note is an array of nulls.
  std::vector<std::uint8_t> payload = {0x82, 0x01, 0x9f};
  payload.reserve(kFrameBytes);
  payload.resize(kFrameBytes - 1, 0xf6);
  payload.push_back(0xff);
  return payload;
}

std::vector<std::uint8_t> replyOfResource() {
  auto resource = std::make_shared<service::QXEvernoteResource>();
  resource->setData(std::vector<std::uint8_t>(kFrameBytes - 256, 0x5a));
  resource->setMime("image/png");
  resource->setFileName("picture.png");
  using Operation = decltype(service::kUnarchiveEvernoteResourceFromArchiveId);
  cbor::Writer writer;
  service::importerInterface()->encodeReply(
      writer, service::indexOf(service::kUnarchiveEvernoteResourceFromArchiveId), 1,
      [&](cbor::Writer& values) { Operation::writeReply(values, resource); });
  return writer.take();
}

const std::size_t kNoteIndex = service::indexOf(service::kUnarchiveEvernoteNoteFromArchiveId);
const std::size_t kResourceIndex =
    service::indexOf(service::kUnarchiveEvernoteResourceFromArchiveId);

struct Row {
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
  // Decodes the frame as its receiver would; returns whether it was accepted.
  std::function<bool(std::vector<std::uint8_t>&&)> decode;
};

bool decodeCall(std::vector<std::uint8_t>&& payload) {
  return service::importerInterface()->decodeCall(payload).ok();
}

void printRow(const char* name, std::size_t frame, std::size_t peak, bool isAccepted) {
  if (peak == 0) {
    std::printf("%-44s  %9s  %6s  failed\n", name, "-", "-");
    return;
  }
  std::printf("%-44s  %6.0f MB  %5.1fx  %s\n", name, peak / 1e6,
              static_cast<double>(peak) / static_cast<double>(frame),
              isAccepted ? "accepted" : "refused");
}

// Each connection's reader waits in readFrame() for a frame whose header
// announced 512 MiB and whose first payload byte came.
std::size_t stalledReadersHold() {
  std::vector<std::pair<scriva::platform::UniqueFd, scriva::platform::UniqueFd>> pairs;
  std::vector<std::thread> readers;
  const std::size_t before = statusBytes("VmRSS");
  for (int i = 0; i < kStalledConnections; ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    pairs.emplace_back(scriva::platform::UniqueFd(fds[0]), scriva::platform::UniqueFd(fds[1]));
    const std::uint8_t header[] = {0x20, 0x00, 0x00, 0x00, 0x80};
    if (::send(fds[1], header, sizeof header, MSG_NOSIGNAL) != sizeof header) return 0;
    readers.emplace_back([fd = fds[0]] { (void)ipc::readFrame(fd); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t during = statusBytes("VmRSS");
  for (auto& pair : pairs) ::shutdown(pair.second.get(), SHUT_RDWR);
  for (std::thread& reader : readers) reader.join();
  return during > before ? during - before : 0;
}

}  // namespace

// With an argument, runs only the rows whose name contains it.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const Row rows[] = {
      {"call: definite array of nulls", [] { return callOfNulls(true); }, decodeCall},
      {"call: indefinite array of nulls", [] { return callOfNulls(false); }, decodeCall},
      {"call: map of distinct short keys", callOfKeys, decodeCall},
      {"reply: indefinite array of nulls", replyOfNulls,
       [](std::vector<std::uint8_t>&& payload) {
         return service::importerInterface()->decodeReply(std::move(payload), kNoteIndex, 1).ok();
       }},
      {"reply: resource with a 64 MiB attachment", replyOfResource,
       [](std::vector<std::uint8_t>&& payload) {
         return service::importerInterface()
             ->decodeReply(std::move(payload), kResourceIndex, 1)
             .ok();
       }},
  };
  std::printf("%-44s  %9s  %6s  %s\n", "one 64 MiB frame", "peak", "ratio", "outcome");
  for (const Row& row : rows) {
    if (std::string(row.name).find(only) == std::string::npos) continue;
    // The low bit carries the outcome.
    const std::size_t result = inChild([&]() -> std::size_t {
      std::vector<std::uint8_t> payload = row.build();
      resetPeak();
      const bool isAccepted = row.decode(std::move(payload));
      return (statusBytes("VmHWM") & ~std::size_t{1}) | (isAccepted ? 1 : 0);
    });
    printRow(row.name, kFrameBytes, result & ~std::size_t{1}, (result & 1) != 0);
  }

  if (std::string("stalled").find(only) == std::string::npos) return 0;
  const std::size_t held = inChild(stalledReadersHold);
  std::printf("%d readers of a 5-byte header for 512 MiB: %.1f MB resident (%.0f KB each)\n",
              kStalledConnections, held / 1e6, held / 1e3 / kStalledConnections);
  return 0;
}
