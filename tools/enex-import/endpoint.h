// Copyright 2026 The Scriva Importer Authors.
//
// The command-line client's fallback endpoint. Any thread may call it: it
// keeps no state, and clients that race to make the folder each check the
// one that is there.
#pragma once

#include <filesystem>

#include "platform/status.h"

namespace scriva::cli {

// The endpoint to use when neither SCRIVA_IMPORTER_SOCKET nor
// XDG_RUNTIME_DIR names one (a login without a session manager, a
// container): `base`/scriva-importer-<uid>/importer.sock. The folder is made
// with mode 0700 when missing, and refused unless it is a real directory of
// this user that nobody else may enter, since whoever controls it controls
// which service answers.
Result<std::filesystem::path> privateEndpoint(
    const std::filesystem::path& base = std::filesystem::temp_directory_path());

}  // namespace scriva::cli
