// Copyright 2026 The Scriva Importer Authors.
//
// scriva-importer: the importer service. It takes its listening socket from
// socket activation (LISTEN_FDS: a systemd user socket unit, or the client
// library when it starts the service on demand), confines itself, removes
// what archive runs that died with an earlier process left behind, and
// serves every connection until it has had none for a while.
//
//   SCRIVA_IMPORTER_IDLE_SECONDS  seconds without a connection before it
//                                 exits (default 60; 0 means never)
//   SCRIVA_IMPORTER_MAX_CONNECTIONS  connections served at once (default
//                                 256, lowered to what the descriptor limit
//                                 allows); a quarter of them, at least one,
//                                 from any one client process; others are
//                                 closed at once
//   SCRIVA_IMPORTER_LOCK_FILE     set by the client library when it starts
//                                 the service on demand: the lock that
//                                 clients take around connecting, held while
//                                 the service lets go of its endpoint
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "enex/note_parser.h"
#include "host/app_utilities.h"
#include "host/logging.h"
#include "platform/ipc/connection.h"
#include "platform/sandbox/sandbox.h"
#include "platform/unique_fd.h"
#include "service/service_delegate.h"

namespace {

using scriva::host::QXLogging;

constexpr long kDefaultIdleSeconds = 60;
constexpr long kDefaultMaxConnections = 256;

scriva::platform::ipc::Listener* gListener = nullptr;

void stopListening(int) {
  if (gListener) gListener->stop();
}

void logLine(int line, const std::string& message, int level = 3) {
  QXLogging::logWithObject(nullptr, 0, level, "main", line, "%@", {message});
}

std::optional<std::chrono::milliseconds> idleTimeout() {
  long seconds = kDefaultIdleSeconds;
  if (const char* text = std::getenv("SCRIVA_IMPORTER_IDLE_SECONDS"); text && *text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 0) seconds = value;
  }
  if (seconds == 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::size_t maxConnections() {
  long count = kDefaultMaxConnections;
  if (const char* text = std::getenv("SCRIVA_IMPORTER_MAX_CONNECTIONS"); text && *text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value > 0) count = value;
  }
  return static_cast<std::size_t>(count);
}

// The lock of an on-demand endpoint, opened before confinement (reading
// is all flock needs).
std::function<std::shared_ptr<void>()> idleExitLock() {
  const char* path = std::getenv("SCRIVA_IMPORTER_LOCK_FILE");
  if (!path || !*path) return nullptr;
  auto lockFile = std::make_shared<scriva::platform::UniqueFd>(::open(path, O_RDONLY | O_CLOEXEC));
  if (lockFile->get() < 0) return nullptr;
  return [lockFile]() -> std::shared_ptr<void> {
    const int fd = lockFile->get();
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return std::shared_ptr<void>(nullptr, [lockFile](void*) { ::flock(lockFile->get(), LOCK_UN); });
  };
}

}  // namespace

int main() {
  scriva::platform::ipc::ListenerOptions options;
  options.idleTimeout = idleTimeout();
  options.idleExitLock = idleExitLock();
  // Raises the descriptor limit first, so that every connection served has
  // the descriptors it needs.
  const std::size_t wanted = maxConnections();
  options.maxConnections = scriva::platform::ipc::connectionCapWithinDescriptorLimit(wanted);
  options.maxConnectionsPerClient = std::max<std::size_t>(*options.maxConnections / 4, 1);
  if (*options.maxConnections < wanted) {
    logLine(__LINE__, "Serving at most " + std::to_string(*options.maxConnections) +
                          " connections at once, as the limit on open files allows");
  }
  scriva::Result<std::unique_ptr<scriva::platform::ipc::Listener>> listener =
      scriva::platform::ipc::Listener::serviceListener(options);
  if (!listener.ok()) {
    logLine(__LINE__,
            "No listening socket was handed over (start it through its socket unit "
            "or the client library): " +
                listener.error().fullDescription());
    return 1;
  }

  // Confinement binds the calling thread and the threads it starts later, so
  // it comes before anything starts a thread.
  scriva::platform::SandboxPolicy policy;
  policy.writableDirectory = scriva::host::QXAppUtilities::applicationDocumentsURL();
  scriva::Result<scriva::platform::SandboxReport> sandbox = scriva::platform::applySandbox(policy);
  if (!sandbox.ok()) {
    logLine(__LINE__, "Could not confine the service: " + sandbox.error().fullDescription());
    return 1;
  }
  for (const std::string& note : sandbox->notes) logLine(__LINE__, note);
  logLine(__LINE__, "Confined: " + sandbox->describe(), 1);

  // A file-size limit fails a write with EFBIG, which the archive run
  // reports, instead of killing the service.
  std::signal(SIGXFSZ, SIG_IGN);

  // Before the first connection is accepted: the directories of a run that
  // died with its process were never handed to anyone.
  if (std::size_t removed = scriva::enex::QXEvernoteNoteParser::removeDirectoriesOfAbandonedRuns();
      removed > 0) {
    logLine(__LINE__,
            "Removed " + std::to_string(removed) +
                " import directories of archive runs that did not finish",
            1);
  }

  scriva::service::ServiceDelegate delegate;
  (*listener)->setDelegate(&delegate);
  gListener = listener->get();
  std::signal(SIGTERM, stopListening);
  std::signal(SIGINT, stopListening);
  scriva::Status status = (*listener)->resume();
  gListener = nullptr;
  if (!status.ok()) logLine(__LINE__, "The listening socket failed: " + status.toString());
  return 0;
}
