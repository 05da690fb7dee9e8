// Copyright 2026 The Scriva Importer Authors.
//
// The fixture of the end-to-end tests: a temporary folder with the
// service's endpoint and documents folder, a service of the fixture's own
// listening there for the whole test (started the way socket activation
// starts it, and stopped at the end), a runner for enex-import, and the
// checks every converted folder must pass.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/scratch_dir.h"
#include "tools/process_testutil.h"

namespace scriva::testing {

class EnexImportFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs build/bin/enex-import with `args`, the service's endpoint and
  // documents folder pointing into the fixture's folder; `environment`
  // changes more variables.
  ProcessResult run(const std::vector<std::string>& args, std::string_view input = {},
                    const std::map<std::string, std::string>& environment = {}) const;

  const std::filesystem::path& scratch() const { return root_; }
  std::filesystem::path socketPath() const { return root_ / "run" / "importer.sock"; }
  std::filesystem::path importFolder() const { return root_ / "documents" / "Import"; }
  // The import directories the service has left.
  std::vector<std::string> importDirectories() const;

  static std::filesystem::path samplePath();
  static std::string readFile(const std::filesystem::path& path);

  // Checks a folder `convert` wrote from `enex`: no page holds a script,
  // every link and image of every page, tag page (tags/) and of the index
  // resolves to a file inside the folder, the index lists every page and
  // tag page, every saved attachment is shown or linked by its page and
  // holds the bytes of one of the export's attachments (all of them, when
  // `isEveryResourceSaved`).
  static void checkConvertedFolder(const std::filesystem::path& out,
                                   const std::filesystem::path& enex, bool isEveryResourceSaved);

 private:
  ScratchDir scratch_{"enex_import_e2e"};
  std::filesystem::path root_;
  int servicePid_ = -1;
};

// A link's path with its %XX escapes decoded.
std::string percentDecode(std::string_view text);

}  // namespace scriva::testing
