// Copyright 2026 The Scriva Importer Authors.
//
// The log call of the export reader, shared by its parse and its archive
// store. Every entry reports a failure: category 0, level 3. `function` is
// the name the entry gives its reporter ("-[QXEvernoteNoteParser
// cleanupArchiveId:]"), the same whichever of the two files logs it. Any
// thread may log (QXLogging is thread-safe).
#pragma once

#include "host/logging.h"

#define SCRIVA_ENEX_LOG(object, function, format, ...)                                    \
  ::scriva::host::QXLogging::logWithObject(object, /*category=*/0, /*level=*/3, function, \
                                           __LINE__, format, {__VA_ARGS__})
