// Copyright 2026 The Scriva Importer Authors.
//
// The log call of the export reader, shared by its parse and its archive
// store. Every entry reports a failure: category 0, level 3. `function` is
// the name the entry gives its reporter ("-[QXEvernoteNoteParser
// cleanupArchiveId:]"), the same whichever of the two files logs it. Any
// thread may log (QXLogging is thread-safe).
#pragma once

#include "host/logging.h"

namespace scriva::enex {

// The names under which the reader's entries report, one per function.
inline constexpr const char* kFnImportDirectory =
    "-[QXEvernoteNoteParser importDirectoryURLWithImportIdentifier:]";
inline constexpr const char* kFnUnarchiveNote =
    "-[QXEvernoteNoteParser unarchiveEvernoteNoteFromArchiveId:noteArchiveId:]";
inline constexpr const char* kFnUnarchiveResource =
    "-[QXEvernoteNoteParser unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:]";
inline constexpr const char* kFnCleanup = "-[QXEvernoteNoteParser cleanupArchiveId:]";
inline constexpr const char* kFnParse =
    "-[QXEvernoteNoteParser parseFileAtBookmarkData:shouldCountOnly:]";
inline constexpr const char* kFnParseError = "-[QXEvernoteNoteParser parser:parseErrorOccurred:]";
inline constexpr const char* kFnEndElement =
    "-[QXEvernoteNoteParser parser:didEndElement:namespaceURI:qualifiedName:]";
inline constexpr const char* kFnArchiveNote = "-[QXEvernoteNoteParser archiveEvernoteNote:]";
inline constexpr const char* kFnArchiveResource =
    "-[QXEvernoteNoteParser archiveEvernoteResource:]";
inline constexpr const char* kFnRemoveAbandoned =
    "+[QXEvernoteNoteParser removeDirectoriesOfAbandonedRuns]";
inline constexpr const char* kFnFinishArchiving = "-[QXEvernoteNoteParser finishArchiving:]";
inline constexpr const char* kFnRecover = "-[QXEvernoteNoteParser recoverFromParseError:]";

}  // namespace scriva::enex

#define SCRIVA_ENEX_LOG(object, function, format, ...)                                    \
  ::scriva::host::QXLogging::logWithObject(object, /*category=*/0, /*level=*/3, function, \
                                           __LINE__, format, {__VA_ARGS__})
