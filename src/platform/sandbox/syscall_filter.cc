// Copyright 2026 The Scriva Importer Authors.
#include "platform/sandbox/syscall_filter.h"

#include <errno.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scriva::platform {
namespace {

struct FilterDeleter {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using FilterPtr = std::unique_ptr<void, FilterDeleter>;

// Denied outright with EPERM.
constexpr std::string_view kDeniedCalls[] = {
    "bind",           "listen",
    "execve",         "execveat",
    "mount",          "umount2",
    "pivot_root",     "open_tree",
    "move_mount",     "fsopen",
    "fsconfig",       "fsmount",
    "fspick",         "mount_setattr",
    "ptrace",         "process_vm_readv",
    "process_vm_writev",
    "bpf",            "perf_event_open",
    "io_uring_setup", "io_uring_enter",
    "io_uring_register",
};

// Socket families the importer uses: Unix (its inherited listener, and the
// socket pairs a library may make), IPv4 and IPv6 (outgoing connections).
// Family numbers above kHighestAllowedFamily are denied by one comparison,
// the others below it one by one. The comparisons are on the whole 64-bit
// register while the kernel reads an int, so a value with any upper bit set
// counts as above kHighestAllowedFamily and is denied: only exactly AF_UNIX,
// AF_INET and AF_INET6 pass.
constexpr int kHighestAllowedFamily = AF_INET6;
static_assert(AF_UNIX < kHighestAllowedFamily && AF_INET < kHighestAllowedFamily);

// A comparison on the first argument (libseccomp's SCMP_A0 macros make
// compound literals, which C++ lacks).
scmp_arg_cmp firstArgument(scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  scmp_arg_cmp comparison{};
  comparison.arg = 0;
  comparison.op = op;
  comparison.datum_a = a;
  comparison.datum_b = b;
  return comparison;
}

Error seccompError(int rc, const std::string& what) { return Error::posix(-rc, "seccomp=" + what); }

class FilterBuilder {
 public:
  explicit FilterBuilder(scmp_filter_ctx filter) : filter_(filter) {}

  // Adds one rule denying `call` with `errnum` when all `comparisons` hold.
  Status deny(std::string_view call, int errnum, const std::string& label,
              std::initializer_list<scmp_arg_cmp> comparisons = {}) {
    const std::string name(call);
    const int number = seccomp_syscall_resolve_name(name.c_str());
    if (number == __NR_SCMP_ERROR) {
      return seccompError(-EINVAL, "unknown system call " + name);
    }
    const int rc = seccomp_rule_add_array(filter_, SCMP_ACT_ERRNO(errnum), number,
                                          static_cast<unsigned>(comparisons.size()),
                                          comparisons.begin());
    if (rc < 0) return seccompError(rc, "rule " + label);
    rules_.push_back(label);
    return Status::OK();
  }

  std::vector<std::string> takeRules() { return std::move(rules_); }

 private:
  scmp_filter_ctx filter_;
  std::vector<std::string> rules_;
};

Status addRules(FilterBuilder& builder) {
  for (std::string_view call : kDeniedCalls) {
    if (Status s = builder.deny(call, EPERM, std::string(call)); !s.ok()) return s;
  }

  // The flags are the first argument of both (clone's on x86-64 and
  // arm64); the mask looks at the CLONE_NEWUSER bit alone.
  Status s = builder.deny("unshare", EPERM, "unshare(CLONE_NEWUSER)",
                          {firstArgument(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)});
  if (!s.ok()) return s;
  s = builder.deny("clone", EPERM, "clone(CLONE_NEWUSER)",
                   {firstArgument(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)});
  if (!s.ok()) return s;
  s = builder.deny("clone3", ENOSYS, "clone3 (ENOSYS)");
  if (!s.ok()) return s;

  for (std::string_view call : {std::string_view("socket"), std::string_view("socketpair")}) {
    const std::string name(call);
    for (int family = 0; family < kHighestAllowedFamily; ++family) {
      if (family == AF_UNIX || family == AF_INET) continue;
      s = builder.deny(call, EPERM, name + "(family " + std::to_string(family) + ")",
                       {firstArgument(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))});
      if (!s.ok()) return s;
    }
    s = builder.deny(call, EPERM,
                     name + "(family > " + std::to_string(kHighestAllowedFamily) + ")",
                     {firstArgument(SCMP_CMP_GT, static_cast<scmp_datum_t>(kHighestAllowedFamily))});
    if (!s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace

Result<std::vector<std::string>> installSyscallFilter() {
  FilterPtr filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return seccompError(-ENOMEM, "seccomp_init");

  // no_new_privs is set by seccomp_load (the default of SCMP_FLTATR_CTL_NNP).
  int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc < 0) return seccompError(rc, "bad-architecture action");
  rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1);
  if (rc < 0) return seccompError(rc, "thread synchronisation");

  FilterBuilder builder(filter.get());
  if (Status s = addRules(builder); !s.ok()) return s.error();

  rc = seccomp_load(filter.get());
  if (rc < 0) return seccompError(rc, "seccomp_load");
  return builder.takeRules();
}

}  // namespace scriva::platform
