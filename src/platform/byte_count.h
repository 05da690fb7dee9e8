// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <cstdint>
#include <string>

namespace scriva::platform {

// A byte count for a person, in the file style with decimal units
// (1 KB = 1,000 bytes): "Zero KB", "1 byte", "999 bytes", "1 KB", "12 KB",
// "1.1 MB", "2.35 GB". KB are whole, MB carry at most one decimal, GB and
// larger (TB, PB, EB) at most two; trailing zeros are dropped. The unit is
// the largest whose size the count reaches (so 999,999 bytes are
// "1,000 KB"); the number is rounded half to even (1,500 bytes are "2 KB",
// 2,500 bytes "2 KB") and its whole part grouped by commas. Negative counts
// get a leading '-'. Thread-safe.
std::string fileStyleByteCount(std::int64_t bytes);

}  // namespace scriva::platform
