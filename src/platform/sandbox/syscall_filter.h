// Copyright 2026 The Scriva Importer Authors.
//
// The importer's seccomp filter: a deny list over an allow-by-default
// filter, built with libseccomp. Each denied call fails with EPERM (clone3
// with ENOSYS, see below) rather than killing the process, so that a denial
// shows up as an ordinary error where it happens. The filter denies:
//
// - bind and listen: the service only accepts on the listening socket it
//   inherits already bound and listening;
// - execve and execveat: it runs no programs;
// - unshare and clone with CLONE_NEWUSER (no new user namespace, and with
//   it no private mount or network namespace for an unprivileged process);
//   clone3, whose flags lie in memory a filter cannot read, fails with
//   ENOSYS so that the C library falls back to clone;
// - mount, umount2, pivot_root and the new mount API;
// - ptrace, process_vm_readv and process_vm_writev;
// - bpf, perf_event_open and io_uring (its operations bypass this filter);
// - socket and socketpair for any family but AF_UNIX, AF_INET and AF_INET6.
//
// A system call made through another architecture's ABI (32-bit x86 on
// x86-64) kills the process: such a call never comes from this program.
//
// applySandbox() calls it while the process still has one thread (see
// sandbox.h); TSYNC covers any thread there is all the same.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace scriva::platform {

// Loads the filter into the calling thread, and into every other thread of
// the process (SECCOMP_FILTER_FLAG_TSYNC). Sets PR_SET_NO_NEW_PRIVS. Returns
// one readable entry per rule, e.g. "unshare(CLONE_NEWUSER)".
Result<std::vector<std::string>> installSyscallFilter();

}  // namespace scriva::platform
