// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace scriva::platform::ipc {
namespace {

using Clock = std::chrono::steady_clock;

// How far the payload buffer is extended ahead of the bytes received: as
// much as has arrived, at least kFirstPayloadStep and at most
// kLargestPayloadStep. A peer that announces a large frame and then sends
// nothing has made this side touch one small step; memory grows only
// with the bytes that actually arrive (at most twice them, plus the first
// step), and a large frame is read in steps of a few socket buffers.
constexpr std::size_t kFirstPayloadStep = 16 * 1024;
constexpr std::size_t kLargestPayloadStep = 1024 * 1024;

// At most this many iovecs go to one sendmsg(2) (IOV_MAX is 1024).
constexpr std::size_t kMaxPiecesPerSend = 64;

// Waits until `socket` has one of `events` (or an error or hang-up, which the
// next recv or send reports). Waits without limit when `timeout` is
// std::nullopt; fails with ETIMEDOUT when it passes.
Status waitFor(int socket, short events, std::optional<std::chrono::milliseconds> timeout) {
  const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int waitMs = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, waitMs);
    if (ready > 0) return Status::OK();
    if (ready == 0) {
      return Error::posix(
          ETIMEDOUT, "no progress inside a frame for " + std::to_string(timeout->count()) + " ms");
    }
    if (errno != EINTR) return Error::fromErrno(errno);
  }
}

// When a frame being received must be complete.
struct FrameDeadline {
  Clock::time_point at;
  std::size_t frameBytes = 0;  // header included; 0 while the header is incomplete
};

// The descriptors a frame being received may bring, and those it brought.
struct DescriptorsIn {
  std::size_t max = 0;
  std::vector<UniqueFd> received;
};

// Takes the descriptors of one recvmsg(2) into `descriptors`; fails when
// there are more than it may hold or some were dropped (all are closed
// then, with `descriptors`).
Status takeDescriptors(msghdr& message, DescriptorsIn* descriptors) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* fds = reinterpret_cast<const unsigned char*>(CMSG_DATA(header));
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, fds + i * sizeof(int), sizeof fd);
      descriptors->received.emplace_back(fd);
    }
  }
  if ((message.msg_flags & MSG_CTRUNC) != 0 || descriptors->received.size() > descriptors->max) {
    descriptors->received.clear();
    return Error::posix(EBADMSG, descriptors->max == 0
                                     ? "a descriptor came with a frame that takes none"
                                     : "more descriptors came with a frame than it may carry");
  }
  return Status::OK();
}

// Receives at least one and at most `size` bytes into `data`, or 0 at the end
// of the stream, and the descriptors that come with them into `descriptors`
// (none allowed when it is null). Waits without limit when `deadline` is
// std::nullopt (between frames), else at most `limits.stallTimeout` for the
// first byte and not past the deadline.
Result<std::size_t> receiveSome(int socket, std::uint8_t* data, std::size_t size,
                                const std::optional<FrameDeadline>& deadline,
                                const FrameLimits& limits, DescriptorsIn* descriptors) {
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerFrame)];
  for (;;) {
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (descriptors != nullptr && descriptors->max > 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got >= 0) {
      DescriptorsIn none;
      if (Status taken = takeDescriptors(message, descriptors ? descriptors : &none); !taken.ok()) {
        return taken.error();
      }
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;  // Retry.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::fromErrno(errno);
    std::optional<std::chrono::milliseconds> timeout;
    bool isFrameTime = false;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline->at - Clock::now());
      isFrameTime = left < limits.stallTimeout;
      timeout = std::max(std::chrono::milliseconds(0), std::min(left, limits.stallTimeout));
    }
    Status ready = waitFor(socket, POLLIN, timeout);
    if (!ready.ok() && isFrameTime && ready.error().code == ETIMEDOUT) {
      return Error::posix(ETIMEDOUT, "a frame of " + std::to_string(deadline->frameBytes) +
                                         " bytes was not received in the time its size allows");
    }
    if (!ready.ok()) return ready;
  }
}

// The time a frame of `frameBytes` bytes may take: the stall time-out, and
// as long again as the bytes take at the slowest rate the limits allow.
Clock::duration frameTime(std::size_t frameBytes, const FrameLimits& limits) {
  const std::uint64_t rate = std::max<std::uint64_t>(limits.minimumBytesPerSecond, 1);
  return limits.stallTimeout +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
             static_cast<double>(frameBytes) / static_cast<double>(rate)));
}

Error closedInsideFrame(std::size_t got, std::size_t expected) {
  return Error::posix(ECONNRESET, "stream ended inside a frame after " + std::to_string(got) +
                                      " of " + std::to_string(expected) + " bytes");
}

// Reads one frame, and the descriptors that come with it into `descriptors`
// (none allowed when it is null).
Result<std::optional<std::vector<std::uint8_t>>> readFrameInto(int socket,
                                                               const FrameLimits& limits,
                                                               DescriptorsIn* descriptors) {
  std::uint8_t header[kFrameHeaderBytes];
  std::size_t headerBytes = 0;
  // Set when the frame's first byte arrives: from then on the frame must
  // make progress every stallTimeout and be complete by this time.
  std::optional<FrameDeadline> deadline;
  while (headerBytes < kFrameHeaderBytes) {
    Result<std::size_t> got =
        receiveSome(socket, header + headerBytes, kFrameHeaderBytes - headerBytes, deadline, limits,
                    descriptors);
    if (!got.ok()) return got.error();
    if (*got == 0) {
      if (headerBytes == 0) return std::optional<std::vector<std::uint8_t>>();
      return closedInsideFrame(headerBytes, kFrameHeaderBytes);
    }
    if (headerBytes == 0) deadline = FrameDeadline{Clock::now() + limits.stallTimeout, 0};
    headerBytes += *got;
  }
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length > limits.maxPayloadBytes) {
    return Error::posix(EMSGSIZE, "frame announces " + std::to_string(length) +
                                      " bytes, more than the cap of " +
                                      std::to_string(limits.maxPayloadBytes));
  }

  // Address space for the whole payload at once, so that a large message is
  // received in place and never moved; memory pages are only touched (and
  // so only backed) a step ahead of the bytes that actually arrive.
  std::vector<std::uint8_t> payload;
  try {
    payload.reserve(length);
  } catch (const std::bad_alloc&) {
    return Error::posix(ENOMEM, "no room for a frame of " + std::to_string(length) + " bytes");
  }
  deadline->frameBytes = kFrameHeaderBytes + length;
  deadline->at += frameTime(deadline->frameBytes, limits) - limits.stallTimeout;
  std::size_t received = 0;
  while (received < length) {
    if (received == payload.size()) {
      const std::size_t step = std::clamp(received, kFirstPayloadStep, kLargestPayloadStep);
      payload.resize(received + std::min<std::size_t>(length - received, step));
    }
    Result<std::size_t> got = receiveSome(socket, payload.data() + received,
                                          payload.size() - received, deadline, limits, descriptors);
    if (!got.ok()) return got.error();
    if (*got == 0)
      return closedInsideFrame(kFrameHeaderBytes + received, kFrameHeaderBytes + length);
    received += *got;
  }
  return std::optional(std::move(payload));
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> readFrame(int socket, const FrameLimits& limits) {
  return readFrameInto(socket, limits, nullptr);
}

Result<std::optional<ReceivedFrame>> readFrameWithDescriptors(int socket,
                                                              std::size_t maxDescriptors,
                                                              const FrameLimits& limits) {
  DescriptorsIn descriptors{std::min(maxDescriptors, kMaxDescriptorsPerFrame), {}};
  Result<std::optional<std::vector<std::uint8_t>>> payload =
      readFrameInto(socket, limits, &descriptors);
  if (!payload.ok()) return payload.error();
  if (!payload->has_value()) return std::optional<ReceivedFrame>();
  return std::optional(ReceivedFrame{std::move(**payload), std::move(descriptors.received)});
}

Status writeFrame(int socket, std::span<const std::uint8_t> payload, const FrameLimits& limits) {
  const std::span<const std::uint8_t> pieces[] = {payload};
  return writeFrame(socket, pieces, limits);
}

Status writeFrame(int socket, std::span<const std::span<const std::uint8_t>> payload,
                  const FrameLimits& limits, std::span<const int> descriptors) {
  if (descriptors.size() > kMaxDescriptorsPerFrame) {
    return Error::posix(EMSGSIZE, std::to_string(descriptors.size()) +
                                      " descriptors are more than one frame may carry");
  }
  std::size_t length = 0;
  for (const std::span<const std::uint8_t>& piece : payload) length += piece.size();
  if (length > limits.maxPayloadBytes) {
    return Error::posix(EMSGSIZE, "payload of " + std::to_string(length) +
                                      " bytes exceeds the cap of " +
                                      std::to_string(limits.maxPayloadBytes));
  }
  std::uint8_t header[kFrameHeaderBytes] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};

  // The header, then the pieces; `next` is the first piece not wholly sent
  // and `offset` how much of it went.
  std::size_t next = 0;
  std::size_t offset = 0;
  std::size_t headerSent = 0;
  for (;;) {
    iovec parts[kMaxPiecesPerSend];
    std::size_t partCount = 0;
    if (headerSent < kFrameHeaderBytes) {
      parts[partCount++] = {header + headerSent, kFrameHeaderBytes - headerSent};
    }
    for (std::size_t i = next; i < payload.size() && partCount < kMaxPiecesPerSend; ++i) {
      const std::size_t skip = i == next ? offset : 0;
      if (payload[i].size() == skip) continue;
      parts[partCount++] = {const_cast<std::uint8_t*>(payload[i].data()) + skip,
                            payload[i].size() - skip};
    }
    if (partCount == 0) return Status::OK();
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = partCount;
    // The descriptors go with the frame's first byte, so with the first
    // send that takes any.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerFrame)];
    if (headerSent == 0 && !descriptors.empty()) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
      cmsghdr* rights = CMSG_FIRSTHDR(&message);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      rights->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
      std::memcpy(CMSG_DATA(rights), descriptors.data(), sizeof(int) * descriptors.size());
    }
    const ssize_t wrote = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0) {
      if (errno == EINTR) continue;  // Retry.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::fromErrno(errno);
      Status ready = waitFor(socket, POLLOUT, limits.stallTimeout);
      if (!ready.ok()) return ready;
      continue;
    }
    // Steps past what went.
    auto sent = static_cast<std::size_t>(wrote);
    const std::size_t fromHeader = std::min(sent, kFrameHeaderBytes - headerSent);
    headerSent += fromHeader;
    sent -= fromHeader;
    while (sent > 0) {
      const std::size_t rest = payload[next].size() - offset;
      if (sent < rest) {
        offset += sent;
        break;
      }
      sent -= rest;
      ++next;
      offset = 0;
    }
  }
}

}  // namespace scriva::platform::ipc
