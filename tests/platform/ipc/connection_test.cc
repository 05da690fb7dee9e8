// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/ipc_testutil.h"

namespace scriva::platform::ipc {
namespace {

using namespace std::chrono_literals;
using testing::frameHeader;
using testing::framed;
using testing::makeSocketPair;
using testing::sendAll;
using Bytes = std::vector<std::uint8_t>;

// The operations of the test interface, in its order.
enum Op : std::size_t { kEcho, kWait, kBlob, kSilent, kTwice, kThrow };

// The interface is built once and shared by every connection in these tests. Operations are
// addressed by index, so their order here must match the Op enum.
std::shared_ptr<const Interface> testInterface() {
  static const auto interface = std::make_shared<const Interface>(
      "TestProtocol",
      std::vector<Operation>{
          {"echo:completionBlock:", {ValueType::string()}, {ValueType::string()}},
          // Waits this many milliseconds; 0 waits for the probe's gate.
          {"waitFor:completionBlock:", {ValueType::unsignedInteger()}, {}},
          {"blobOfSize:completionBlock:", {ValueType::unsignedInteger()}, {ValueType::bytes()}},
          {"returnWithoutReply", {}, {}},
          // Replies 0, then tries to reply again and records the outcome.
          {"replyTwice:", {}, {ValueType::unsignedInteger()}},
          {"throwFromCall", {}, {}},
      });
  return interface;
}

// What the exported objects of a test report.
struct Probe {
  std::atomic<int> objectsMade{0};
  // liveObjects rises on construction and falls on destruction. Tests read it to see when a
  // connection has let go of its exported object.
  std::atomic<int> liveObjects{0};
  std::atomic<int> callsInFlight{0};
  // The highest value callsInFlight has reached, over all objects that share this probe.
  std::atomic<int> mostCallsInFlight{0};
  // Stays -1 until a replyTwice: call has run. It then holds 0 if the second reply succeeded, or
  // that reply's error code.
  std::atomic<std::int64_t> secondReplyCode{-1};

  std::mutex mutex;
  std::vector<std::string> echoed;  // guarded by mutex

  // A call of waitFor: 0 announces itself on `entered` and waits for `gate`.
  std::promise<void> entered;
  std::promise<void> gate;
  // The shared future lets the waiting call wait on the gate. Each promise can be set only once,
  // so one probe serves only one waitFor: 0 call.
  std::shared_future<void> gateOpened = gate.get_future().share();
};

class TestObject : public ExportedObject {
 public:
  explicit TestObject(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {
    ++probe_->objectsMade;
    ++probe_->liveObjects;
  }
  ~TestObject() override { --probe_->liveObjects; }

  void invoke(Invocation& invocation) override {
    // The increment returns the new count, which is this call's own view of how many calls are
    // running at once.
    const int inFlight = ++probe_->callsInFlight;
    int most = probe_->mostCallsInFlight.load();
    // Raises the maximum only while this count is larger. A failed exchange reloads `most`, and
    // the loop rechecks it. For example, with inFlight 2 and most 1 the exchange stores 2; if
    // another thread had stored 3, `most` becomes 3 and the loop stops.
    while (inFlight > most && !probe_->mostCallsInFlight.compare_exchange_weak(most, inFlight)) {
    }
    run(invocation);
    // A throw from run skips this decrement, so after kThrow the counter stays one higher.
    --probe_->callsInFlight;
  }

 private:
  void run(Invocation& invocation) {
    std::vector<cbor::Value>& arguments = invocation.arguments();
    switch (invocation.operationIndex()) {
      case kEcho: {
        // Arguments are read by position, in the order of the operation's argument types in
        // testInterface.
        std::string text = *arguments[0].get<std::string>();
        {
          std::lock_guard lock(probe_->mutex);
          probe_->echoed.push_back(text);
        }
        (void)invocation.reply([&](cbor::Writer& writer) { writer.text(text); });
        break;
      }
      case kWait: {
        const std::uint64_t ms = *arguments[0].get<std::uint64_t>();
        if (ms == 0) {
          // Announces entry before blocking, so a test can act while the call is running.
          probe_->entered.set_value();
          probe_->gateOpened.wait();
        } else {
          // A nonzero argument sleeps that many milliseconds, so calls take different times.
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        (void)invocation.reply([](cbor::Writer&) {});
        break;
      }
      case kBlob: {
        const Bytes blob(*arguments[0].get<std::uint64_t>(), 0xab);
        (void)invocation.reply([&](cbor::Writer& writer) { writer.bytes(blob); });
        break;
      }
      // Returns without replying; the test expects this to end the connection.
      case kSilent:
        break;
      case kTwice: {
        (void)invocation.reply([](cbor::Writer& writer) { writer.unsignedInt(0); });
        // The first reply has been sent. The status of the second one is kept for the test, which
        // expects EALREADY.
        Status again = invocation.reply([](cbor::Writer& writer) { writer.unsignedInt(1); });
        probe_->secondReplyCode = again.ok() ? 0 : again.error().code;
        break;
      }
      case kThrow:
        throw std::runtime_error("thrown from a call");
    }
  }

  std::shared_ptr<Probe> probe_;
};

// Waits until `socket` is readable (or hung up); false after `timeout`.
bool waitReadable(int socket, std::chrono::milliseconds timeout = 10s) {
  // poll returns a positive count when the socket is readable or hung up. A timeout (0) or an
  // error (-1) yields false.
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

// The calling end, written directly over the wire format.
class TestClient {
 public:
  explicit TestClient(UniqueFd socket) : socket_(std::move(socket)) {}

  int socket() const { return socket_.get(); }
  void close() { socket_.reset(); }

  std::uint64_t send(Op op, const ItemWriter& writeArguments) {
    // Call ids start at 1 and rise by one per client, so each reply can be matched to its call.
    const std::uint64_t id = nextCallId_++;
    Status status = writeFrame(socket_.get(), testInterface()->encodeCall(op, id, writeArguments));
    EXPECT_TRUE(status.ok()) << status;
    return id;
  }

  // The next reply, which must answer call `id` of `op`.
  Result<ReplyMessage> receive(Op op, std::uint64_t id) {
    // Failures made by this client carry code 0, so they cannot be mistaken for an errno.
    if (!waitReadable(socket_.get())) return Error{"Test", 0, "no reply in time", ""};
    auto frame = readFrame(socket_.get());
    if (!frame.ok()) return frame.error();
    // A read that succeeds with no frame means the peer ended the stream cleanly.
    if (!frame->has_value()) return Error{"Test", 0, "closed", ""};
    // decodeReply checks that the reply answers this operation and this id.
    return testInterface()->decodeReply(**frame, op, id);
  }

  // Calls echo and returns the reply's text, or why there was none.
  std::string echo(const std::string& text) {
    const std::uint64_t id = send(kEcho, [&](cbor::Writer& writer) { writer.text(text); });
    Result<ReplyMessage> reply = receive(kEcho, id);
    // Failures come back wrapped in angle brackets, so a mismatched echo prints its reason in the
    // test's failure message.
    if (!reply.ok()) return "<" + reply.error().localizedDescription + ">";
    return *reply->values[0].get<std::string>();
  }

  // True when the service closed the connection (without a further reply).
  bool seesEnd() {
    // Returns false if nothing arrives in time or if a complete frame, such as a further reply,
    // arrives. Returns true only on a read error or end of stream.
    if (!waitReadable(socket_.get())) return false;
    auto frame = readFrame(socket_.get());
    return !frame.ok() || !frame->has_value();
  }

 private:
  UniqueFd socket_;
  std::uint64_t nextCallId_ = 1;
};

// A connection on one end of a socket pair, exporting a TestObject, and a
// client on the other end.
struct Served {
  std::shared_ptr<Connection> connection;
  TestClient client;
  std::shared_future<void> ended;
};

// The interface, the object and the invalidation handler are all set before resume, which starts
// serving.
Served serve(const std::shared_ptr<Probe>& probe, const FrameLimits& limits = {}) {
  auto [service, client] = makeSocketPair();
  auto connection = Connection::create(std::move(service), limits);
  auto ended = std::make_shared<std::promise<void>>();
  connection->setExportedInterface(testInterface());
  connection->setExportedObject(std::make_shared<TestObject>(probe));
  // The handler holds the promise through a shared_ptr, so the promise outlives this function
  // until the connection ends.
  connection->setInvalidationHandler([ended] { ended->set_value(); });
  connection->resume();
  return {connection, TestClient(std::move(client)), ended->get_future().share()};
}

Bytes concatenated(Bytes first, const Bytes& second) {
  // Appends the second byte vector to the first, for streams made of a header plus a part of a
  // payload.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

bool endsSoon(const std::shared_future<void>& ended) {
  // Waits at most 10 seconds for the invalidation handler to run.
  return ended.wait_for(10s) == std::future_status::ready;
}

TEST(Connection, ServesCallsOneAtATimeInTheOrderTheyCame) {
  auto probe = std::make_shared<Probe>();
  Served served = serve(probe);
  // All calls are written before any reply is read; short waits in between
  // would let a connection that runs calls concurrently reorder them.
  std::vector<std::pair<Op, std::uint64_t>> sent;
  for (int i = 0; i < 12; ++i) {
    // Calls 0, 3, 6 and 9 are waits of 12 - i milliseconds, that is 12, 9, 6 and 3. Earlier calls
    // run longer, so calls running in parallel would finish out of order.
    if (i % 3 == 0) {
      sent.emplace_back(kWait, served.client.send(kWait, [i](cbor::Writer& writer) {
                          writer.unsignedInt(static_cast<std::uint64_t>(12 - i));
                        }));
    } else {
      const std::string text = "call " + std::to_string(i);
      sent.emplace_back(kEcho, served.client.send(
                                   kEcho, [&](cbor::Writer& writer) { writer.text(text); }));
    }
  }
  for (const auto& [op, id] : sent) {
    Result<ReplyMessage> reply = served.client.receive(op, id);
    ASSERT_TRUE(reply.ok()) << "call " << id << ": " << reply.status();
  }
  // One call at most ever ran at a time, and the echoes below arrived in the order they were sent.
  EXPECT_EQ(probe->mostCallsInFlight.load(), 1);
  const std::vector<std::string> expected = {"call 1", "call 2",  "call 4",  "call 5",
                                             "call 7", "call 8", "call 10", "call 11"};
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->echoed, expected);
}

TEST(Connection, LetsGoOfItsObjectWhenThePeerCloses) {
  auto probe = std::make_shared<Probe>();
  Served served = serve(probe);
  EXPECT_EQ(served.client.echo("hi"), "hi");
  EXPECT_EQ(probe->liveObjects.load(), 1);
  served.client.close();
  ASSERT_TRUE(endsSoon(served.ended));
  // The test still holds the connection; its exported object is gone anyway.
  EXPECT_EQ(probe->liveObjects.load(), 0);
  // Neither resume nor invalidate may fail or crash on a connection that has already ended.
  served.connection->resume();  // after the end: does nothing
  served.connection->invalidate();
}

TEST(Connection, CallThatDoesNotReplyOnceEndsOnlyIfNoReplyWasSent) {
  struct Case {
    const char* name;
    Op op;
    bool shouldEnd;
  };
  const Case kCases[] = {
      {"returns without a reply", kSilent, true},
      {"throws", kThrow, true},
      {"replies twice: the first counts", kTwice, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<Probe>();
    Served served = serve(probe);
    // None of these operations takes arguments, so nothing is written after the call header.
    const std::uint64_t id = served.client.send(c.op, [](cbor::Writer&) {});
    if (c.shouldEnd) {
      // Without a reply, the test expects the connection to close, the handler to run and the
      // object to be released.
      EXPECT_TRUE(served.client.seesEnd());
      EXPECT_TRUE(endsSoon(served.ended));
      EXPECT_EQ(probe->liveObjects.load(), 0);
    } else {
      Result<ReplyMessage> reply = served.client.receive(c.op, id);
      ASSERT_TRUE(reply.ok()) << reply.status();
      // The first reply, 0, is the one the peer receives.
      EXPECT_EQ(reply->values[0], cbor::Value{std::uint64_t{0}});
      EXPECT_EQ(served.client.echo("still here"), "still here");
      // The echo ran after the call had returned.
      EXPECT_EQ(probe->secondReplyCode.load(), EALREADY);
    }
  }
}

TEST(Connection, MalformedMessageClosesOnlyItsOwnConnection) {
  // Builds a CBOR payload from the items that a case writes.
  auto encode = [](auto writeItems) {
    cbor::Writer writer;
    writeItems(writer);
    return writer.take();
  };
  struct Case {
    const char* name;
    Bytes bytes;  // sent as they are, framing included
  };
  const Case kCases[] = {
      {"header above the cap", frameHeader(0xFFFFFFFF)},
      {"payload is not CBOR", framed(Bytes{0xff, 0xff, 0xff})},
      {"payload is an empty frame", framed(Bytes{})},
      {"unknown selector", framed(encode([](cbor::Writer& w) {
         w.arrayHeader(2);
         w.text("format:");
         w.unsignedInt(1);
       }))},
      {"argument of the wrong type", framed(encode([](cbor::Writer& w) {
         w.arrayHeader(3);
         w.text("echo:completionBlock:");
         w.unsignedInt(1);
         w.unsignedInt(5);
       }))},
      {"nesting too deep", framed(Bytes(64, 0x81))},
      {"stream ends inside a frame", concatenated(frameHeader(10), Bytes{1, 2})},
  };
  auto probe = std::make_shared<Probe>();
  // A bystander connection shares the probe and must keep serving through every case.
  Served bystander = serve(probe);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Served victim = serve(probe);
    // The echo first proves the new connection works, so its end is caused by the bad bytes.
    EXPECT_EQ(victim.client.echo("before"), "before");
    sendAll(victim.client.socket(), c.bytes);
    if (std::string_view(c.name) == "stream ends inside a frame") {
      ::shutdown(victim.client.socket(), SHUT_WR);
    }
    EXPECT_TRUE(victim.client.seesEnd());
    EXPECT_TRUE(endsSoon(victim.ended));
    EXPECT_EQ(bystander.client.echo(c.name), c.name);
  }
  // Only the bystander's object is left, so each ended connection released its own.
  EXPECT_EQ(probe->liveObjects.load(), 1);
}

TEST(Connection, DropsAPeerStalledInsideAMessageButKeepsAnIdleOne) {
  // Uses the default payload cap and a 100 ms limit on a message that has started to arrive.
  const FrameLimits limits{kDefaultMaxPayloadBytes, 100ms};
  auto probe = std::make_shared<Probe>();
  Served idle = serve(probe, limits);
  Served stalled = serve(probe, limits);
  // The header announces 40 bytes and only 10 are sent, so the peer stalls inside a message.
  sendAll(stalled.client.socket(), concatenated(frameHeader(40), Bytes(10, 0)));
  EXPECT_TRUE(stalled.client.seesEnd());
  EXPECT_TRUE(endsSoon(stalled.ended));
  // The idle connection sent nothing at all; it must survive three times the limit.
  std::this_thread::sleep_for(300ms);  // the idle one waits several time-outs
  EXPECT_EQ(idle.client.echo("awake"), "awake");
}

TEST(Connection, RepliesWithSmallAndLargeByteStringsArriveWhole) {
  // A large byte string goes to the socket from the reply's own storage
  // rather than a copy; the peer sees the same bytes either way.
  auto probe = std::make_shared<Probe>();
  Served served = serve(probe);
  // Sizes below, exactly at and far above kReferencedBytesMinimum, the largest being 3 MiB plus
  // one byte.
  for (std::uint64_t size : {std::uint64_t{100}, cbor::Writer::kReferencedBytesMinimum,
                             (std::uint64_t{3} << 20) + 1}) {
    SCOPED_TRACE(size);
    const std::uint64_t id =
        served.client.send(kBlob, [&](cbor::Writer& writer) { writer.unsignedInt(size); });
    Result<ReplyMessage> reply = served.client.receive(kBlob, id);
    ASSERT_TRUE(reply.ok()) << reply.status();
    // Compared with == rather than EXPECT_EQ so a failure does not print megabytes of bytes.
    EXPECT_TRUE(*reply->values[0].get<Bytes>() == Bytes(size, 0xab));
  }
}

TEST(Connection, PeerGoneInTheMiddleOfAReplyEndsOnlyThatConnection) {
  // With the default action, any SIGPIPE ends the test program, so the test passes only if writes
  // to the closed peer raise none.
  std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test program
  auto probe = std::make_shared<Probe>();
  Served other = serve(probe);
  // A short reply and a 32 MiB one, far beyond a socket buffer, so a write can meet the closed
  // peer partway through.
  for (std::uint64_t size : {std::uint64_t{10}, std::uint64_t{32} << 20}) {
    SCOPED_TRACE(size);
    Served gone = serve(probe);
    gone.client.send(kBlob, [&](cbor::Writer& writer) { writer.unsignedInt(size); });
    gone.client.close();
    EXPECT_TRUE(endsSoon(gone.ended));
    EXPECT_EQ(other.client.echo("alive"), "alive");
  }
}

TEST(Connection, InvalidateEndsTheConnectionAfterTheCallInProgress) {
  auto probe = std::make_shared<Probe>();
  Served served = serve(probe);
  served.client.send(kWait, [](cbor::Writer& writer) { writer.unsignedInt(0); });
  // Waits until the call is inside invoke before invalidating.
  probe->entered.get_future().wait();
  served.connection->invalidate();
  EXPECT_EQ(served.ended.wait_for(50ms), std::future_status::timeout);  // the call still runs
  // Opening the gate lets the call finish; only then may the connection end.
  probe->gate.set_value();
  EXPECT_TRUE(endsSoon(served.ended));
  // The reply that the call sent after invalidation must not reach the peer.
  EXPECT_TRUE(served.client.seesEnd());  // the reply was not delivered
  EXPECT_EQ(probe->liveObjects.load(), 0);
}

// Two cases: with no exported object, resume ends the connection at once; a connection invalidated
// before resume ends when resumed.
TEST(Connection, EndsAtOnceWithoutAnExportedObjectOrWhenInvalidatedBeforeResume) {
  for (bool isInvalidatedFirst : {false, true}) {
    SCOPED_TRACE(isInvalidatedFirst);
    auto [service, client] = makeSocketPair();
    auto connection = Connection::create(std::move(service));
    std::promise<void> ended;
    connection->setExportedInterface(testInterface());
    // Captures the local promise by reference; the connection ends, and the wait below returns,
    // within this iteration.
    connection->setInvalidationHandler([&] { ended.set_value(); });
    if (isInvalidatedFirst) {
      connection->setExportedObject(std::make_shared<TestObject>(std::make_shared<Probe>()));
      connection->invalidate();
    }
    connection->resume();
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    TestClient peer(std::move(client));
    EXPECT_TRUE(peer.seesEnd());
  }
}

// A delegate that exports a new TestObject on every connection it accepts.
class TestDelegate : public ListenerDelegate {
 public:
  // kAcceptWithoutResume accepts but never resumes the connection; the test expects such a
  // connection to be closed.
  enum class Policy { kAccept, kRefuse, kAcceptWithoutResume };

  explicit TestDelegate(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  bool shouldAcceptNewConnection(Listener&, Connection& connection) override {
    // Counts every decision, refusals included.
    ++asked;
    if (policy == Policy::kRefuse) return false;
    connection.setExportedInterface(testInterface());
    connection.setExportedObject(std::make_shared<TestObject>(probe_));
    if (policy == Policy::kAccept) connection.resume();
    return true;
  }

  // Atomic because the test thread changes the policy while the listener's thread reads it.
  std::atomic<Policy> policy{Policy::kAccept};
  std::atomic<int> asked{0};

 private:
  std::shared_ptr<Probe> probe_;
};

// A listener on a socket in a temporary directory, run on a thread of its own.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scriva-ipc-XXXXXX";
    // A short path under /tmp keeps the socket path within sun_path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ / "importer.sock";
  }

  void TearDown() override {
    if (listener_) {
      listener_->stop();
      // A test that already took the result leaves the future invalid, so it is not read twice.
      if (resumeResult_.valid()) {
        Status status = resumeResult_.get();
        EXPECT_TRUE(status.ok()) << status;
      }
    }
    std::filesystem::remove_all(directory_);
  }

  UniqueFd listeningSocket() {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds; the zeroed address keeps the terminating
    // NUL.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket.get(), 16), 0);
    return socket;
  }

  void start(ListenerOptions options = {}) {
    listener_ = std::make_unique<Listener>(listeningSocket(), options);
    listener_->setDelegate(&delegate_);
    // resume runs on its own thread and returns its Status once the listener stops.
    resumeResult_ = std::async(std::launch::async, [this] { return listener_->resume(); });
  }

  // A socket, not yet connected.
  static UniqueFd clientSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }

  void connectSocket(int socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }

  TestClient connect() {
    UniqueFd socket = clientSocket();
    connectSocket(socket.get());
    return TestClient(std::move(socket));
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  // Declared after probe_, so the delegate is built with a probe that already exists.
  TestDelegate delegate_{probe_};
  std::unique_ptr<Listener> listener_;
  std::future<Status> resumeResult_;
  std::filesystem::path directory_;
  std::filesystem::path path_;
};

TEST_F(ListenerTest, AcceptsEveryConnectionWithAnObjectOfItsOwn) {
  start();
  std::vector<TestClient> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(connect());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(clients[i].echo("client " + std::to_string(i)), "client " + std::to_string(i));
  }
  // Each accepted connection got its own object: four connections made four objects.
  EXPECT_EQ(probe_->objectsMade.load(), 4);
  EXPECT_EQ(listener_->connectionCount(), 4u);
}

TEST_F(ListenerTest, ConnectionsRunSideBySide) {
  start();
  TestClient blocked = connect();
  TestClient free = connect();
  // Parks this connection inside a call, so only a second connection can answer meanwhile.
  const std::uint64_t id = blocked.send(kWait, [](cbor::Writer& w) { w.unsignedInt(0); });
  probe_->entered.get_future().wait();
  EXPECT_EQ(free.echo("meanwhile"), "meanwhile");
  probe_->gate.set_value();
  Result<ReplyMessage> reply = blocked.receive(kWait, id);
  EXPECT_TRUE(reply.ok()) << reply.status();
}

TEST_F(ListenerTest, RefusedOrUnresumedConnectionIsClosed) {
  start();
  // A refused connection and one accepted but not resumed must both be closed.
  for (auto policy : {TestDelegate::Policy::kRefuse, TestDelegate::Policy::kAcceptWithoutResume}) {
    delegate_.policy = policy;
    TestClient client = connect();
    EXPECT_TRUE(client.seesEnd());
  }
  delegate_.policy = TestDelegate::Policy::kAccept;
  EXPECT_EQ(connect().echo("accepted"), "accepted");
  // Three decisions in all: the refusal, the unresumed acceptance and the accepted connection.
  EXPECT_EQ(delegate_.asked.load(), 3);
}

TEST_F(ListenerTest, StopEndsOpenConnectionsAndWaitsForTheCallInProgress) {
  start();
  TestClient idle = connect();
  TestClient busy = connect();
  EXPECT_EQ(idle.echo("x"), "x");
  busy.send(kWait, [](cbor::Writer& w) { w.unsignedInt(0); });
  probe_->entered.get_future().wait();

  listener_->stop();
  EXPECT_TRUE(idle.seesEnd());
  // resume keeps running while the busy call waits at the gate.
  EXPECT_EQ(resumeResult_.wait_for(50ms), std::future_status::timeout);
  probe_->gate.set_value();
  ASSERT_EQ(resumeResult_.wait_for(10s), std::future_status::ready);
  Status status = resumeResult_.get();
  EXPECT_TRUE(status.ok()) << status;
  // Once resume returns, every object has been released and no connection is left.
  EXPECT_EQ(probe_->liveObjects.load(), 0);
  EXPECT_EQ(listener_->connectionCount(), 0u);
}

TEST_F(ListenerTest, IdleTimeOutCountsOnlyTimeWithoutConnections) {
  ListenerOptions options;
  // The listener's resume is to return after 150 ms without any connection.
  options.idleTimeout = 150ms;
  start(options);
  TestClient client = connect();
  EXPECT_EQ(client.echo("x"), "x");
  std::this_thread::sleep_for(400ms);
  // The listener stayed up for 400 ms because a connection was open the whole time.
  EXPECT_EQ(resumeResult_.wait_for(0s), std::future_status::timeout);
  client.close();
  // After the only client closes, the timeout starts and resume returns.
  ASSERT_EQ(resumeResult_.wait_for(10s), std::future_status::ready);
  Status status = resumeResult_.get();
  EXPECT_TRUE(status.ok()) << status;
}

TEST_F(ListenerTest, ConnectionsOverACapAreClosedAtOnceAndAnEndedOneMakesRoom) {
  struct Case {
    const char* name;
    std::optional<std::size_t> maxConnections;
    std::optional<std::size_t> maxConnectionsPerClient;  // this test is one client
  };
  // The cap of 3 comes either from the total limit or from the per-client limit with a larger
  // total.
  for (const Case& c : {Case{"in all", 3, std::nullopt}, Case{"per client", 8, 3}}) {
    SCOPED_TRACE(c.name);
    ListenerOptions options;
    options.maxConnections = c.maxConnections;
    options.maxConnectionsPerClient = c.maxConnectionsPerClient;
    start(options);
    std::vector<TestClient> served;
    for (int i = 0; i < 3; ++i) served.push_back(connect());
    // Idle connections keep their places; a hundred more are closed at once.
    for (int i = 0; i < 100; ++i) {
      TestClient extra = connect();
      ASSERT_TRUE(extra.seesEnd()) << i;
    }
    for (TestClient& client : served) EXPECT_EQ(client.echo("still served"), "still served");
    EXPECT_EQ(listener_->connectionCount(), 3u);
    // Each extra connection is counted as over the cap and never reaches the delegate, which was
    // asked only three times.
    EXPECT_EQ(listener_->TEST_overCapCount(), 100u);
    EXPECT_EQ(delegate_.asked.load(), 3);

    served.front().close();
    // Polls for up to 10 seconds until the closed connection has been removed from the count.
    for (int i = 0; i < 1000 && listener_->connectionCount() > 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(connect().echo("in its place"), "in its place");

    listener_->stop();
    EXPECT_TRUE(resumeResult_.get().ok());
    // Removes the socket file so the next case can bind the same path.
    std::filesystem::remove(path_);  // for the next case's listener
    delegate_.asked = 0;
  }
}

TEST(ConnectionCap, RaisesTheDescriptorLimitAndKeepsAReservePerConnection) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  // Lowers the soft descriptor limit to 256, or to the hard limit if that is lower.
  lowered.rlim_cur = std::min<rlim_t>(original.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Asking for 100000 connections makes the function raise the soft limit and cap the connections.
  const std::size_t cap = connectionCapWithinDescriptorLimit(100'000);
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  // Restores the original limit before the checks that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  // The soft limit was raised all the way to the hard limit.
  EXPECT_EQ(raised.rlim_cur, original.rlim_max);
  if (original.rlim_max != RLIM_INFINITY) {
    // The cap is what fits after the reserve, at kDescriptorsPerConnection per connection, and at
    // least 1.
    EXPECT_EQ(cap, std::max<std::size_t>(
                       (original.rlim_max - kReservedDescriptors) / kDescriptorsPerConnection, 1));
  }
  // A request well within the limit is returned unchanged.
  EXPECT_EQ(connectionCapWithinDescriptorLimit(5), 5u);
}

TEST_F(ListenerTest, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
  ListenerOptions options;
  options.acceptBackoff = 50ms;
  start(options);
  EXPECT_EQ(connect().echo("warm up"), "warm up");
  // The client socket is made before the table fills, since socket() itself needs a descriptor.
  UniqueFd waiting = clientSocket();

  // Fill the descriptor table under a lowered limit.
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<UniqueFd> filler;
  for (;;) {
    // Duplicates standard input until the table is full; the loop stops at the first failure.
    const int fd = ::dup(0);
    if (fd < 0) break;
    filler.emplace_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);

  // connect takes no new descriptor in this process, and the listener's accept fails with EMFILE.
  connectSocket(waiting.get());  // held in the backlog
  std::this_thread::sleep_for(500ms);
  // Over 500 ms with a 50 ms backoff, about ten pauses are expected.
  const std::uint64_t pauses = listener_->TEST_acceptBackoffCount();
  const int asked = delegate_.asked.load();

  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  EXPECT_GE(pauses, 1u);
  EXPECT_LE(pauses, 40u);  // about one per 50 ms; a spinning loop makes thousands
  // Only the warm-up connection reached the delegate; the waiting one was not accepted.
  EXPECT_EQ(asked, 1);
  // Once descriptors are free again, the waiting connection is served.
  EXPECT_EQ(TestClient(std::move(waiting)).echo("served"), "served");
}

// Socket activation hands the listening socket over as descriptor 3. Whatever
// this process has there (a test runner's pipe) is set aside meanwhile.
class ServiceListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    originalFlags_ = ::fcntl(kFirstInherited, F_GETFD);
    // Saves whatever descriptor 3 holds, and its close-on-exec flag, onto a descriptor of 10 or
    // above, then frees 3 for the test.
    if (originalFlags_ >= 0) saved_.reset(::fcntl(kFirstInherited, F_DUPFD_CLOEXEC, 10));
    ::close(kFirstInherited);
  }
  void TearDown() override {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::close(kFirstInherited);
    // Puts the saved descriptor back at 3 with its original close-on-exec flag.
    if (saved_.get() >= 0) {
      ::dup3(saved_.get(), kFirstInherited, (originalFlags_ & FD_CLOEXEC) ? O_CLOEXEC : 0);
    }
  }

  // Puts a copy of `fd` where socket activation would, with the variables.
  void inherit(int fd) {
    // LISTEN_PID set to this process and LISTEN_FDS set to 1 tell serviceListener that descriptor
    // 3 was handed over.
    ASSERT_EQ(::dup2(fd, kFirstInherited), kFirstInherited);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
  }

  static constexpr int kFirstInherited = 3;

 private:
  int originalFlags_ = -1;
  UniqueFd saved_;
};

TEST_F(ServiceListenerTest, TakesTheOneInheritedListeningSocket) {
  ::unsetenv("LISTEN_FDS");
  // Without LISTEN_FDS there is no inherited socket, and the call fails.
  EXPECT_FALSE(Listener::serviceListener().ok());

  {
    auto [one, other] = makeSocketPair();  // connected, not listening
    inherit(one.get());
    Result<std::unique_ptr<Listener>> listener = Listener::serviceListener();
    ASSERT_FALSE(listener.ok());
    // A connected socket that is not listening is refused with ENOTSOCK.
    EXPECT_EQ(listener.error().code, ENOTSOCK) << listener.status();
    ::close(kFirstInherited);
  }
  {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;  // autobind to an abstract address
    // Binding with only the family's size makes the kernel pick an abstract address.
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0);
    ASSERT_EQ(::listen(socket.get(), 4), 0);
    inherit(socket.get());
    Result<std::unique_ptr<Listener>> listener = Listener::serviceListener();
    ASSERT_TRUE(listener.ok()) << listener.status();
    // Taking the socket clears LISTEN_FDS.
    EXPECT_EQ(::getenv("LISTEN_FDS"), nullptr);
    (*listener)->stop();
    // resume after stop returns at once, with success.
    Status status = (*listener)->resume();
    EXPECT_TRUE(status.ok()) << status;
  }  // the listener closed descriptor 3
  // F_GETFD fails on descriptor 3, showing the listener closed it when it was destroyed.
  EXPECT_EQ(::fcntl(kFirstInherited, F_GETFD), -1);
}

}  // namespace
}  // namespace scriva::platform::ipc
