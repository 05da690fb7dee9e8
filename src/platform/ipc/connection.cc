// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace scriva::platform::ipc {
namespace {

using Clock = std::chrono::steady_clock;

int pollTimeoutMs(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1 << 30));
}

}  // namespace

// Invocation

Status Invocation::reply(const ItemWriter& writeValues) {
  return reply([&](cbor::Writer& writer, DescriptorsToSend&) { writeValues(writer); });
}

Status Invocation::reply(const ReplyWriter& writeValues) {
  if (hasReplied_) return Error::posix(EALREADY, "the call was already answered");
  hasReplied_ = true;
  // Large byte strings (an attachment) go to the socket from where they lie.
  cbor::Writer writer = cbor::Writer::referencesLargeBytes();
  DescriptorsToSend descriptors;
  interface_.encodeReply(writer, call_.operationIndex, call_.callId,
                         [&](cbor::Writer& items) { writeValues(items, descriptors); });
  replyStatus_ = writeFrame(socket_, writer.pieces(), limits_, descriptors.all());
  return replyStatus_;
}

// Connection

std::shared_ptr<Connection> Connection::create(UniqueFd socket, const FrameLimits& limits) {
  return std::make_shared<Connection>(PrivateTag{}, std::move(socket), limits);
}

Connection::Connection(PrivateTag, UniqueFd socket, const FrameLimits& limits)
    : limits_(limits), socket_(std::move(socket)) {}

Connection::~Connection() = default;

void Connection::setExportedInterface(std::shared_ptr<const Interface> interface) {
  MutexLock lock(&mutex_);
  if (state_ == State::kNew) interface_ = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  MutexLock lock(&mutex_);
  if (state_ == State::kNew) object_ = std::move(object);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  MutexLock lock(&mutex_);
  if (state_ == State::kNew) invalidationHandler_ = std::move(handler);
}

void Connection::setEndObserver(std::function<void()> observer) {
  MutexLock lock(&mutex_);
  if (state_ == State::kNew) endObserver_ = std::move(observer);
}

bool Connection::isResumed() const {
  MutexLock lock(&mutex_);
  return isResumed_;
}

void Connection::resume() {
  {
    MutexLock lock(&mutex_);
    if (state_ != State::kNew) return;
    state_ = State::kRunning;
    isResumed_ = true;
  }
  try {
    // The thread's reference keeps the connection alive until it has ended.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  } catch (const std::system_error&) {
    end();  // No thread to serve it: the peer sees the stream closed.
  }
}

void Connection::invalidate() {
  bool shouldEndHere = false;
  {
    MutexLock lock(&mutex_);
    switch (state_) {
      case State::kNew:
        state_ = State::kEnded;
        shouldEndHere = true;
        break;
      case State::kRunning:
        // Wakes the thread from its read, makes the reply in progress fail,
        // and shows the peer the end of the stream. The thread closes the
        // socket itself, so the descriptor cannot be reused meanwhile.
        ::shutdown(socket_.get(), SHUT_RDWR);
        break;
      case State::kEnded:
        break;
    }
  }
  if (shouldEndHere) end();
}

void Connection::run() {
  try {
    serve();
  } catch (const std::exception&) {
    // Out of memory for a message, or an exported object that threw: this
    // connection ends, the process goes on.
  }
  end();
}

void Connection::serve() {
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
  int socket;
  {
    MutexLock lock(&mutex_);
    // All three are fixed from resume() until end(), which runs on this
    // thread after serve() has returned.
    interface = interface_;
    object = object_;
    socket = socket_.get();
  }
  if (interface == nullptr || object == nullptr) return;
  for (;;) {
    std::optional<CallMessage> call;
    {
      Result<std::optional<std::vector<std::uint8_t>>> frame = readFrame(socket, limits_);
      if (!frame.ok() || !frame->has_value()) return;  // closed, stalled, over the cap
      Result<CallMessage> decoded = interface->decodeCall(**frame);
      if (!decoded.ok()) return;  // not a call of this interface
      call = std::move(*decoded);
    }  // The frame's bytes go before the call runs.
    Invocation invocation(*interface, std::move(*call), socket, limits_);
    object->invoke(invocation);
    if (!invocation.hasReplied_ || !invocation.replyStatus_.ok()) return;
  }
}

void Connection::end() {
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
  std::function<void()> handler;
  std::function<void()> observer;
  {
    MutexLock lock(&mutex_);
    state_ = State::kEnded;
    socket_.reset();
    interface = std::move(interface_);
    object = std::move(object_);
    handler = std::move(invalidationHandler_);
    observer = std::move(endObserver_);
  }
  object.reset();  // The exported object goes with its connection.
  interface.reset();
  if (handler) handler();
  if (observer) observer();  // Last: the listener may return once it has run.
}

// Listener

std::size_t connectionCapWithinDescriptorLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::max<std::size_t>(wanted, 1);
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::max<std::size_t>(wanted, 1);
  const auto descriptors = static_cast<std::uint64_t>(limit.rlim_cur);
  const std::uint64_t fit = descriptors > kReservedDescriptors
                                ? (descriptors - kReservedDescriptors) / kDescriptorsPerConnection
                                : 0;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(fit, 1, std::max<std::size_t>(wanted, 1)));
}

Listener::Listener(UniqueFd listeningSocket, ListenerOptions options)
    : socket_(std::move(listeningSocket)), options_(std::move(options)) {
  wakeEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeEvent_.get() < 0) setupStatus_ = Error::posix(errno, "eventfd");
}

Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::serviceListener(ListenerOptions options) {
  const int count = ::sd_listen_fds(/*unset_environment=*/1);
  if (count < 0) return Error::posix(-count, "LISTEN_FDS");
  if (count != 1) {
    return Error::posix(EBADF, "expected one inherited listening socket (LISTEN_FDS), found " +
                                   std::to_string(count));
  }
  const int fd = SD_LISTEN_FDS_START;
  const int isListening = ::sd_is_socket_unix(fd, SOCK_STREAM, /*listening=*/1, nullptr, 0);
  if (isListening < 0) {
    return Error::posix(-isListening, "inherited descriptor " + std::to_string(fd));
  }
  if (isListening == 0) {
    return Error::posix(ENOTSOCK, "inherited descriptor " + std::to_string(fd) +
                                      " is not a listening Unix stream socket");
  }
  return std::make_unique<Listener>(UniqueFd(fd), std::move(options));
}

std::size_t Listener::connectionCount() const {
  MutexLock lock(&mutex_);
  return connections_.size();
}

void Listener::stop() {
  isStopRequested_.store(true);
  wake();
}

void Listener::wake() {
  const std::uint64_t one = 1;
  // Only fails when the counter is full, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t wrote = ::write(wakeEvent_.get(), &one, sizeof one);
}

void Listener::drainWakeEvent() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t got = ::read(wakeEvent_.get(), &count, sizeof count);
}

void Listener::pause(std::chrono::milliseconds timeout) {
  pollfd entry{wakeEvent_.get(), POLLIN, 0};
  if (::poll(&entry, 1, pollTimeoutMs(timeout)) > 0) drainWakeEvent();
}

Status Listener::resume() {
  if (!setupStatus_.ok()) return setupStatus_;
  const int flags = ::fcntl(socket_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return Error::posix(errno, "listening socket");
  }
  {
    MutexLock lock(&mutex_);
    idleSince_ = Clock::now();
  }

  Status result;
  while (!isStopRequested_.load()) {
    int timeoutMs = -1;
    if (options_.idleTimeout) {
      MutexLock lock(&mutex_);
      if (connections_.empty()) {
        const Clock::duration left = idleSince_ + *options_.idleTimeout - Clock::now();
        timeoutMs = pollTimeoutMs(left);
      }
    }
    pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {wakeEvent_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = Error::posix(errno, "poll on the listening socket");
      break;
    }
    if (entries[1].revents & POLLIN) drainWakeEvent();
    if (entries[0].revents & POLLNVAL) {
      result = Error::posix(EBADF, "listening socket");
      break;
    }
    if (entries[0].revents != 0) {
      // Readable (a connection waits) or an error, which accept reports.
      result = acceptOne();
      if (!result.ok()) break;
      continue;
    }
    if (ready == 0 && timeoutMs >= 0) {
      {
        MutexLock lock(&mutex_);
        if (!connections_.empty() || Clock::now() < idleSince_ + *options_.idleTimeout) continue;
      }
      std::shared_ptr<void> token = options_.idleExitLock ? options_.idleExitLock() : nullptr;
      pollfd pending{socket_.get(), POLLIN, 0};
      if (::poll(&pending, 1, 0) > 0) continue;  // a client came after all: serve it
      socket_.reset();                           // closed while the token is held
      break;
    }
  }
  endConnectionsAndWait();
  return result;
}

Status Listener::acceptOne() {
  const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
      case ECONNABORTED:  // The peer gave up while it waited in the backlog.
      case EPROTO:
      case EPERM:
        return Status::OK();
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // The connection stays in the backlog; trying again at once would
        // only fail again, so wait for descriptors to come free.
        acceptBackoffs_.fetch_add(1);
        pause(options_.acceptBackoff);
        return Status::OK();
      default:
        return Error::posix(errno, "accept on the listening socket");
    }
  }

  UniqueFd socket(fd);
  pid_t client = 0;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
    client = credentials.pid;
  }
  std::shared_ptr<Connection> connection;
  const std::uint64_t id = nextConnectionId_++;
  {
    MutexLock lock(&mutex_);
    if (!hasRoomFor(client)) {
      // Closed at once, before anything is read: the peer sees the end.
      overCap_.fetch_add(1);
      return Status::OK();
    }
    connection = Connection::create(std::move(socket), options_.frameLimits);
    connections_.emplace(id, Accepted{connection, client});
    ++connectionsPerClient_[client];
  }
  connection->setEndObserver([this, id] { connectionEnded(id); });
  const bool isAccepted =
      delegate_ != nullptr && delegate_->shouldAcceptNewConnection(*this, *connection);
  if (!isAccepted || !connection->isResumed()) connection->invalidate();
  return Status::OK();
}

bool Listener::hasRoomFor(pid_t client) const {
  if (options_.maxConnections && connections_.size() >= *options_.maxConnections) return false;
  if (options_.maxConnectionsPerClient) {
    const auto found = connectionsPerClient_.find(client);
    if (found != connectionsPerClient_.end() &&
        found->second >= *options_.maxConnectionsPerClient) {
      return false;
    }
  }
  return true;
}

void Listener::connectionEnded(std::uint64_t id) {
  MutexLock lock(&mutex_);
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  const auto perClient = connectionsPerClient_.find(found->second.client);
  if (perClient != connectionsPerClient_.end() && --perClient->second == 0) {
    connectionsPerClient_.erase(perClient);
  }
  connections_.erase(found);
  if (connections_.empty()) {
    idleSince_ = Clock::now();
    allEnded_.signalAll();
    wake();  // The accept loop starts the idle time-out.
  }
}

void Listener::endConnectionsAndWait() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    MutexLock lock(&mutex_);
    for (const auto& [id, accepted] : connections_) {
      if (std::shared_ptr<Connection> connection = accepted.connection.lock()) {
        open.push_back(connection);
      }
    }
  }
  for (const std::shared_ptr<Connection>& connection : open) connection->invalidate();
  open.clear();
  MutexLock lock(&mutex_);
  while (!connections_.empty()) allEnded_.wait(&mutex_);
}

}  // namespace scriva::platform::ipc
