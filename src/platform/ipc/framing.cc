// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace scriva::platform::ipc {
namespace {

using Clock = std::chrono::steady_clock;

// The first payload buffer; it doubles as bytes arrive, up to the announced
// length.
constexpr std::size_t kInitialPayloadBuffer = 64 * 1024;

Error ipcError(int errnum, std::string details) {
  Error error = Error::fromErrno(errnum);
  error.details = std::move(details);
  return error;
}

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
      return ipcError(ETIMEDOUT, "no progress inside a frame for " +
                                     std::to_string(timeout->count()) + " ms");
    }
    if (errno != EINTR) return Error::fromErrno(errno);
  }
}

// Receives at least one and at most `size` bytes into `data`, or 0 at the end
// of the stream. Waits without limit when `isIdle`, else at most
// `limits.stallTimeout` for the first byte.
Result<std::size_t> receiveSome(int socket, std::uint8_t* data, std::size_t size, bool isIdle,
                                const FrameLimits& limits) {
  for (;;) {
    const ssize_t got = ::recv(socket, data, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;  // Retry.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::fromErrno(errno);
    Status ready = waitFor(socket, POLLIN,
                           isIdle ? std::nullopt : std::optional(limits.stallTimeout));
    if (!ready.ok()) return ready;
  }
}

Error closedInsideFrame(std::size_t got, std::size_t expected) {
  return ipcError(ECONNRESET, "stream ended inside a frame after " + std::to_string(got) +
                                  " of " + std::to_string(expected) + " bytes");
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> readFrame(int socket, const FrameLimits& limits) {
  std::uint8_t header[kFrameHeaderBytes];
  std::size_t headerBytes = 0;
  while (headerBytes < kFrameHeaderBytes) {
    Result<std::size_t> got = receiveSome(socket, header + headerBytes,
                                          kFrameHeaderBytes - headerBytes,
                                          /*isIdle=*/headerBytes == 0, limits);
    if (!got.ok()) return got.error();
    if (*got == 0) {
      if (headerBytes == 0) return std::optional<std::vector<std::uint8_t>>();
      return closedInsideFrame(headerBytes, kFrameHeaderBytes);
    }
    headerBytes += *got;
  }
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length > limits.maxPayloadBytes) {
    return ipcError(EMSGSIZE, "frame announces " + std::to_string(length) +
                                  " bytes, more than the cap of " +
                                  std::to_string(limits.maxPayloadBytes));
  }

  std::vector<std::uint8_t> payload;
  std::size_t received = 0;
  while (received < length) {
    if (received == payload.size()) {
      payload.resize(std::min<std::size_t>(
          length, std::max(kInitialPayloadBuffer, 2 * payload.size())));
    }
    Result<std::size_t> got = receiveSome(socket, payload.data() + received,
                                          payload.size() - received, /*isIdle=*/false, limits);
    if (!got.ok()) return got.error();
    if (*got == 0) return closedInsideFrame(kFrameHeaderBytes + received, kFrameHeaderBytes + length);
    received += *got;
  }
  return std::optional(std::move(payload));
}

Status writeFrame(int socket, std::span<const std::uint8_t> payload, const FrameLimits& limits) {
  if (payload.size() > limits.maxPayloadBytes) {
    return ipcError(EMSGSIZE, "payload of " + std::to_string(payload.size()) +
                                  " bytes exceeds the cap of " +
                                  std::to_string(limits.maxPayloadBytes));
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::uint8_t header[kFrameHeaderBytes] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};

  const std::size_t total = kFrameHeaderBytes + payload.size();
  std::size_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int partCount = 0;
    if (sent < kFrameHeaderBytes) {
      parts[partCount++] = {header + sent, kFrameHeaderBytes - sent};
    }
    const std::size_t payloadSent = sent < kFrameHeaderBytes ? 0 : sent - kFrameHeaderBytes;
    if (payloadSent < payload.size()) {
      parts[partCount++] = {const_cast<std::uint8_t*>(payload.data()) + payloadSent,
                            payload.size() - payloadSent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(partCount);
    const ssize_t wrote = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote >= 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (errno == EINTR) continue;  // Retry.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::fromErrno(errno);
    Status ready = waitFor(socket, POLLOUT, limits.stallTimeout);
    if (!ready.ok()) return ready;
  }
  return Status::OK();
}

}  // namespace scriva::platform::ipc
