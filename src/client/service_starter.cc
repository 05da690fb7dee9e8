// Copyright 2026 The Scriva Importer Authors.
//
// Starting the service on demand, the way per-user agents are started
// without systemd. Clients hold a shared lock on "<endpoint>.lock" while
// they connect; a client that finds nothing listening takes it exclusively,
// looks once more, and only then removes a stale socket file, binds, listens
// and starts the service with that socket (LISTEN_FDS). Its own connection
// waits in the backlog until the service accepts it. The service takes the
// same lock exclusively before it closes its socket when idle, so a client
// is either in its backlog (and served) or finds the socket gone (and starts
// the next service).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/importer_client.h"
#include "client/service_launch.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace scriva::client {

namespace fs = std::filesystem;

namespace {

constexpr int kListenBacklog = 128;

std::atomic<std::uint64_t> gServiceStarts{0};
std::atomic<int> gLastServicePid{-1};

Result<sockaddr_un> addressOf(const fs::path& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.native().size() >= sizeof(address.sun_path)) {
    return Error::fromErrno(ENAMETOOLONG, endpoint.native());
  }
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.native().size() + 1);
  return address;
}

void lock(int fd, int operation) {
  while (::flock(fd, operation) != 0 && errno == EINTR) {
  }
}

}  // namespace

Result<platform::UniqueFd> connectToEndpoint(const fs::path& endpoint) {
  Result<sockaddr_un> address = addressOf(endpoint);
  if (!address.ok()) return address.error();
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error::fromErrno(errno);
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Error::fromErrno(errno, endpoint.native());
  return fd;
}

Result<platform::UniqueFd> listenAt(const fs::path& endpoint) {
  Result<sockaddr_un> address = addressOf(endpoint);
  if (!address.ok()) return address.error();
  // Whatever is there no longer listens: a socket file left by a service
  // that was killed.
  struct stat info {};
  if (::lstat(endpoint.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      return Error::fromErrno(EEXIST, endpoint.native() + " is not a socket");
    }
    if (::unlink(endpoint.c_str()) != 0) return Error::fromErrno(errno, endpoint.native());
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error::fromErrno(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return Error::fromErrno(errno, endpoint.native());
  }
  // Only the user may connect; the folder is private too.
  if (::chmod(endpoint.c_str(), 0600) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
    Error error = Error::fromErrno(errno, endpoint.native());
    ::unlink(endpoint.c_str());
    return error;
  }
  return fd;
}

Result<pid_t> launchService(const ServiceLaunch& launch) {
  // Everything the children need is made before fork(): a threaded process
  // may only make async-signal-safe calls in the child.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("LISTEN_")) continue;
    bool replaced = false;
    for (const std::string& added : launch.environment) {
      replaced = replaced || nameOf(added) == nameOf(text);
    }
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  environment.push_back("LISTEN_FDS=1");
  environment.push_back("LISTEN_PID=" + std::string(20, '\0'));  // completed in the service
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* listenPid = environment.back().data() + std::strlen("LISTEN_PID=");
  std::string path = launch.program.string();
  char* argv[] = {path.data(), nullptr};
  const std::string output = launch.output.string();
  const int listener = launch.listener;
  const bool detached = launch.detached;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error::fromErrno(errno);
  // Both ends close when this returns; the children exec or _exit instead.
  platform::UniqueFd reportRead(report[0]);
  platform::UniqueFd reportWrite(report[1]);
  pid_t child = ::fork();
  if (child < 0) return Error::fromErrno(errno);
  if (child == 0) {
    if (detached) {
      ::setsid();
      pid_t service = ::fork();
      if (service != 0) {
        // The intermediate child only tells the service's pid and leaves.
        (void)!::write(reportWrite.get(), &service, sizeof(service));
        ::_exit(service < 0 ? 1 : 0);
      }
    }
    char digits[20];
    int length = 0;
    for (pid_t rest = ::getpid(); rest > 0; rest /= 10) {
      digits[length++] = static_cast<char>('0' + rest % 10);
    }
    for (int i = 0; i < length; ++i) listenPid[i] = digits[length - 1 - i];
    ::dup2(listener, 3);
    ::fcntl(3, F_SETFD, 0);  // kept across exec, also when `listener` was 3
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  reportWrite.reset();
  if (!detached) return child;
  pid_t service = -1;
  ssize_t got;
  do {
    got = ::read(reportRead.get(), &service, sizeof(service));
  } while (got < 0 && errno == EINTR);
  reportRead.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof(service) || service < 0) {
    return Error::fromErrno(ECHILD, "could not start " + path);
  }
  return service;
}

fs::path defaultServiceExecutable() {
  if (const char* path = std::getenv("SCRIVA_IMPORTER_PATH"); path && *path) return path;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const fs::path& candidate :
         {self.parent_path() / "scriva-importer",
          self.parent_path().parent_path() / "libexec" / "scriva-importer"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "/usr/libexec/scriva-importer";
}

Result<std::shared_ptr<ImporterConnection>> ImporterConnection::connectStartingService(
    const fs::path& endpoint, const fs::path& serviceExecutable) {
  if (Status made = platform::createDirectories(endpoint.parent_path()); !made.ok()) {
    return made.error();
  }
  const fs::path lockFile = endpoint.string() + ".lock";
  platform::UniqueFd lockFd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFd.get() < 0) return Error::fromErrno(errno, lockFile.native());

  lock(lockFd.get(), LOCK_SH);
  Result<platform::UniqueFd> connected = connectToEndpoint(endpoint);
  if (!connected.ok()) {
    // Nothing listens: start the service, unless another client did while
    // we waited for the lock.
    lock(lockFd.get(), LOCK_EX);
    connected = connectToEndpoint(endpoint);
    if (!connected.ok()) {
      Result<platform::UniqueFd> listener = listenAt(endpoint);
      if (!listener.ok()) return listener.error();
      ServiceLaunch launch;
      launch.program = serviceExecutable;
      launch.listener = listener->get();
      launch.environment = {"SCRIVA_IMPORTER_LOCK_FILE=" + lockFile.string()};
      if (const char* log = std::getenv("SCRIVA_IMPORTER_LOG"); log && *log) launch.output = log;
      Result<pid_t> service = launchService(launch);
      if (!service.ok()) {
        ::unlink(endpoint.c_str());
        return service.error();
      }
      gServiceStarts.fetch_add(1);
      gLastServicePid.store(*service);
      connected = connectToEndpoint(endpoint);  // waits in the backlog
    }
  }
  if (!connected.ok()) return connected.error();
  return adopt(connected->release(), endpoint);
}

std::uint64_t ImporterConnection::TEST_serviceStarts() { return gServiceStarts.load(); }
int ImporterConnection::TEST_lastServicePid() { return gLastServicePid.load(); }

}  // namespace scriva::client
