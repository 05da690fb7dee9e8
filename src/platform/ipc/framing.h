// Copyright 2026 The Scriva Importer Authors.
//
// Message framing on a connected stream socket (a Unix domain socket in
// practice): every message is a 4-byte big-endian payload length followed by
// that many payload bytes. The payload of the importer's messages is one CBOR
// item (see ipc/interface.h); this layer does not look at it.
//
// The peer is not trusted:
//  - a header that announces more than the cap fails before anything is
//    allocated; below the cap the payload's address space is reserved, but
//    its memory is touched only a step ahead of the bytes that actually
//    arrive (16 KiB at first, then as much as has arrived, at most 1 MiB),
//    so an announced length costs no memory until its bytes come;
//  - a peer that sends (or takes) no byte for `stallTimeout` while a message
//    is partly transferred is given up, and so is one whose incoming message
//    is not complete within the stall time-out plus its size at
//    `minimumBytesPerSecond` (a trickle of bytes cannot hold a reader for
//    longer than that); waiting for the next message to start has no time
//    limit, since an idle connection is normal;
//  - writes use MSG_NOSIGNAL, so a peer that went away never raises SIGPIPE;
//  - short reads and writes and EINTR are retried;
//  - descriptors (SCM_RIGHTS) come only with the frames that may carry
//    them: readFrame() refuses any, and readFrameWithDescriptors() takes
//    at most the number it is told, closing every one it does not return.
//
// Every call uses MSG_DONTWAIT and poll(2), so the socket may be in blocking
// or non-blocking mode. Any thread may call these functions. One reader and
// one writer may use a socket at once; two concurrent readers, or two
// concurrent writers, interleave frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::platform::ipc {

inline constexpr std::size_t kFrameHeaderBytes = 4;

// The default cap on a frame's payload. A resource record carries one whole
// attachment (at most the host's attachment limit, 200 MiB by default) plus a
// few short fields; 512 MiB admits that with room for a raised limit (the
// limit is clamped below this cap: host::kLargestMaximumAttachmentSizeMB),
// and still bounds what one peer can make the other allocate. Both ends of a
// connection must use the same cap.
inline constexpr std::uint32_t kDefaultMaxPayloadBytes = std::uint32_t{512} << 20;

// The default time a peer may leave a message half-transferred: far beyond
// any pause of a live peer on a local socket, short enough that a stalled
// one does not hold a connection thread for long.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{30'000};

// The default slowest rate at which a message may arrive: far below what a
// local socket carries between live peers (gigabytes a second), so that
// only a peer that holds its bytes back reaches it. A 512 MiB message may
// take 30 s + 512 s, a 1 KiB one 30 s.
inline constexpr std::uint64_t kDefaultMinimumBytesPerSecond = 1024 * 1024;

struct FrameLimits {
  // Largest payload read or written; at most UINT32_MAX by construction.
  std::uint32_t maxPayloadBytes = kDefaultMaxPayloadBytes;
  // Longest wait for progress inside a frame; see the file comment.
  std::chrono::milliseconds stallTimeout = kDefaultStallTimeout;
  // An incoming frame of n bytes (header included) must be complete
  // within stallTimeout + n / minimumBytesPerSecond of its first byte.
  std::uint64_t minimumBytesPerSecond = kDefaultMinimumBytesPerSecond;
};

// The most descriptors one frame may carry: a reply passes one per record
// it holds as a file.
inline constexpr std::size_t kMaxDescriptorsPerFrame = 16;

// A frame as received: its payload and the descriptors that came with its
// bytes, in the order they were sent.
struct ReceivedFrame {
  std::vector<std::uint8_t> payload;
  std::vector<UniqueFd> descriptors;
};

// Reads one frame from `socket` and returns its payload, or std::nullopt when
// the peer closed the stream cleanly at a frame boundary. Waits without limit
// for the first byte of a frame. Fails (POSIX domain) with:
//  - EMSGSIZE: the header announces more than `limits.maxPayloadBytes`;
//  - ECONNRESET: the stream ended inside a frame;
//  - ETIMEDOUT: no byte arrived for `limits.stallTimeout` inside a frame, or
//    the frame was not complete in the time its size allows (see FrameLimits);
//  - ENOMEM: no address space for the announced payload;
//  - EBADMSG: a descriptor came with the frame (it is closed unread);
//  - the errno of a failed recvmsg(2) or poll(2) otherwise.
// After a failure the stream is out of step; close the connection.
Result<std::optional<std::vector<std::uint8_t>>> readFrame(int socket,
                                                           const FrameLimits& limits = {});
// The same for a frame that may come with up to `maxDescriptors` (at most
// kMaxDescriptorsPerFrame) descriptors, anywhere along its bytes (a sender
// passes them with its first byte). They are received close-on-exec. More
// than `maxDescriptors`, or descriptors the kernel had to drop, fail with
// EBADMSG, and every descriptor received is closed.
Result<std::optional<ReceivedFrame>> readFrameWithDescriptors(int socket,
                                                              std::size_t maxDescriptors,
                                                              const FrameLimits& limits = {});

// Writes `payload` to `socket` as one frame. Fails (POSIX domain) with:
//  - EMSGSIZE: the payload exceeds `limits.maxPayloadBytes` (nothing written);
//  - ETIMEDOUT: the peer took no byte for `limits.stallTimeout`;
//  - EPIPE or ECONNRESET: the peer is gone (no SIGPIPE is raised);
//  - the errno of a failed sendmsg(2) or poll(2) otherwise.
// After a failure the peer may have received part of the frame; close the
// connection.
Status writeFrame(int socket, std::span<const std::uint8_t> payload,
                  const FrameLimits& limits = {});
// The same for a payload given as consecutive pieces (cbor::Writer::pieces()),
// which are sent as they lie, without being joined first, and `descriptors`
// (at most kMaxDescriptorsPerFrame; borrowed, still owned by the caller),
// passed with the frame's first byte (SCM_RIGHTS).
Status writeFrame(int socket, std::span<const std::span<const std::uint8_t>> payload,
                  const FrameLimits& limits = {}, std::span<const int> descriptors = {});

}  // namespace scriva::platform::ipc
