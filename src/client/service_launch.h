// Copyright 2026 The Scriva Importer Authors.
//
// Starting scriva-importer with a listening socket, the way socket
// activation does: the socket as descriptor 3, LISTEN_FDS=1 and LISTEN_PID.
// The client library uses it to start the service on demand; tests use it
// to run a service of their own. Every function runs on the calling thread
// and keeps no state, so any thread may call them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::client {

struct ServiceLaunch {
  std::filesystem::path program;
  // A listening Unix stream socket; the caller keeps its own descriptor.
  int listener = -1;
  // NAME=VALUE entries added to the caller's environment (replacing
  // variables of the same name). LISTEN_* are set by the launch.
  std::vector<std::string> environment;
  // Where standard output and standard error go (appended).
  std::filesystem::path output = "/dev/null";
  // Detached: a session of its own, reparented to init, outliving the
  // caller. Otherwise a direct child that the caller reaps.
  bool detached = true;
};

// Starts the service and returns its pid. Safe to call from a threaded
// process: the child makes only async-signal-safe calls before exec.
Result<pid_t> launchService(const ServiceLaunch& launch);

// A stream socket connected to the Unix socket at `endpoint`; fails with
// the errno of connect(2) (ECONNREFUSED or ENOENT when nothing listens).
Result<platform::UniqueFd> connectToEndpoint(const std::filesystem::path& endpoint);

// Binds and listens on a Unix stream socket at `endpoint` with mode 0600,
// after removing a socket file that is already there (a stale one: the
// caller knows nothing listens). Fails when something else is in the way.
Result<platform::UniqueFd> listenAt(const std::filesystem::path& endpoint);

}  // namespace scriva::client
