// Copyright 2026 The Scriva Importer Authors.
#include "platform/sandbox/sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sandbox/syscall_filter.h"
#include "platform/unique_fd.h"

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

namespace scriva::platform {

namespace landlock {

std::uint64_t accessFsKnownTo(int abi) {
  if (abi < 1) return 0;
  std::uint64_t rights = (kAccessFsMakeSym << 1) - 1;  // execute .. make_sym
  if (abi >= 2) rights |= kAccessFsRefer;
  if (abi >= 3) rights |= kAccessFsTruncate;
  if (abi >= 5) rights |= kAccessFsIoctlDev;
  return rights;
}

std::uint64_t accessNetKnownTo(int abi) {
  return abi >= 4 ? kAccessNetBindTcp | kAccessNetConnectTcp : 0;
}

std::uint64_t scopeKnownTo(int abi) {
  return abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0;
}

}  // namespace landlock

namespace {

using namespace landlock;  // NOLINT: the rights read better unqualified here

// What may be done below "/": read files and list directories. Not execute.
constexpr std::uint64_t kEverywhereAccess = kAccessFsReadFile | kAccessFsReadDir;

// What may be done below the writable directory: what the archive store
// does (make directories and regular files, write, truncate, remove them)
// and renames inside the tree. No execution, no symbolic links, sockets,
// pipes or device nodes, no device ioctls.
constexpr std::uint64_t kWritableDirectoryAccess =
    kAccessFsReadFile | kAccessFsReadDir | kAccessFsWriteFile | kAccessFsTruncate |
    kAccessFsMakeReg | kAccessFsMakeDir | kAccessFsRemoveFile | kAccessFsRemoveDir |
    kAccessFsRefer;

// The kernel's landlock_ruleset_attr as of ABI 6. Older kernels take a
// prefix of it: the size passed says how much.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};

std::size_t rulesetAttrSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handledAccessNet);
}

Error callError(int errnum, std::string_view call, std::string_view detail = {}) {
  std::string details = "call=" + std::string(call);
  if (!detail.empty()) details += ", NSFilePath=" + std::string(detail);
  return Error::posix(errnum, std::move(details));
}

// The three Landlock calls, through the hooks when a test gives them.
class LandlockCalls {
 public:
  explicit LandlockCalls(const SandboxHooks* hooks) : hooks_(hooks) {}

  long createRuleset(const void* attr, std::size_t size, std::uint32_t flags) const {
    if (hooks_ && hooks_->landlockCreateRuleset) {
      return hooks_->landlockCreateRuleset(attr, size, flags);
    }
    return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
  }
  long addRule(int rulesetFd, int ruleType, const void* attr, std::uint32_t flags) const {
    if (hooks_ && hooks_->landlockAddRule) {
      return hooks_->landlockAddRule(rulesetFd, ruleType, attr, flags);
    }
    return ::syscall(SYS_landlock_add_rule, rulesetFd, ruleType, attr, flags);
  }
  long restrictSelf(int rulesetFd, std::uint32_t flags) const {
    if (hooks_ && hooks_->landlockRestrictSelf) {
      return hooks_->landlockRestrictSelf(rulesetFd, flags);
    }
    return ::syscall(SYS_landlock_restrict_self, rulesetFd, flags);
  }

 private:
  const SandboxHooks* hooks_;
};

// ENOSYS: a kernel built without Landlock. EOPNOTSUPP: built in but not
// switched on (the "lsm=" boot parameter).
bool meansLandlockUnavailable(int errnum) { return errnum == ENOSYS || errnum == EOPNOTSUPP; }

std::string unconfinedNote(int errnum) {
  return "running unconfined: Landlock is not available on this kernel (" +
         std::string(std::strerror(errnum)) +
         "); files and network are not confined, the system-call filter still applies";
}

Status addPathRule(const LandlockCalls& calls, int rulesetFd, const std::filesystem::path& path,
                   std::uint64_t access) {
  UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return callError(errno, "open", path.native());
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = dir.get();
  if (calls.addRule(rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    return callError(errno, "landlock_add_rule", path.native());
  }
  return Status::OK();
}

// Applies the Landlock half to `report`. Returns OK with
// report.landlockApplied false when the kernel has no Landlock.
Status applyLandlock(const std::filesystem::path& writableDirectory, const SandboxHooks* hooks,
                     SandboxReport& report) {
  const LandlockCalls calls(hooks);
  const long version = calls.createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (version < 0) {
    const int errnum = errno;
    if (meansLandlockUnavailable(errnum)) {
      report.notes.push_back(unconfinedNote(errnum));
      return Status::OK();
    }
    return callError(errnum, "landlock_create_ruleset");
  }
  report.landlockAbi = static_cast<int>(version);
  const int abi = std::min(report.landlockAbi, kNewestKnownAbi);

  // Binding TCP is handled and never granted. Connecting is left unhandled,
  // hence allowed: a rule would be needed for each port.
  RulesetAttr attr{};
  attr.handledAccessFs = accessFsKnownTo(abi);
  attr.handledAccessNet = accessNetKnownTo(abi) & kAccessNetBindTcp;
  attr.scoped = scopeKnownTo(abi);

  const long created = calls.createRuleset(&attr, rulesetAttrSize(abi), 0);
  if (created < 0) {
    const int errnum = errno;
    if (meansLandlockUnavailable(errnum)) {
      report.notes.push_back(unconfinedNote(errnum));
      return Status::OK();
    }
    return callError(errnum, "landlock_create_ruleset");
  }
  const UniqueFd ruleset(static_cast<int>(created));

  const std::uint64_t everywhere = kEverywhereAccess & attr.handledAccessFs;
  const std::uint64_t writable = kWritableDirectoryAccess & attr.handledAccessFs;
  if (Status s = addPathRule(calls, ruleset.get(), "/", everywhere); !s.ok()) return s;
  if (Status s = addPathRule(calls, ruleset.get(), writableDirectory, writable); !s.ok()) return s;

  if (calls.restrictSelf(ruleset.get(), 0) != 0) {
    return callError(errno, "landlock_restrict_self");
  }
  report.landlockApplied = true;
  report.handledAccessFs = attr.handledAccessFs;
  report.handledAccessNet = attr.handledAccessNet;
  report.scoped = attr.scoped;
  report.everywhereAccess = everywhere;
  report.writableDirectoryAccess = writable;
  if (report.landlockAbi > kNewestKnownAbi) {
    report.notes.push_back("Landlock ABI " + std::to_string(report.landlockAbi) +
                           " used at the level of ABI " + std::to_string(kNewestKnownAbi));
  }
  return Status::OK();
}

// The number of threads of this process, from /proc/self/task; 0 when it
// cannot be read.
int countThreads() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Creates `dir` and its missing parents, mode 0700.
Status makeDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& component : dir) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int errnum = errno;
    // An existing directory may answer EACCES or EROFS rather than EEXIST.
    struct stat status {};
    if (::stat(partial.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    return callError(errnum == EEXIST ? ENOTDIR : errnum, "mkdir", partial.native());
  }
  return Status::OK();
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string SandboxReport::describe() const {
  std::string text;
  if (landlockApplied) {
    text = "Landlock ABI " + std::to_string(landlockAbi) + " (fs " + hex(handledAccessFs) +
           ", net " + hex(handledAccessNet) + ", scoped " + hex(scoped) + ")";
  } else {
    text = "no Landlock";
  }
  if (noNewPrivs) text += ", no_new_privs";
  if (seccompApplied) {
    text += ", seccomp filter of " + std::to_string(seccompRules.size()) + " rules";
  } else {
    text += ", no seccomp filter";
  }
  return text;
}

Result<SandboxReport> applySandbox(const SandboxPolicy& policy, const SandboxHooks* hooks) {
  if (policy.writableDirectory.empty() || !policy.writableDirectory.is_absolute()) {
    Error error = Error::fromErrno(EINVAL, policy.writableDirectory.native());
    error.localizedDescription = "The writable directory must be an absolute path";
    return error;
  }
  if (const int threads = countThreads(); threads > 1) {
    Error error = Error::fromErrno(EINVAL);
    error.localizedDescription = "Confinement must be applied before any thread starts";
    error.details = "threads=" + std::to_string(threads);
    return error;
  }
  if (Status s = makeDirectories(policy.writableDirectory); !s.ok()) return s.error();

  SandboxReport report;
  // Landlock needs it for an unprivileged process, and no program this
  // process could ever start should gain privileges either.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return callError(errno, "prctl(PR_SET_NO_NEW_PRIVS)");
  }
  report.noNewPrivs = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;

  if (Status s = applyLandlock(policy.writableDirectory, hooks, report); !s.ok()) {
    return s.error();
  }

  Result<std::vector<std::string>> rules = installSyscallFilter();
  if (!rules.ok()) return rules.error();
  report.seccompApplied = true;
  report.seccompRules = std::move(rules).value();
  return report;
}

}  // namespace scriva::platform
