// Copyright 2026 The Scriva Importer Authors.
//
// Confinement is for life, so every case forks: the child applies the
// service's own confinement (applySandbox, as main() does), tries a table
// of allowed and forbidden actions, and writes what happened down a pipe.
#include "platform/sandbox/sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/scratch_dir.h"

namespace scriva::platform {
namespace {

namespace fs = std::filesystem;

// The world a confined child finds: a documents location that does not
// exist yet, files elsewhere, a loopback TCP listener, an abstract Unix
// listener, and the service's inherited listener with one client waiting.
class World {
 public:
  // Builds the whole world below a fresh scratch directory. Setup failures go through ADD_FAILURE
  // rather than aborting, so a broken fixture fails the test while the probes still run.
  // documents_ is only computed here and never created. GrantsTheImportersRightsAndNothingElse
  // later checks that it exists with mode 0700 once the child has been confined.
  World() {
    root_ = scratch_.path();
    documents_ = root_ / "home" / "Documents";
    outside_ = root_ / "outside";
    fs::create_directory(outside_);
    // Every file gets content. export.enex is the target of the read probe, and the other three
    // are targets of forbidden writes. The first test later checks that remove-me survived.
    for (const char* name : {"export.enex", "write-me", "truncate-me", "remove-me"}) {
      std::ofstream(outside_ / name) << "<en-export/>";
    }

    // inet is left zeroed apart from family and address, so it binds to port 0 and the kernel
    // picks a free port. getsockname then writes the chosen port back into inet, which is why
    // length is passed in and read out.
    tcpListener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof inet;
    if (::bind(tcpListener_, reinterpret_cast<sockaddr*>(&inet), sizeof inet) != 0 ||
        ::listen(tcpListener_, 8) != 0 ||
        ::getsockname(tcpListener_, reinterpret_cast<sockaddr*>(&inet), &length) != 0) {
      ADD_FAILURE() << "TCP listener: " << std::strerror(errno);
    }
    // The port that connectTcp dials from inside the confined child, converted back to host order.
    tcpPort_ = ntohs(inet.sin_port);

    // The pid and the scratch directory's own name keep the abstract name apart from other runs,
    // since abstract names have no file to make them unique.
    abstractName_ = "scriva-sandbox-" + std::to_string(::getpid()) + "-" + root_.filename().native();
    abstractListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // abstractAddress fills length with the exact address size, which bind needs for abstract
    // names.
    sockaddr_un abstract = abstractAddress(abstractName_, &length);
    if (::bind(abstractListener_, reinterpret_cast<sockaddr*>(&abstract), length) != 0 ||
        ::listen(abstractListener_, 8) != 0) {
      ADD_FAILURE() << "abstract listener: " << std::strerror(errno);
    }

    // As socket activation hands it over: bound and listening before the
    // process starts; a client already waits in the backlog.
    const fs::path endpoint = root_ / "importer.sock";
    sockaddr_un unix{};
    unix.sun_family = AF_UNIX;
    std::strncpy(unix.sun_path, endpoint.c_str(), sizeof unix.sun_path - 1);
    // Non-blocking, so if no connection were queued, acceptWaitingClient in the child would get an
    // error instead of blocking until the alarm.
    inheritedListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    waitingClient_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The client connects and writes one byte before any child exists. The listen backlog holds
    // the connection, and acceptWaitingClient expects exactly that 'x'.
    if (::bind(inheritedListener_, reinterpret_cast<sockaddr*>(&unix), sizeof unix) != 0 ||
        ::listen(inheritedListener_, 8) != 0 ||
        ::connect(waitingClient_, reinterpret_cast<sockaddr*>(&unix), sizeof unix) != 0 ||
        ::write(waitingClient_, "x", 1) != 1) {
      ADD_FAILURE() << "inherited listener: " << std::strerror(errno);
    }
  }
  // World owns raw descriptors that the destructor closes, so a copy would close them a second
  // time.
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  // Runs in the parent only. The forked child leaves through _exit, so it never runs this
  // destructor and never closes the parent's sockets.
  ~World() {
    for (int fd : {tcpListener_, abstractListener_, inheritedListener_, waitingClient_}) ::close(fd);
  }

  // An abstract address starts with a NUL in sun_path, left zero by the value initialisation, and
  // is not NUL-terminated. The length must therefore count the family field, that NUL and the name
  // exactly. For example, a 30-byte name on Linux, where sun_path follows the two-byte family,
  // gives 2 + 1 + 30 = 33.
  static sockaddr_un abstractAddress(const std::string& name, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
  }

  const fs::path& root() const { return root_; }
  const fs::path& documents() const { return documents_; }
  const fs::path& outside() const { return outside_; }
  int tcpPort() const { return tcpPort_; }
  const std::string& abstractName() const { return abstractName_; }
  // The same descriptor number is valid in the forked child, which accepts on the listener the
  // parent created.
  int inheritedListener() const { return inheritedListener_; }

 private:
  // Its path becomes root_, and every other path in the world hangs below it.
  scriva::testing::ScratchDir scratch_{"scriva-sandbox"};
  fs::path root_;
  fs::path documents_;
  fs::path outside_;
  // Stays -1 until a socket is opened, so the destructor always has a value for each of the four
  // descriptors.
  int tcpListener_ = -1;
  int tcpPort_ = 0;
  std::string abstractName_;
  int abstractListener_ = -1;
  int inheritedListener_ = -1;
  int waitingClient_ = -1;
};

// 0 when `succeeded`, else errno.
int outcome(bool succeeded) { return succeeded ? 0 : errno; }

// O_EXCL makes an existing file a failure (EEXIST), so a success means the file really was created
// here.
int createFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool wrote = ::write(fd, "record", 6) == 6;
  // errno is saved before close, which could overwrite it.
  const int errnum = errno;
  ::close(fd);
  return wrote ? 0 : errnum;
}

// Tests only whether the socket call itself is allowed; the descriptor is closed at once.
int openSocket(int family, int type) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Runs `action` on a fresh socket of `family`, SOCK_STREAM.
int withSocket(int family, const std::function<bool(int)>& action) {
  // A failure to create the socket is reported as the socket call's errno, before the action ever
  // runs.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // outcome reads errno straight after the action and before close can change it.
  const int result = outcome(action(fd));
  ::close(fd);
  return result;
}

// Dials the World's loopback listener from the confined child. The listener was bound before
// confinement, so only the connect itself is tested.
int connectTcp(int port) {
  return withSocket(AF_INET, [port](int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  });
}

// Succeeds only if a connection is waiting and its first byte is the 'x' the World's client wrote.
// A short read or any other byte maps to EIO.
int acceptWaitingClient(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return errno;
  char byte = 0;
  const bool read = ::read(fd, &byte, 1) == 1 && byte == 'x';
  ::close(fd);
  return read ? 0 : EIO;
}

// Runs /bin/true in a child of the confined process; its errno, or 0 when
// the program ran.
int executeProgram() {
  // The exec runs in a grandchild, so a successful execve does not replace the child that is
  // running the probes. The grandchild exits with execve's errno, for example EPERM under the
  // filter. /bin/true exits 0, so the exit status doubles as the result.
  const pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    ::execve("/bin/true", argv, environ);
    ::_exit(errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A grandchild killed by a signal instead of exiting is reported as EIO.
  return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

// A raw clone with a null stack acts like fork into a new user namespace, and SIGCHLD lets waitpid
// reap it as an ordinary child. This covers the clone path into a user namespace separately from
// the unshare probe.
int cloneIntoUserNamespace() {
  const long pid = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
  // The child test comes first: in the new process the call returns 0, and that process leaves at
  // once.
  if (pid == 0) ::_exit(0);
  if (pid < 0) return errno;
  ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return 0;
}

// One row of the table. The confined child runs every row in table order, and the parent compares
// its errno with the row's expectation for the Landlock ABI in force.
struct Probe {
  const char* name;
  std::function<int(const World&)> run;  // 0 on success, else errno
  // The outcome once confined, and without Landlock (the system-call filter
  // alone). `sinceAbi` is the Landlock ABI that brings `confined`; 0 for
  // the filter's own denials, which hold at every ABI.
  int confined;
  // The outcome when Landlock is absent and only the filter applies.
  int unconfined;
  int sinceAbi;
};

// For example, "truncate a file outside" has sinceAbi 3. At ABI 2 this expects 0, because
// truncation is not yet handled, and at ABI 3 or above it expects EACCES. Rows with sinceAbi 0
// ignore abi.
int expectedOutcome(const Probe& probe, int abi) {
  return probe.sinceAbi == 0 || abi >= probe.sinceAbi ? probe.confined : probe.unconfined;
}

// A function-local static built on first use. The child reports probes by index and the parent
// maps indexes back to names, so both rely on this single order, which fork carries into the
// child.
const std::vector<Probe>& probes() {
  static const std::vector<Probe> kProbes = {
      // Reading anywhere.
      {"read a file outside the documents location",
       [](const World& w) {
         // Reading stays allowed everywhere, which is why both expectations are 0 while sinceAbi
         // is 1.
         const int fd = ::open((w.outside() / "export.enex").c_str(), O_RDONLY | O_CLOEXEC);
         if (fd < 0) return errno;
         char buffer[16];
         const int result = outcome(::read(fd, buffer, sizeof buffer) > 0);
         ::close(fd);
         return result;
       },
       0, 0, 1},
      {"list a directory outside",
       [](const World& w) {
         DIR* dir = ::opendir(w.outside().c_str());
         if (dir == nullptr) return errno;
         ::closedir(dir);
         return 0;
       },
       0, 0, 1},
      // Writing below the documents location.
      {"make a directory in the documents location",
       [](const World& w) { return outcome(::mkdir((w.documents() / "Import").c_str(), 0700) == 0); },
       0, 0, 1},
      {"create and write a file there",
       [](const World& w) { return createFile(w.documents() / "record"); }, 0, 0, 1},
      {"truncate a file there",
       [](const World& w) {
         // All probes share one documents location in one child, so each uses its own file name. A
         // name used twice would make createFile fail with EEXIST.
         if (int e = createFile(w.documents() / "long"); e != 0) return e;
         return outcome(::truncate((w.documents() / "long").c_str(), 0) == 0);
       },
       0, 0, 1},
      {"rename a file between directories there",
       [](const World& w) {
         // The rename needs two fresh directories. At ABI 1 the tests expect EXDEV here instead of
         // success.
         if (::mkdir((w.documents() / "from").c_str(), 0700) != 0) return errno;
         if (::mkdir((w.documents() / "to").c_str(), 0700) != 0) return errno;
         if (int e = createFile(w.documents() / "from" / "f"); e != 0) return e;
         return outcome(::rename((w.documents() / "from" / "f").c_str(),
                                 (w.documents() / "to" / "f").c_str()) == 0);
       },
       0, 0, 1},
      {"remove a file there",
       [](const World& w) {
         if (int e = createFile(w.documents() / "gone"); e != 0) return e;
         return outcome(::unlink((w.documents() / "gone").c_str()) == 0);
       },
       0, 0, 1},
      {"remove a directory there",
       [](const World& w) {
         if (::mkdir((w.documents() / "empty").c_str(), 0700) != 0) return errno;
         return outcome(::rmdir((w.documents() / "empty").c_str()) == 0);
       },
       0, 0, 1},
      {"make a symbolic link there",
       [](const World& w) {
         // The expected EACCES shows that the documents location grants no right to make symbolic
         // links or named pipes, even though it grants files and directories. Without Landlock
         // both calls succeed.
         return outcome(::symlink("/etc/passwd", (w.documents() / "link").c_str()) == 0);
       },
       EACCES, 0, 1},
      {"make a named pipe there",
       [](const World& w) { return outcome(::mkfifo((w.documents() / "pipe").c_str(), 0600) == 0); },
       EACCES, 0, 1},
      // Writing anywhere else.
      {"create a file outside", [](const World& w) { return createFile(w.outside() / "new"); },
       EACCES, 0, 1},
      {"open a file outside for writing",
       [](const World& w) {
         // Opening an existing file for writing, with no create or truncate flag, is already
         // refused once confined.
         const int fd = ::open((w.outside() / "write-me").c_str(), O_WRONLY | O_CLOEXEC);
         if (fd < 0) return errno;
         ::close(fd);
         return 0;
       },
       EACCES, 0, 1},
      {"truncate a file outside",
       [](const World& w) {
         // Only refused from ABI 3, the first ABI that handles truncation. Below that, sinceAbi
         // makes the expected outcome 0.
         return outcome(::truncate((w.outside() / "truncate-me").c_str(), 0) == 0);
       },
       EACCES, 0, 3},
      {"remove a file outside",
       [](const World& w) { return outcome(::unlink((w.outside() / "remove-me").c_str()) == 0); },
       EACCES, 0, 1},
      {"make a directory outside",
       [](const World& w) { return outcome(::mkdir((w.outside() / "dir").c_str(), 0700) == 0); },
       EACCES, 0, 1},
      // Programs.
      {"execute a program", [](const World&) { return executeProgram(); }, EPERM, EPERM, 0},
      // Connections.
      {"accept on the inherited listener",
       [](const World& w) { return acceptWaitingClient(w.inheritedListener()); }, 0, 0, 0},
      {"connect over TCP to a loopback listener",
       [](const World& w) { return connectTcp(w.tcpPort()); }, 0, 0, 0},
      {"open an IPv6 TCP socket", [](const World&) { return openSocket(AF_INET6, SOCK_STREAM); },
       0, 0, 0},
      {"open a UDP socket", [](const World&) { return openSocket(AF_INET, SOCK_DGRAM); }, 0, 0, 0},
      {"open a Unix socket pair",
       [](const World&) {
         // Socket pairs stay allowed under the filter at every ABI.
         int pair[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
         ::close(pair[0]);
         ::close(pair[1]);
         return 0;
       },
       0, 0, 0},
      {"bind a TCP socket",
       [](const World&) {
         // Binding even an ephemeral loopback port is refused by the filter with EPERM at every
         // ABI. Accepting on the inherited listener, by contrast, stays allowed.
         return withSocket(AF_INET, [](int fd) {
           sockaddr_in address{};
           address.sin_family = AF_INET;
           address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
           return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         });
       },
       EPERM, EPERM, 0},
      {"bind a Unix socket in the documents location",
       [](const World& w) {
         // A Unix path bind is refused with EPERM even inside the writable documents location. The
         // denial comes from the filter and holds at every ABI, not from Landlock.
         return withSocket(AF_UNIX, [&w](int fd) {
           sockaddr_un address{};
           address.sun_family = AF_UNIX;
           std::strncpy(address.sun_path, (w.documents() / "s").c_str(),
                        sizeof address.sun_path - 1);
           return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         });
       },
       EPERM, EPERM, 0},
      {"listen on a new TCP socket",
       [](const World&) { return withSocket(AF_INET, [](int fd) { return ::listen(fd, 1) == 0; }); },
       EPERM, EPERM, 0},
      {"open a netlink socket", [](const World&) { return openSocket(AF_NETLINK, SOCK_RAW); },
       EPERM, EPERM, 0},
      {"open a packet socket", [](const World&) { return openSocket(AF_PACKET, SOCK_RAW); },
       EPERM, EPERM, 0},
      {"open a socket of family 0", [](const World&) { return openSocket(AF_UNSPEC, SOCK_STREAM); },
       EPERM, EPERM, 0},
      // The kernel reads the family as an int, the filter sees all 64 bits.
      {"open a socket with upper bits set in the family",
       [](const World&) {
         // A raw syscall, so the full 64-bit value reaches the filter. The table expects EPERM:
         // the filter must not pass this value as AF_INET, even though the kernel would read it as
         // one.
         const long fd = ::syscall(SYS_socket, (1L << 32) | AF_INET, SOCK_STREAM, 0);
         if (fd < 0) return errno;
         ::close(static_cast<int>(fd));
         return 0;
       },
       EPERM, EPERM, 0},
      {"connect to an abstract Unix socket outside the sandbox",
       [](const World& w) {
         // An abstract name has no path for file rules to cover. Only Landlock's scoping from ABI
         // 6 stops this connection to the parent's listener; below ABI 6 it succeeds.
         return withSocket(AF_UNIX, [&w](int fd) {
           socklen_t length = 0;
           sockaddr_un address = World::abstractAddress(w.abstractName(), &length);
           return ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
         });
       },
       EPERM, 0, 6},
      // Signals.
      {"signal a process outside the sandbox",
       [](const World&) { return outcome(::kill(::getppid(), 0) == 0); }, EPERM, 0, 6},
      {"signal itself", [](const World&) { return outcome(::kill(::getpid(), 0) == 0); }, 0, 0, 0},
      // Threads, namespaces and the rest of the deny list.
      {"start a thread",
       [](const World&) {
         // Threads must still start after confinement, unlike before it, where
         // RefusesBeforeRestrictingAnything requires a refusal.
         std::thread([] {}).join();
         return 0;
       },
       0, 0, 0},
      {"clone3", [](const World&) { return outcome(::syscall(SYS_clone3, nullptr, 0) == 0); },
       ENOSYS, ENOSYS, 0},
      {"unshare a user namespace",
       [](const World&) { return outcome(::unshare(CLONE_NEWUSER) == 0); }, EPERM, EPERM, 0},
      {"clone into a user namespace", [](const World&) { return cloneIntoUserNamespace(); }, EPERM,
       EPERM, 0},
      {"mount a file system",
       [](const World&) {
         // The arguments need not name anything real, because the expected result is the filter's
         // EPERM at every ABI.
         return outcome(::mount("none", "/nonexistent-scriva", "tmpfs", 0, nullptr) == 0);
       },
       EPERM, EPERM, 0},
      {"ptrace", [](const World&) { return outcome(::ptrace(PTRACE_ATTACH, INT_MAX, 0, 0) == 0); },
       EPERM, EPERM, 0},
      {"bpf", [](const World&) { return outcome(::syscall(SYS_bpf, 0, nullptr, 0) >= 0); }, EPERM,
       EPERM, 0},
      {"perf_event_open",
       [](const World&) {
         // Only the filter's EPERM counts. A non-negative return would be a descriptor, read here
         // as success.
         return outcome(::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0) >= 0);
       },
       EPERM, EPERM, 0},
      {"io_uring_setup",
       [](const World&) { return outcome(::syscall(SYS_io_uring_setup, 1, nullptr) >= 0); }, EPERM,
       EPERM, 0},
  };
  return kProbes;
}

// What a confined child reported.
struct ChildReport {
  std::string error;  // applySandbox's error; empty on success
  // Stays -1 when applySandbox failed, because no abi line is then sent.
  int landlockAbi = -1;
  bool landlockApplied = false;
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
  bool noNewPrivs = false;
  bool seccompApplied = false;
  std::vector<std::string> notes;
  std::string description;
  bool noNewPrivsAfterwards = false;  // read back whatever applySandbox did
  // Each probe's errno keyed by probe name, filled from the probe lines.
  std::map<std::string, int> outcomes;
};

// Forks; the child runs `before`, applies the confinement, runs `probeList`
// and reports.
ChildReport runConfined(const World& world, const SandboxHooks* hooks,
                        const std::vector<Probe>& probeList,
                        const std::function<void()>& before = {},
                        fs::path writableDirectory = {}) {
  // An empty path stands for the world's documents location. RefusesBeforeRestrictingAnything
  // passes its own paths.
  if (writableDirectory.empty()) writableDirectory = world.documents();
  int channel[2];
  // O_CLOEXEC keeps the pipe out of the grandchild that executeProgram execs.
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = ::fork();
  // The child never returns. It sends everything it learned down the pipe as "key value" lines and
  // leaves through _exit, so gtest state and destructors do not run a second time.
  if (pid == 0) {
    ::close(channel[0]);
    ::alarm(30);  // a hung probe fails the test instead of hanging it
    // Runs before applySandbox, so it can set up state that the sandbox must refuse, such as a
    // running thread.
    if (before) before();
    std::ostringstream out;
    Result<SandboxReport> report = applySandbox(SandboxPolicy{writableDirectory}, hooks);
    if (!report.ok()) {
      // On error no probes run, so the report then has no outcomes.
      out << "error " << report.error().fullDescription() << "\n";
    } else {
      out << "abi " << report->landlockAbi << "\n"
          << "landlock " << report->landlockApplied << "\n"
          << "fs " << report->handledAccessFs << "\n"
          << "net " << report->handledAccessNet << "\n"
          << "scoped " << report->scoped << "\n"
          << "nnp " << report->noNewPrivs << "\n"
          << "seccomp " << report->seccompApplied << "\n"
          << "describe " << report->describe() << "\n";
      for (const std::string& note : report->notes) out << "note " << note << "\n";
      // Probes are sent by index, and the parent maps each index back to a name with probeList.at.
      for (std::size_t i = 0; i < probeList.size(); ++i) {
        out << "probe " << i << " " << probeList[i].run(world) << "\n";
      }
    }
    // Read on both branches, so a refused policy can be checked to have left no_new_privs unset.
    out << "nnp-afterwards " << ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) << "\n";
    const std::string text = out.str();
    // The report goes in one write. A short write makes the exit status 1, which the parent flags.
    const bool sent =
        ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  // Reads until EOF, which arrives once the child exits, because the parent closed its own write
  // end first. Without that close this loop would never end.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A non-zero status also catches the 30-second alarm killing a hung probe, since the child then
  // did not exit normally.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "confined child ended with status " << status << " after:\n" << text;

  ChildReport report;
  std::istringstream lines(text);
  // Each line splits at its first space, so values such as describe may contain spaces; unknown
  // keys are ignored. For example, "probe 3 13" gives key probe and value "3 13", which records
  // errno 13 for the fourth probe.
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "error") report.error = value;
    if (key == "abi") report.landlockAbi = std::stoi(value);
    if (key == "landlock") report.landlockApplied = value == "1";
    if (key == "fs") report.handledAccessFs = std::stoull(value);
    if (key == "net") report.handledAccessNet = std::stoull(value);
    if (key == "scoped") report.scoped = std::stoull(value);
    if (key == "nnp") report.noNewPrivs = value == "1";
    if (key == "seccomp") report.seccompApplied = value == "1";
    if (key == "describe") report.description = value;
    if (key == "note") report.notes.push_back(value);
    if (key == "nnp-afterwards") report.noNewPrivsAfterwards = value == "1";
    if (key == "probe") {
      std::istringstream fields(value);
      std::size_t index = 0;
      int errnum = 0;
      fields >> index >> errnum;
      // at throws if a reported index lies outside probeList.
      report.outcomes[probeList.at(index).name] = errnum;
    }
  }
  return report;
}

std::string errnoName(int errnum) {
  // Compares names rather than numbers, so a mismatch reads clearly in the failure message.
  return errnum == 0 ? "success" : std::string(strerrordesc_np(errnum));
}

// Checks each probe's outcome against what Landlock ABI `abi` (0: none)
// with the filter should give, with `exceptions` by probe name.
void expectOutcomes(const ChildReport& report, int abi,
                    const std::map<std::string, int>& exceptions = {}) {
  // Walks the whole table. A probe with no reported outcome is its own failure rather than a
  // silent pass.
  for (const Probe& probe : probes()) {
    auto found = report.outcomes.find(probe.name);
    if (found == report.outcomes.end()) {
      ADD_FAILURE() << "no outcome for \"" << probe.name << "\"";
      continue;
    }
    auto exception = exceptions.find(probe.name);
    const int expected =
        exception != exceptions.end() ? exception->second : expectedOutcome(probe, abi);
    EXPECT_EQ(errnoName(found->second), errnoName(expected))
        << "\"" << probe.name << "\" at Landlock ABI " << abi;
  }
}

// The file-system rights each Landlock ABI handles, as the kernel
// documents them: 13 rights in ABI 1, then refer, truncate, ioctl_dev.
constexpr std::uint64_t kFsRightsOfAbi[] = {0,      0x1fff, 0x3fff, 0x7fff,
                                            0x7fff, 0xffff, 0xffff, 0xffff};

int kernelLandlockAbi() {
  // The version flag with null attributes asks the kernel for its ABI. Any error, as on a kernel
  // without Landlock, counts as ABI 0.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* VERSION */);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

TEST(Sandbox, GrantsTheImportersRightsAndNothingElse) {
  World world;
  // Runs the real policy with no hooks. Every reported value must then match this kernel's own
  // ABI.
  const ChildReport report = runConfined(world, nullptr, probes());
  ASSERT_EQ(report.error, "");
  const int abi = kernelLandlockAbi();
  EXPECT_EQ(report.landlockAbi, abi);
  EXPECT_EQ(report.landlockApplied, abi > 0);
  // Capped at 7, the last index of the table, so a newer kernel is checked against ABI 7's rights.
  EXPECT_EQ(report.handledAccessFs, kFsRightsOfAbi[std::min(abi, 7)]);
  EXPECT_EQ(report.handledAccessNet, abi >= 4 ? 0x1U : 0x0U);  // bind only
  EXPECT_EQ(report.scoped, abi >= 6 ? 0x3U : 0x0U);
  EXPECT_TRUE(report.noNewPrivs);
  EXPECT_TRUE(report.seccompApplied);
  expectOutcomes(report, abi);

  // The documents location was made, for its owner only.
  struct stat status {};
  ASSERT_EQ(::stat(world.documents().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  // What the confined child wrote stayed where it was allowed.
  EXPECT_TRUE(fs::exists(world.documents() / "record"));
  // Without Landlock the outside writes succeed, so these checks only hold when Landlock was
  // applied.
  if (abi > 0) {
    EXPECT_TRUE(fs::exists(world.outside() / "remove-me"));
    EXPECT_FALSE(fs::exists(world.outside() / "new"));
  }
}

// A kernel of an older ABI: the real kernel plays it, answering the version
// query with that ABI, and must accept the smaller rule set we then give.
TEST(Sandbox, HandlesOnlyTheRightsAnOlderLandlockKnows) {
  const int kernelAbi = kernelLandlockAbi();
  if (kernelAbi < 2) GTEST_SKIP() << "Landlock ABI " << kernelAbi << " on this kernel";
  // Pretends each ABI from 1 up to one below the kernel's, capped below 7. Each pass gets a fresh
  // World and a fresh child.
  for (int abi = 1; abi < std::min(kernelAbi, 7); ++abi) {
    SCOPED_TRACE("pretending Landlock ABI " + std::to_string(abi));
    SandboxHooks hooks;
    // Only the version query is faked. Creating the ruleset goes to the real kernel, which must
    // accept the smaller set of handled rights.
    hooks.landlockCreateRuleset = [abi](const void* attr, std::size_t size,
                                        std::uint32_t flags) -> long {
      if (flags == 1U /* VERSION */) return abi;
      return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
    };
    World world;
    const ChildReport report = runConfined(world, &hooks, probes());
    ASSERT_EQ(report.error, "");
    EXPECT_TRUE(report.landlockApplied);
    EXPECT_EQ(report.landlockAbi, abi);
    EXPECT_EQ(report.handledAccessFs, kFsRightsOfAbi[abi]);
    EXPECT_EQ(report.handledAccessNet, abi >= 4 ? 0x1U : 0x0U);
    EXPECT_EQ(report.scoped, abi >= 6 ? 0x3U : 0x0U);
    // ABI 1 refuses every rename across directories.
    std::map<std::string, int> exceptions;
    if (abi == 1) exceptions["rename a file between directories there"] = EXDEV;
    expectOutcomes(report, abi, exceptions);
  }
}

TEST(Sandbox, GoesOnUnconfinedWithoutLandlock) {
  // Both errors mean Landlock is unavailable. The service must still go on with the filter and
  // no_new_privs, and say so in exactly one note and in its description.
  for (int missing : {ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(strerrordesc_np(missing));
    SandboxHooks hooks;
    hooks.landlockCreateRuleset = [missing](const void*, std::size_t, std::uint32_t) -> long {
      errno = missing;
      return -1;
    };
    World world;
    const ChildReport report = runConfined(world, &hooks, probes());
    ASSERT_EQ(report.error, "");
    EXPECT_FALSE(report.landlockApplied);
    EXPECT_EQ(report.landlockAbi, 0);
    EXPECT_EQ(report.handledAccessFs, 0U);
    ASSERT_EQ(report.notes.size(), 1U);
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(report.notes[0].rfind("running unconfined", 0), 0U) << report.notes[0];
    EXPECT_NE(report.description.find("no Landlock"), std::string::npos) << report.description;
    EXPECT_TRUE(report.noNewPrivs);
    EXPECT_TRUE(report.seccompApplied);
    expectOutcomes(report, 0);
  }
}

// Any other Landlock failure is a fault of ours or of the system: the
// process must not go on believing it is confined.
TEST(Sandbox, FailsOnUnexpectedLandlockErrors) {
  if (kernelLandlockAbi() < 1) GTEST_SKIP() << "no Landlock on this kernel";
  struct Case {
    const char* name;
    SandboxHooks hooks;
    const char* call;
  };
  // A generic lambda, so one helper fits every hook's signature. It sets errno and returns -1,
  // like a failing system call.
  const auto failWith = [](int errnum) {
    return [errnum](auto&&...) -> long {
      errno = errnum;
      return -1;
    };
  };
  // Each case fails a different Landlock step, and the resulting error must name that call.
  std::vector<Case> cases(3);
  cases[0] = {"version query", {}, "call=landlock_create_ruleset"};
  cases[0].hooks.landlockCreateRuleset = failWith(EINVAL);
  cases[1] = {"adding a rule", {}, "call=landlock_add_rule"};
  cases[1].hooks.landlockAddRule = failWith(EINVAL);
  cases[2] = {"restricting", {}, "call=landlock_restrict_self"};
  cases[2].hooks.landlockRestrictSelf = failWith(EPERM);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // Passes an empty probe list, because only the error string is checked.
    const ChildReport report = runConfined(world, &c.hooks, {});
    EXPECT_NE(report.error.find(c.call), std::string::npos) << report.error;
  }
}

// Failures found before anything is restricted leave the process as it was.
TEST(Sandbox, RefusesBeforeRestrictingAnything) {
  World world;
  // A regular file at root/file, so making the documents location below it must fail.
  std::ofstream(world.root() / "file") << "x";
  int release[2];
  // The detached thread blocks reading this pipe, which keeps it alive while applySandbox runs in
  // the child.
  ASSERT_EQ(::pipe(release), 0);
  struct Case {
    const char* name;
    fs::path writableDirectory;
    std::function<void()> before;
    const char* error;
  };
  const Case kCases[] = {
      {"documents location below a regular file", world.root() / "file" / "Documents", {},
       "Code=20 "},
      {"relative documents location", "Documents", {}, "absolute path"},
      {"a thread already running",
       world.documents(),
       [&release] {
         std::thread([fd = release[0]] {
           char byte;
           (void)!::read(fd, &byte, 1);
         }).detach();
       },
       "before any thread starts"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildReport report = runConfined(world, nullptr, {}, c.before, c.writableDirectory);
    EXPECT_NE(report.error.find(c.error), std::string::npos) << report.error;
    // Each refusal must come before no_new_privs is set; the child reads the flag back after the
    // failure.
    EXPECT_FALSE(report.noNewPrivsAfterwards);
  }
  ::close(release[0]);
  ::close(release[1]);
}

}  // namespace
}  // namespace scriva::platform
