// Copyright 2026 The Scriva Importer Authors.
//
// Helpers shared by the connection-layer tests: socket pairs and raw bytes.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace scriva::platform::ipc::testing {

// A connected pair of Unix stream sockets.
inline std::pair<UniqueFd, UniqueFd> makeSocketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0) << errno;
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The 4-byte big-endian header of a payload of `length` bytes.
inline std::vector<std::uint8_t> frameHeader(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// `payload` with its header in front.
inline std::vector<std::uint8_t> framed(std::span<const std::uint8_t> payload) {
  const std::vector<std::uint8_t> header = frameHeader(static_cast<std::uint32_t>(payload.size()));
  std::vector<std::uint8_t> bytes(header.size() + payload.size());
  std::copy(header.begin(), header.end(), bytes.begin());
  std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return bytes;
}

// Sends all of `bytes` with plain blocking sends.
inline void sendAll(int socket, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    ASSERT_GT(sent, 0) << errno;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
}

}  // namespace scriva::platform::ipc::testing
