// Copyright 2026 The Scriva Importer Authors.
//
// The host framework's log call. Each entry is one line on standard error
// (systemd's journal collects it):
//   2026-12-12T14:03:05.123Z [error] -[QXEvernoteNoteParser cleanupArchiveId:]:412 Error cleaning up archive: ...
// the UTC time in milliseconds, the level's name (0 debug, 1 info,
// 2 warning, 3 error, 4 fault, else "level N"), the function, the line and
// the message; line breaks inside an entry are written as "\n". Category
// and object are not written. Thread-safe: lines of concurrent callers never
// interleave, each being one write.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace scriva::host {

// What one log call carried, after "%@" substitution.
struct LogEntry {
  const void* object = nullptr;
  int category = 0;
  int level = 0;
  std::string function;
  int line = 0;
  std::string message;
};

// Replaces each "%@" of `format` by the next argument, in order. Missing
// arguments become "(null)"; surplus ones are ignored.
std::string formatWithObjects(std::string_view format,
                              std::initializer_list<std::string_view> args);

class QXLogging {
 public:
  // Logs one entry. `function` is the reporting function's name, e.g.
  // "-[QXEvernoteNoteParser cleanupArchiveId:]".
  static void logWithObject(const void* object, int category, int level, const char* function,
                            int line, std::string_view format,
                            std::initializer_list<std::string_view> args = {});
};

// While alive, every entry is handed to `sink` (from whatever thread logs,
// one call at a time, under the log's lock: the sink must not log) instead
// of standard error. For tests; one at a time per process.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(std::function<void(const LogEntry&)> sink);
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  ~ScopedLogCapture();
};

}  // namespace scriva::host
