// Copyright 2026 The Scriva Importer Authors.
//
// A scratch folder for one test: made fresh under the temporary directory
// and removed with all it holds when the test is done. Confined to the
// thread that made it.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace scriva::testing {

class ScratchDir {
 public:
  // Makes "<temporary directory>/<prefix>.XXXXXX" (mkdtemp: a new name,
  // mode 0700). Throws std::system_error when it cannot, which fails the test.
  explicit ScratchDir(std::string_view prefix = "scriva-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Removes the folder and all it holds, after giving back to its owner any
  // permission a test took away from it; errors are ignored.
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes `contents` to `name` in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view contents) const {
    std::filesystem::path file = path_ / std::string(name);
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Every entry below `folder`, named relative to `base`, with its contents
// ("/" for a directory): a snapshot to compare before and after an
// operation that must not touch that folder.
inline std::map<std::string, std::string> entriesBelow(const std::filesystem::path& base,
                                                       const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string contents = "/";
    if (!entry.is_directory()) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents.assign(std::istreambuf_iterator<char>(in), {});
    }
    entries[std::filesystem::relative(entry.path(), base).string()] = std::move(contents);
  }
  return entries;
}

}  // namespace scriva::testing
