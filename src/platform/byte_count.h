// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <cstdint>
#include <string>

namespace scriva::platform {

// A byte count for a person, in the file style with decimal units
// (1 KB = 1,000 bytes): "Zero KB", "1 byte", "999 bytes", "1 KB", "12 KB",
// "1.1 MB", "2.35 GB". KB are whole, MB carry at most one decimal, GB and
// larger at most two; trailing zeros are dropped.
std::string fileStyleByteCount(std::int64_t bytes);

}  // namespace scriva::platform
