// Copyright 2026 The Scriva Importer Authors.
//
// The importer's confinement. applySandbox() narrows, for the rest of the
// process's life, what the calling process may do to what an importer
// needs: read files anywhere (the exports the host names), write, create
// and remove files only below one writable directory (the documents
// location), open outgoing connections as a client, execute nothing, and
// never bind or listen on a socket of its own. The listening socket the
// process inherits, already bound and listening, keeps accepting.
//
// Two kernel mechanisms carry it:
//
// - Landlock: file-system rights, TCP binding (ABI 4 on), and scoping of
//   signals and abstract Unix sockets (ABI 6 on), handling every right the
//   running kernel's ABI knows and leaving out the ones it does not. Landlock
//   binds the calling thread and the threads it starts later, never threads
//   already running, so applySandbox() refuses to run once a second thread
//   exists. On a kernel without Landlock (or with Landlock switched off) the
//   process goes on unconfined by it; the report carries a note for the log.
// - PR_SET_NO_NEW_PRIVS and a seccomp filter (syscall_filter.h) that makes
//   the system calls an importer never makes fail with EPERM.
//
// Confinement cannot be undone: tests apply it in a forked child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace scriva::platform {

// Landlock's numbering of its rights (linux/landlock.h), spelled out here
// because the system headers may be older than the running kernel.
namespace landlock {

inline constexpr std::uint64_t kAccessFsExecute = 1ULL << 0;
inline constexpr std::uint64_t kAccessFsWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kAccessFsReadFile = 1ULL << 2;
inline constexpr std::uint64_t kAccessFsReadDir = 1ULL << 3;
inline constexpr std::uint64_t kAccessFsRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t kAccessFsRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t kAccessFsMakeChar = 1ULL << 6;
inline constexpr std::uint64_t kAccessFsMakeDir = 1ULL << 7;
inline constexpr std::uint64_t kAccessFsMakeReg = 1ULL << 8;
inline constexpr std::uint64_t kAccessFsMakeSock = 1ULL << 9;
inline constexpr std::uint64_t kAccessFsMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t kAccessFsMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t kAccessFsMakeSym = 1ULL << 12;
inline constexpr std::uint64_t kAccessFsRefer = 1ULL << 13;      // ABI 2
inline constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14;   // ABI 3
inline constexpr std::uint64_t kAccessFsIoctlDev = 1ULL << 15;   // ABI 5

inline constexpr std::uint64_t kAccessNetBindTcp = 1ULL << 0;     // ABI 4
inline constexpr std::uint64_t kAccessNetConnectTcp = 1ULL << 1;  // ABI 4

inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

// The newest ABI whose rights this code knows. ABI 7 added only audit
// logging flags; a newer kernel is used at this level.
inline constexpr int kNewestKnownAbi = 7;

// The rights of each kind that Landlock ABI `abi` knows (none below 1).
std::uint64_t accessFsKnownTo(int abi);
std::uint64_t accessNetKnownTo(int abi);
std::uint64_t scopeKnownTo(int abi);

}  // namespace landlock

struct SandboxPolicy {
  // The one directory below which files may be written, created and
  // removed. Created with its missing parents (mode 0700) when absent.
  std::filesystem::path writableDirectory;
};

// What applySandbox() put in place, for the log and for tests.
struct SandboxReport {
  bool noNewPrivs = false;

  // The Landlock ABI the kernel reported; 0 when Landlock is unavailable.
  int landlockAbi = 0;
  bool landlockApplied = false;
  // The rights the Landlock domain handles (everything not granted by a
  // rule below is denied), and those granted.
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
  std::uint64_t everywhereAccess = 0;          // below "/"
  std::uint64_t writableDirectoryAccess = 0;   // below the writable directory

  bool seccompApplied = false;
  // The rules of the seccomp filter, one readable entry each
  // ("execve", "unshare(CLONE_NEWUSER)", ...).
  std::vector<std::string> seccompRules;

  // Sentences for the log: what could not be applied and why. Running
  // without Landlock gives a note that begins with "running unconfined".
  std::vector<std::string> notes;

  // One line for the log, e.g. "Landlock ABI 7 (fs 0xffff, net 0x1,
  // scoped 0x3), no_new_privs, seccomp filter of 32 rules".
  std::string describe() const;
};

// Stand-ins for the Landlock system calls, so that tests can play an older
// or a missing Landlock. Each takes the arguments of its system call and
// returns what it would, setting errno on failure. An empty member means
// the real system call.
struct SandboxHooks {
  std::function<long(const void* attr, std::size_t size, std::uint32_t flags)>
      landlockCreateRuleset;
  std::function<long(int rulesetFd, int ruleType, const void* ruleAttr, std::uint32_t flags)>
      landlockAddRule;
  std::function<long(int rulesetFd, std::uint32_t flags)> landlockRestrictSelf;
};

// Confines the calling process as described at the top of this file. Must
// be called while the process has one thread; fails with EINVAL otherwise.
// Failures before any restriction (the writable directory cannot be made,
// more than one thread) leave the process as it was. A failure after that
// (an unexpected Landlock or seccomp error) can leave it partly confined:
// the caller should report it and exit. A kernel without Landlock is not a
// failure. `hooks`, when given, must outlive the call.
Result<SandboxReport> applySandbox(const SandboxPolicy& policy,
                                   const SandboxHooks* hooks = nullptr);

}  // namespace scriva::platform
