// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/ipc_testutil.h"

namespace scriva::platform::ipc {
namespace {

using namespace std::chrono_literals;
using testing::framed;
using testing::frameHeader;
using testing::makeSocketPair;
using testing::sendAll;
using Bytes = std::vector<std::uint8_t>;

Bytes patternBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Framing, RoundTripsPayloadsFromEmptyToManyMegabytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70'000},
                           (std::size_t{3} << 20) + 5, std::size_t{12} << 20}) {
    SCOPED_TRACE(size);
    auto [writer, reader] = makeSocketPair();
    const Bytes payload = patternBytes(size);
    std::thread writing([&, fd = writer.get()] { EXPECT_TRUE(writeFrame(fd, payload).ok()); });
    // The reader comes late, so a large frame fills the socket buffers and the
    // writer has to wait for room many times.
    std::this_thread::sleep_for(20ms);
    auto frame = readFrame(reader.get());
    writing.join();
    ASSERT_TRUE(frame.ok()) << frame.status();
    ASSERT_TRUE(frame->has_value());
    EXPECT_TRUE(**frame == payload);
  }
}

TEST(Framing, WritesAPayloadGivenInPiecesAsOneFrame) {
  // Empty pieces, more pieces than one send takes, and large ones that the
  // socket takes a part at a time.
  std::vector<Bytes> parts;
  for (std::size_t i = 0; i < 150; ++i) parts.push_back(patternBytes(i % 3 == 0 ? 0 : i));
  parts.push_back(patternBytes(std::size_t{5} << 20));
  parts.push_back(Bytes{});
  parts.push_back(patternBytes(3));
  parts.push_back(patternBytes((std::size_t{2} << 20) + 1));
  std::vector<std::span<const std::uint8_t>> pieces;
  Bytes whole;
  for (const Bytes& part : parts) {
    pieces.emplace_back(part);
    whole.insert(whole.end(), part.begin(), part.end());
  }

  for (std::size_t count : {std::size_t{0}, std::size_t{1}, pieces.size()}) {
    SCOPED_TRACE(count);
    const std::span<const std::span<const std::uint8_t>> given(pieces.data(), count);
    Bytes expected;
    for (std::span<const std::uint8_t> piece : given) {
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    auto [writer, reader] = makeSocketPair();
    std::thread writing([&, fd = writer.get()] { EXPECT_TRUE(writeFrame(fd, given).ok()); });
    std::this_thread::sleep_for(20ms);
    auto frame = readFrame(reader.get());
    writing.join();
    ASSERT_TRUE(frame.ok()) << frame.status();
    ASSERT_TRUE(frame->has_value());
    EXPECT_TRUE(**frame == expected);
  }

  // The cap applies to the pieces together.
  auto [writer, reader] = makeSocketPair();
  const Bytes half = patternBytes(600);
  const std::span<const std::uint8_t> halves[] = {half, half};
  Status status = writeFrame(writer.get(), halves, FrameLimits{1000, 1s});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EMSGSIZE);
}

TEST(Framing, ReassemblesFramesThatArriveInPieces) {
  const Bytes first = {'h', 'e', 'l', 'l', 'o'};
  const Bytes third = patternBytes(300);
  const Bytes stream = concat({framed(first), framed(Bytes{}), framed(third)});
  for (std::size_t piece : {1, 2, 3, 5, 4096}) {
    SCOPED_TRACE(piece);
    auto [writer, reader] = makeSocketPair();
    std::thread writing([&, fd = writer.get()] {
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        sendAll(fd, std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
        std::this_thread::sleep_for(50us);
      }
    });
    for (const Bytes& expected : {first, Bytes{}, third}) {
      auto frame = readFrame(reader.get());
      ASSERT_TRUE(frame.ok()) << frame.status();
      ASSERT_TRUE(frame->has_value());
      EXPECT_TRUE(**frame == expected);
    }
    writing.join();
    writer.reset();
    auto end = readFrame(reader.get());
    ASSERT_TRUE(end.ok()) << end.status();
    EXPECT_FALSE(end->has_value());
  }
}

TEST(Framing, EndOfStreamIsCleanOnlyAtAFrameBoundary) {
  struct Case {
    const char* name;
    Bytes sentBeforeClose;
    int expectedErrno;  // 0: a clean close after the frames sent
  };
  const Case kCases[] = {
      {"nothing sent", {}, 0},
      {"one empty frame", frameHeader(0), 0},
      {"half a header", {0, 0}, ECONNRESET},
      {"header without payload", frameHeader(10), ECONNRESET},
      {"part of the payload", concat({frameHeader(10), {'a', 'b', 'c'}}), ECONNRESET},
      {"a whole frame, then half a header", concat({frameHeader(1), {'x'}, {0, 0, 0}}), ECONNRESET},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [writer, reader] = makeSocketPair();
    sendAll(writer.get(), c.sentBeforeClose);
    writer.reset();
    for (;;) {
      auto frame = readFrame(reader.get());
      if (!frame.ok()) {
        EXPECT_EQ(frame.error().code, c.expectedErrno) << frame.status();
        break;
      }
      if (!frame->has_value()) {
        EXPECT_EQ(c.expectedErrno, 0);
        break;
      }
    }
  }
}

TEST(Framing, HeaderAboveTheCapFailsWithoutWaitingForThePayload) {
  struct Case {
    const char* name;
    std::uint32_t cap;
    std::uint32_t announced;
  };
  const Case kCases[] = {
      {"one byte over a small cap", 1024, 1025},
      {"largest header, default cap", kDefaultMaxPayloadBytes, 0xFFFFFFFF},
      {"one byte over the default cap", kDefaultMaxPayloadBytes, kDefaultMaxPayloadBytes + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [writer, reader] = makeSocketPair();
    // The writer stays open and sends nothing more: a reader that went on to
    // read (or allocate) the payload would wait and time out instead.
    sendAll(writer.get(), frameHeader(c.announced));
    const FrameLimits limits{c.cap, 5s};
    auto frame = readFrame(reader.get(), limits);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error().code, EMSGSIZE) << frame.status();
  }
}

TEST(Framing, LargeAnnouncementWithFewBytesFailsCleanly) {
  // A header just under the cap, a few bytes, then the peer goes: the reader
  // reports the short frame (and has only buffered what arrived).
  auto [writer, reader] = makeSocketPair();
  sendAll(writer.get(), concat({frameHeader(kDefaultMaxPayloadBytes), patternBytes(100)}));
  writer.reset();
  auto frame = readFrame(reader.get());
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().code, ECONNRESET) << frame.status();
}

TEST(Framing, StallInsideAFrameTimesOutButAnIdleWaitDoesNot) {
  const FrameLimits limits{kDefaultMaxPayloadBytes, 100ms};
  for (const Bytes& partial : {Bytes{0, 0}, concat({frameHeader(10), {'a', 'b', 'c'}})}) {
    SCOPED_TRACE(partial.size());
    auto [writer, reader] = makeSocketPair();
    sendAll(writer.get(), partial);
    auto frame = readFrame(reader.get(), limits);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error().code, ETIMEDOUT) << frame.status();
  }

  // Nothing at all for several time-outs, then a whole frame: still read.
  auto [writer, reader] = makeSocketPair();
  std::thread writing([fd = writer.get()] {
    std::this_thread::sleep_for(400ms);
    sendAll(fd, framed(Bytes{'o', 'k'}));
  });
  auto frame = readFrame(reader.get(), limits);
  writing.join();
  ASSERT_TRUE(frame.ok()) << frame.status();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ(**frame, (Bytes{'o', 'k'}));
}

TEST(Framing, AFrameTrickledInSlowerThanItsSizeAllowsTimesOut) {
  // 14 bytes at no less than 100 bytes a second: 100 ms + 140 ms in all.
  // One byte every 40 ms never stalls, but the frame needs 560 ms.
  FrameLimits limits{kDefaultMaxPayloadBytes, 100ms};
  limits.minimumBytesPerSecond = 100;
  const Bytes bytes = framed(patternBytes(10));
  for (const auto pause : {0ms, 40ms}) {
    SCOPED_TRACE(pause.count());
    auto [writer, reader] = makeSocketPair();
    std::thread trickling([fd = writer.get(), &bytes, pause] {
      for (std::uint8_t byte : bytes) {
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;  // the reader gave up
        std::this_thread::sleep_for(pause);
      }
    });
    auto frame = readFrame(reader.get(), limits);
    reader.reset();
    trickling.join();
    if (pause == 0ms) {
      ASSERT_TRUE(frame.ok()) << frame.status();
      EXPECT_EQ(**frame, patternBytes(10));
    } else {
      ASSERT_FALSE(frame.ok());
      EXPECT_EQ(frame.error().code, ETIMEDOUT) << frame.status();
      EXPECT_NE(frame.error().details.find("the time its size allows"), std::string::npos);
    }
  }
}

TEST(Framing, WriterGivesUpOnAPeerThatStopsReading) {
  auto [writer, reader] = makeSocketPair();
  const FrameLimits limits{kDefaultMaxPayloadBytes, 100ms};
  Status status = writeFrame(writer.get(), patternBytes(std::size_t{16} << 20), limits);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ETIMEDOUT) << status;
}

TEST(Framing, WritingToAPeerThatWentAwayFailsWithoutSignal) {
  // Default disposition: a SIGPIPE would end the test program.
  std::signal(SIGPIPE, SIG_DFL);
  {
    auto [writer, reader] = makeSocketPair();
    reader.reset();
    Status status = writeFrame(writer.get(), patternBytes(10));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, EPIPE) << status;
  }
  {
    // The peer reads a little of a large frame, then goes.
    auto [writer, reader] = makeSocketPair();
    std::thread reading([fd = std::move(reader)]() mutable {
      std::uint8_t some[100];
      EXPECT_GT(::recv(fd.get(), some, sizeof some, 0), 0);
      fd.reset();
    });
    Status status = writeFrame(writer.get(), patternBytes(std::size_t{16} << 20));
    reading.join();
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().code == EPIPE || status.error().code == ECONNRESET) << status;
  }
}

TEST(Framing, OversizedPayloadIsRefusedBeforeAnythingIsSent) {
  auto [writer, reader] = makeSocketPair();
  const FrameLimits limits{16, 1s};
  Status status = writeFrame(writer.get(), patternBytes(17), limits);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EMSGSIZE) << status;
  ASSERT_TRUE(writeFrame(writer.get(), patternBytes(16), limits).ok());
  auto frame = readFrame(reader.get(), limits);
  ASSERT_TRUE(frame.ok()) << frame.status();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ((*frame)->size(), 16u);
}

// Descriptors travel with the frame they were sent with, and only a frame
// read as one that may bring them accepts them; any other (too many, or
// one where none may come) is a malformed frame, its descriptors closed.
TEST(Framing, DescriptorsComeOnlyWithAFrameThatMayBringThem) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const UniqueFd pipeIn(pipeFds[0]);
  const UniqueFd pipeOut(pipeFds[1]);
  const Bytes payload = patternBytes(300'000);  // many sends; the descriptors go with the first
  struct Case {
    const char* name;
    std::size_t sent;
    std::optional<std::size_t> allowed;  // nullopt: read with readFrame()
    bool isAccepted;
  };
  const Case kCases[] = {
      {"one where one may come", 1, 1, true},   {"none where some may come", 0, 2, true},
      {"two where one may come", 2, 1, false},  {"one where none may come", 1, std::nullopt, false},
      {"one where zero may come", 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [writer, reader] = makeSocketPair();
    const std::vector<int> descriptors(c.sent, pipeOut.get());
    Status written;
    std::thread writing([&, fd = writer.get()] {
      const std::span<const std::uint8_t> pieces[] = {payload};
      written = writeFrame(fd, pieces, {}, descriptors);
    });
    Status read;
    std::vector<UniqueFd> received;
    if (c.allowed) {
      auto frame = readFrameWithDescriptors(reader.get(), *c.allowed);
      read = frame.status();
      if (frame.ok()) {
        ASSERT_TRUE(frame->has_value());
        EXPECT_TRUE((*frame)->payload == payload);
        received = std::move((*frame)->descriptors);
      }
    } else {
      auto frame = readFrame(reader.get());
      read = frame.status();
    }
    reader.reset();  // a refused frame is left unread: the writer sees the end
    writing.join();
    EXPECT_EQ(read.ok(), c.isAccepted) << read;
    if (!c.isAccepted) {
      EXPECT_EQ(read.error().code, EBADMSG);
    } else {
      EXPECT_TRUE(written.ok()) << written;
    }
    if (!c.isAccepted || c.sent == 0) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    // What arrived is the pipe that was sent.
    ASSERT_EQ(received.size(), c.sent);
    ASSERT_EQ(::write(received[0].get(), "x", 1), 1);
    char got = 0;
    ASSERT_EQ(::read(pipeIn.get(), &got, 1), 1);
    EXPECT_EQ(got, 'x');
  }
}

}  // namespace
}  // namespace scriva::platform::ipc
