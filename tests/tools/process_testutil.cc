// Copyright 2026 The Scriva Importer Authors.
#include "tools/process_testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace scriva::testing {
namespace {

// Closes `fd` only if it is still open, then marks it -1. This lets each exit path call it again
// on the same descriptor.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there without blocking; false at end of file or on error.
bool readAvailable(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // EAGAIN and EINTR mean nothing can be read just now, so the caller keeps the descriptor. Zero
  // bytes means end of file.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::string_view input, std::chrono::seconds timeout) {
  // Copies this process's environment into a map, so entries from `environment` can replace
  // variables, or remove them with an empty value, before the child's envp is built.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value.empty()) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  // envp and args point into envText and argvCopy, which must stay alive and unchanged until
  // execve.
  std::vector<char*> envp, args;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string& arg : argvCopy) args.push_back(arg.data());
  args.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  // Every pipe end is close-on-exec; the child's dup2 copies onto 0, 1 and 2 drop that flag, so
  // only those survive execve. If a pipe2 fails, the call returns a default result with exitCode
  // -1.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  // The child gets its own process group, so the timeout kill of -pid also reaches processes it
  // started. If execve returns, the message goes to the redirected stderr and the exit code is
  // 127.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(args[0], args.data(), envp.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  int writeFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
  // All three parent ends are non-blocking, so one poll loop can feed input and drain both outputs
  // without one full pipe stalling the others. Ignoring SIGPIPE makes a write to a child that
  // stopped reading fail instead of ending the test.
  for (const int fd : {writeFd, outFd, errFd}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  std::size_t written = 0;
  // Empty input closes stdin at once, so the child sees end of file.
  if (input.empty()) closeIfOpen(writeFd);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool isExited = false;
  // After the program exits, a detached child may still hold the pipes:
  // read what is left for a short while, not until end of file.
  std::chrono::steady_clock::time_point drainUntil{};
  // The loop runs until both output pipes reach end of file, or until 300 ms after the exit was
  // seen.
  while (outFd >= 0 || errFd >= 0) {
    if (!isExited && ::waitpid(pid, &status, WNOHANG) == pid) {
      isExited = true;
      drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    }
    const auto now = std::chrono::steady_clock::now();
    if (isExited && now > drainUntil) break;
    // Past the deadline the whole group is killed, and the loop keeps running until waitpid sees
    // the exit.
    if (!isExited && now > deadline) {
      ::kill(-pid, SIGKILL);
      result.isTimedOut = true;
    }
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {writeFd, POLLOUT, 0}};
    ::poll(fds, 3, 50);
    if (outFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP)) && !readAvailable(outFd, result.out)) {
      closeIfOpen(outFd);
    }
    if (errFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !readAvailable(errFd, result.err)) {
      closeIfOpen(errFd);
    }
    // POLLERR on the write end also leads to a write attempt, whose error other than EAGAIN then
    // closes the descriptor.
    if (writeFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
      const ssize_t n = ::write(writeFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) closeIfOpen(writeFd);
      if (written == input.size()) closeIfOpen(writeFd);
    }
  }
  closeIfOpen(writeFd);
  closeIfOpen(outFd);
  closeIfOpen(errFd);
  // If both pipes reached end of file before the exit was seen, this blocks until the child is
  // reaped.
  if (!isExited) ::waitpid(pid, &status, 0);
  // A death by signal and a timeout both give -1.
  result.exitCode = WIFEXITED(status) && !result.isTimedOut ? WEXITSTATUS(status) : -1;
  return result;
}

// Walks the PATH entries left to right and returns the first candidate `access` reports
// executable. An empty entry yields just `name`, relative to the working directory.
std::string findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(rest.substr(0, colon)) / std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

}  // namespace scriva::testing
