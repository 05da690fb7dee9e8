// Copyright 2026 The Scriva Importer Authors.
//
// Attachments for the tests of the pages and the note body.
#pragma once

#include <string>
#include <utility>

#include "enex-import/html_page.h"

namespace scriva::cli {

// A saved 10-byte PNG attachment named `name` in "Note files", with MD5 `hash`.
inline PageAttachment image(std::string name, std::string hash) {
  return {.displayName = name,
          .url = "Note%20files/" + name,
          .mime = "image/png",
          .md5Hash = std::move(hash),
          .size = 10};
}

}  // namespace scriva::cli
