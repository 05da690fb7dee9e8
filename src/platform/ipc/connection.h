// Copyright 2026 The Scriva Importer Authors.
//
// The service side of the connection layer: a Listener accepts connections
// on a listening Unix stream socket and asks its ListenerDelegate about each
// one; the delegate gives the Connection an exported Interface and an
// ExportedObject and resumes it. From then on the connection serves its peer
// on a thread of its own:
//
//   read one call -> decode and check it against the exported interface ->
//   invoke the exported object, which replies from inside its completion
//   callback (the reply frame is written there and then) -> read the next call
//
// So the calls of one connection never overlap and are answered in order,
// while different connections run side by side, each on its own thread.
//
// A malformed message (bad framing, a length above the cap, bytes that are
// not a call of the interface), a peer that stalls inside a message, a reply
// that cannot be written and a call that returns without replying each close
// that one connection; the listener and every other connection go on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/framing.h"
#include "platform/ipc/interface.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/thread_annotations.h"
#include "platform/unique_fd.h"

namespace scriva::platform::ipc {

class Connection;
class Listener;

// One call in progress, as a connection hands it to its exported object.
// Confined to the call: it lives on the connection's thread for the length of
// ExportedObject::invoke() and must not be used after invoke() returns.
class Invocation {
 public:
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const Interface& interface() const { return interface_; }
  std::size_t operationIndex() const { return call_.operationIndex; }
  const Operation& operation() const { return interface_.operations()[call_.operationIndex]; }
  std::uint64_t callId() const { return call_.callId; }
  // One value per declared argument, each of its declared type. The exported
  // object may move from them.
  std::vector<cbor::Value>& arguments() { return call_.arguments; }

  // Encodes the reply and writes it to the peer; call it from the completion
  // callback. `writeValues` must append exactly as many items as the
  // operation's reply declares. Large byte strings that it writes are sent
  // from where they lie (cbor::Writer::referencesLargeBytes), so they must
  // outlive this call, not just `writeValues`. Only the first call sends
  // anything; a second one fails with EALREADY. A failed write (the peer went
  // away) is returned and also ends the connection once invoke() returns. It
  // may be called from another thread only while invoke() waits for it.
  Status reply(const ItemWriter& writeValues);
  // The same for values that pass descriptors with the reply; they must
  // stay open until this returns.
  Status reply(const ReplyWriter& writeValues);

  bool hasReplied() const { return hasReplied_; }

 private:
  friend class Connection;
  Invocation(const Interface& interface, CallMessage call, int socket, const FrameLimits& limits)
      : interface_(interface), call_(std::move(call)), socket_(socket), limits_(limits) {}

  const Interface& interface_;  // borrowed from the connection for the call
  CallMessage call_;
  const int socket_;           // borrowed from the connection for the call
  const FrameLimits& limits_;  // borrowed from the connection for the call
  bool hasReplied_ = false;
  Status replyStatus_;
};

// What a connection delivers its calls to: the service's own adapter, which
// unpacks the arguments, calls the typed operation and replies from its
// completion callback.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;

  // Runs one call, already checked against the connection's exported
  // interface. Called on the connection's thread, one call at a time, and may
  // block that thread for as long as the work takes. Should reply exactly
  // once before it returns; a call that returns without a reply ends the
  // connection, so that the peer learns of it instead of waiting forever.
  // Must not throw (an exception ends the connection, not the process).
  virtual void invoke(Invocation& invocation) = 0;
};

// One accepted connection, served on a thread of its own once resumed.
//
// Lifetime: always held by std::shared_ptr (see create()). While its thread
// runs, the thread holds a reference of its own, so a resumed connection
// lives until it ends even if nobody else keeps it. It ends exactly once:
// when the peer closes the stream, a message is malformed, a reply fails, or
// invalidate() is called. Ending closes the socket, lets go of the exported
// object and interface (so the object goes with its connection), and then
// calls the invalidation handler.
//
// Thread-safe. The setters take effect only before resume() and are ignored
// afterwards.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes `socket`, a connected stream socket.
  static std::shared_ptr<Connection> create(UniqueFd socket, const FrameLimits& limits = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void setExportedInterface(std::shared_ptr<const Interface> interface) EXCLUDES(mutex_);
  void setExportedObject(std::shared_ptr<ExportedObject> object) EXCLUDES(mutex_);
  // Called once, when the connection has ended: on its own thread, or on the
  // thread that called invalidate() (or resume(), should no thread start) if
  // it never ran.
  void setInvalidationHandler(std::function<void()> handler) EXCLUDES(mutex_);

  // Starts serving calls on a thread of the connection's own. A connection
  // without an exported interface and object ends at once. Does nothing
  // after the first call or after the end.
  void resume() EXCLUDES(mutex_);

  // Ends the connection. The call in progress, if any, runs to its end, but
  // its reply is not delivered and no further call is read. Idempotent; may
  // be called from any thread, including from inside a call.
  void invalidate() EXCLUDES(mutex_);

  bool isResumed() const EXCLUDES(mutex_);

 private:
  struct PrivateTag {};

 public:
  Connection(PrivateTag, UniqueFd socket, const FrameLimits& limits);

 private:
  friend class Listener;
  enum class State { kNew, kRunning, kEnded };

  // The listener's own bookkeeping, called at the end before the
  // invalidation handler. Set before resume().
  void setEndObserver(std::function<void()> observer) EXCLUDES(mutex_);

  // The connection's thread. The exported object and the handlers run
  // without mutex_ held.
  void run() EXCLUDES(mutex_);
  void serve() EXCLUDES(mutex_);
  void end() EXCLUDES(mutex_);

  const FrameLimits limits_;
  mutable Mutex mutex_;
  State state_ GUARDED_BY(mutex_) = State::kNew;
  bool isResumed_ GUARDED_BY(mutex_) = false;
  UniqueFd socket_ GUARDED_BY(mutex_);  // closed at the end
  // Set before resume(); the connection's thread takes its own references
  // when it starts and lets go of these at the end.
  std::shared_ptr<const Interface> interface_ GUARDED_BY(mutex_);
  std::shared_ptr<ExportedObject> object_ GUARDED_BY(mutex_);
  std::function<void()> invalidationHandler_ GUARDED_BY(mutex_);
  std::function<void()> endObserver_ GUARDED_BY(mutex_);
};

// Decides about the connections that a listener accepts.
class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;

  // Called on the listener's thread for each new connection, one at a time.
  // To accept it: set its exported interface and object, resume it and
  // return true. Returning false closes it; so does returning without having
  // resumed it.
  virtual bool shouldAcceptNewConnection(Listener& listener, Connection& newConnection) = 0;
};

struct ListenerOptions {
  // The frame limits of every accepted connection.
  FrameLimits frameLimits;
  // When set, at most this many connections are open at once, and at most
  // `maxConnectionsPerClient` of them come from one client process (the
  // peer's process id, SO_PEERCRED). A connection beyond either is
  // accepted and closed at once, before the delegate sees it: its peer
  // reads the end of the stream (or a reset) before any reply, and the
  // backlog never fills with connections that wait for a free place. A
  // connection that is open counts whether it is in a call or idle between
  // calls; idle ones are never closed.
  std::optional<std::size_t> maxConnections;
  std::optional<std::size_t> maxConnectionsPerClient;
  // How long accepting pauses after accept(2) ran out of descriptors
  // (EMFILE, ENFILE) or kernel memory; the pending connections wait in the
  // backlog meanwhile, and the loop never spins.
  std::chrono::milliseconds acceptBackoff{100};
  // When set, resume() returns once no connection has been open for this
  // long (connections already waiting in the backlog are accepted first).
  std::optional<std::chrono::milliseconds> idleTimeout;
  // When set, called once the idle time-out has passed. The token it
  // returns is held while the listener makes a last check of the backlog
  // and, finding it empty, closes the listening socket; it is released
  // afterwards. A lock that clients also take around connecting makes the
  // hand-over clean: no client is left in the backlog of a socket about to
  // close. A connection found in the backlog is accepted and served.
  std::function<std::shared_ptr<void>()> idleExitLock;
};

// Descriptors a connection of the importer holds at most at once: its
// socket, the export it reads, a record file it writes or reads, and the
// directories that removing an import folder walks, with room to spare.
inline constexpr std::size_t kDescriptorsPerConnection = 8;
// Descriptors kept for the rest of the process: the listening socket, the
// listener's eventfd, the standard streams, a log file, a lock file, and
// the one accept(2) needs to take a connection it then closes.
inline constexpr std::size_t kReservedDescriptors = 64;

// Raises this process's soft limit on open descriptors (RLIMIT_NOFILE) to its
// hard limit, and returns the largest number of connections, at most
// `wanted`, that can each hold kDescriptorsPerConnection descriptors with
// kReservedDescriptors left over (at least 1).
std::size_t connectionCapWithinDescriptorLimit(std::size_t wanted);

// Accepts connections on a listening Unix stream socket. resume() runs the
// accept loop on the calling thread; stop() may be called from any thread
// and from a signal handler. The delegate is called on resume()'s thread.
class Listener {
 public:
  // Takes `listeningSocket`, a stream socket on which listen(2) was called.
  explicit Listener(UniqueFd listeningSocket, ListenerOptions options = {});
  // The listener of this process's own service: the one listening Unix stream
  // socket that the process inherited through socket activation (LISTEN_FDS
  // and LISTEN_PID, read with sd_listen_fds(3), which also removes them from
  // the environment). Fails (POSIX domain) when there is none, more than one,
  // or it is not a listening Unix stream socket.
  static Result<std::unique_ptr<Listener>> serviceListener(ListenerOptions options = {});

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Must not run while resume() runs.
  ~Listener();

  // `delegate` is borrowed and must outlive every resume() call. Without a
  // delegate every connection is closed. Call before resume().
  void setDelegate(ListenerDelegate* delegate) { delegate_ = delegate; }

  // Runs the accept loop until stop() is called, the idle time-out passes or
  // the listening socket fails. Then invalidates the connections it accepted
  // that are still open, waits until each has ended (a call in progress runs
  // to its end first), and returns: OK when stopped or idle, the error when
  // the listening socket failed. A stop() that came before resume() makes it
  // return at once.
  Status resume() EXCLUDES(mutex_);

  // Makes resume() return. Async-signal-safe; idempotent.
  void stop();

  // Connections accepted and not yet ended.
  std::size_t connectionCount() const EXCLUDES(mutex_);

  // How many times accepting paused for lack of descriptors or memory.
  std::uint64_t TEST_acceptBackoffCount() const { return acceptBackoffs_.load(); }
  // How many connections were closed at once for being over a cap.
  std::uint64_t TEST_overCapCount() const { return overCap_.load(); }

 private:
  // Accepts one pending connection; fails when the listening socket did.
  Status acceptOne() EXCLUDES(mutex_);
  // Waits `timeout` or until stop().
  void pause(std::chrono::milliseconds timeout);
  void wake();
  void drainWakeEvent();
  void connectionEnded(std::uint64_t id) EXCLUDES(mutex_);
  // Whether a connection from `client` fits under the caps.
  bool hasRoomFor(pid_t client) const REQUIRES(mutex_);
  void endConnectionsAndWait() EXCLUDES(mutex_);

  UniqueFd socket_;
  UniqueFd wakeEvent_;  // an eventfd; written by stop() and by ending connections
  const ListenerOptions options_;
  ListenerDelegate* delegate_ = nullptr;  // borrowed; see setDelegate()
  std::atomic<bool> isStopRequested_{false};
  std::atomic<std::uint64_t> acceptBackoffs_{0};
  std::atomic<std::uint64_t> overCap_{0};
  Status setupStatus_;

  mutable Mutex mutex_;
  CondVar allEnded_;  // signalled when connections_ becomes empty
  struct Accepted {
    std::weak_ptr<Connection> connection;
    pid_t client = 0;  // the peer's process id; 0 when unknown
  };
  // Accepted connections that have not ended, by a serial id.
  std::unordered_map<std::uint64_t, Accepted> connections_ GUARDED_BY(mutex_);
  // How many of them each client process has.
  std::unordered_map<pid_t, std::size_t> connectionsPerClient_ GUARDED_BY(mutex_);
  // When the last connection ended (or resume() began).
  std::chrono::steady_clock::time_point idleSince_ GUARDED_BY(mutex_);
  std::uint64_t nextConnectionId_ = 0;  // confined to resume()'s thread
};

}  // namespace scriva::platform::ipc
