// Copyright 2026 The Scriva Importer Authors.
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace scriva::platform {

std::string newUuidString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];  // 36 characters and the NUL
  uuid_unparse_upper(uuid, text);
  return std::string(text, 36);
}

}  // namespace scriva::platform
