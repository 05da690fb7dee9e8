// Copyright 2026 The Scriva Importer Authors.
//
// What the archive operation lists per note. A value type; copies go
// freely between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scriva::records {

// One archived note, as the archive operation lists it: the name of its
// import directory, of its note file and of its resource files in document
// order. An item is listed only once its note file is written, so `noteId`
// is then always set; `resourceIds` is present only when at least one
// resource file was written, and never empty. A value type.
struct ImportItem {
  std::string archiveId;
  std::optional<std::string> noteId;
  std::optional<std::vector<std::string>> resourceIds;

  friend bool operator==(const ImportItem&, const ImportItem&) = default;
};

}  // namespace scriva::records
