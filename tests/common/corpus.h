// Copyright 2026 The Scriva Importer Authors.
//
// The shared corpus of real-world exports that some tests read: the folder
// SCRIVA_CORPUS_DIR names (../shared/corpus beside the source tree). A
// machine without it skips those tests; continuous integration (CI=true,
// as scripts/test reads it) fails them instead, so that tests that did not
// run cannot pass unseen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace scriva::testing {

inline std::filesystem::path corpusDir() { return SCRIVA_CORPUS_DIR; }

// True when the environment says this is a CI run (CI=true).
inline bool isContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Every export (.enex) below `corpus`, in path order.
inline std::vector<std::filesystem::path> corpusExports(const std::filesystem::path& corpus) {
  std::vector<std::filesystem::path> exports;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() == ".enex") exports.push_back(entry.path());
  }
  std::sort(exports.begin(), exports.end());
  return exports;
}

}  // namespace scriva::testing

// Declares `name`, the corpus folder, or leaves the test when there is none:
// failed under CI=true, skipped elsewhere. Use at the top of a test body.
#define SCRIVA_CORPUS_OR_SKIP(name)                                    \
  const std::filesystem::path name = ::scriva::testing::corpusDir();   \
  if (!std::filesystem::is_directory(name)) {                          \
    if (::scriva::testing::isContinuousIntegration()) {                \
      FAIL() << "no corpus at " << name << ", which CI=true requires"; \
    }                                                                  \
    GTEST_SKIP() << "no corpus at " << name;                           \
  }                                                                    \
  static_assert(true, "needs a semicolon")
