// Copyright 2026 The Scriva Importer Authors.
#include "host/logging.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

namespace scriva::host {
namespace {

// Serialises the lines written to standard error and every use of the
// capture sink.
std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::function<void(const LogEntry&)>>& captureSink() {  // guarded by logMutex()
  static std::optional<std::function<void(const LogEntry&)>> sink;
  return sink;
}

std::string levelName(int level) {
  switch (level) {
    case 0:
      return "debug";
    case 1:
      return "info";
    case 2:
      return "warning";
    case 3:
      return "error";
    case 4:
      return "fault";
    default:
      return "level " + std::to_string(level);
  }
}

// "2026-12-12T14:03:05.123Z", from the calendar arithmetic of <chrono>: no
// time zone or locale state is read.
std::string utcTimestamp() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

// Keeps an entry on one line: line breaks inside it are written as "\n".
void appendOnOneLine(std::string& line, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
}

// One write per line, retried only for what a short write left. Under
// systemd standard error is a socket to the journal: send() with
// MSG_NOSIGNAL keeps a vanished reader from killing the process.
void writeLine(const std::string& line) {
  const char* next = line.data();
  std::size_t left = line.size();
  bool isSocket = true;
  while (left > 0) {
    ssize_t n = isSocket ? ::send(STDERR_FILENO, next, left, MSG_NOSIGNAL) : -1;
    if (isSocket && n < 0 && errno == ENOTSOCK) isSocket = false;
    if (!isSocket) n = ::write(STDERR_FILENO, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;  // Retry
      return;                        // nowhere to report it
    }
    next += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string formatWithObjects(std::string_view format,
                              std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(format.size());
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
      if (arg != args.end()) {
        text += *arg++;
      } else {
        text += "(null)";
      }
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

void QXLogging::logWithObject(const void* object, int category, int level, const char* function,
                              int line, std::string_view format,
                              std::initializer_list<std::string_view> args) {
  LogEntry entry{object, category,
                 level,  function != nullptr ? function : "",
                 line,   formatWithObjects(format, args)};
  std::lock_guard<std::mutex> lock(logMutex());
  if (captureSink()) {
    (*captureSink())(entry);
    return;
  }
  std::string text = utcTimestamp() + " [" + levelName(level) + "] ";
  appendOnOneLine(text, entry.function);
  text += ':' + std::to_string(line) + ' ';
  appendOnOneLine(text, entry.message);
  text += '\n';
  writeLine(text);
}

ScopedLogCapture::ScopedLogCapture(std::function<void(const LogEntry&)> sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  assert(!captureSink() && "one ScopedLogCapture at a time");
  captureSink() = std::move(sink);
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard<std::mutex> lock(logMutex());
  captureSink().reset();
}

}  // namespace scriva::host
