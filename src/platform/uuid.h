// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <string>

namespace scriva::platform {

// A fresh random (version 4) UUID in its 36-character upper-case text form,
// 8-4-4-4-12 hexadecimal digits joined by hyphens. Thread-safe.
std::string newUuidString();

}  // namespace scriva::platform
