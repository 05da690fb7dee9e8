// Copyright 2026 The Scriva Importer Authors.
#include "host/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace scriva::host {
namespace {

TEST(FormatWithObjects, SubstitutesArgumentsInOrder) {
  struct Case {
    const char* name;
    std::string_view format;
    std::initializer_list<std::string_view> args;
    std::string_view text;
  };
  // Each %@ takes the next argument, a missing one prints as (null), surplus ones are dropped, and
  // substituted text is not scanned again. A percent sign is never an escape: in "%%@" the first %
  // stays and the %@ after it is replaced, giving "%x".
  const Case kCases[] = {
      {"no placeholder", "Couldn't decode data.", {}, "Couldn't decode data."},
      {"one", "Error removing note: %@", {"gone"}, "Error removing note: gone"},
      {"two in order",
       "Attachment size (%@) is greater then our max (%@)",
       {"2 MB", "1 MB"},
       "Attachment size (2 MB) is greater then our max (1 MB)"},
      {"missing argument", "a %@ b %@", {"x"}, "a x b (null)"},
      {"surplus argument", "a %@", {"x", "y"}, "a x"},
      {"argument holding a placeholder is not expanded", "%@ %@", {"%@", "y"}, "%@ y"},
      {"other percent signs kept", "100% %d %%@ %", {"x"}, "100% %d %x %"},
      {"adjacent", "%@%@", {"a", "b"}, "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatWithObjects(c.format, c.args), c.text);
  }
}

TEST(QXLogging, CaptureReceivesEveryField) {
  std::vector<LogEntry> entries;
  const int reporter = 0;
  {
    // The capture lives only inside the braces, so it has ended before the entries are checked and
    // nothing writes to the vector any more.
    ScopedLogCapture capture([&](const LogEntry& entry) { entries.push_back(entry); });
    QXLogging::logWithObject(&reporter, 0, 3, "-[QXEvernoteNoteParser cleanupArchiveId:]", 412,
                             "Error cleaning up archive: %@", {"Permission denied"});
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].object, &reporter);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].level, 3);
  EXPECT_EQ(entries[0].function, "-[QXEvernoteNoteParser cleanupArchiveId:]");
  EXPECT_EQ(entries[0].line, 412);
  EXPECT_EQ(entries[0].message, "Error cleaning up archive: Permission denied");
}

// The "2026-12-12T14:03:05.123Z" at the start of `line`, as an instant; or
// nullopt when it is not there.
std::optional<std::chrono::system_clock::time_point> leadingTimestamp(std::string_view line) {
  // Each d must be a digit and every other character must match exactly. The shape is 24
  // characters long, which is why the tests below read the rest of a line from offset 24.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (line.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return std::nullopt;
  }
  // std::stoi cannot throw here because the loop above has already checked that every position
  // read is a digit.
  auto number = [&](std::size_t at, std::size_t count) {
    return std::stoi(std::string(line.substr(at, count)));
  };
  std::tm fields = {};
  // std::tm counts years from 1900 and months from 0, so 1900 is taken off the four digits at
  // offset 0 and 1 off the two at offset 5.
  fields.tm_year = number(0, 4) - 1900;
  fields.tm_mon = number(5, 2) - 1;
  fields.tm_mday = number(8, 2);
  fields.tm_hour = number(11, 2);
  fields.tm_min = number(14, 2);
  fields.tm_sec = number(17, 2);
  // timegm reads the fields as UTC, matching the trailing Z, whereas mktime would apply the local
  // time zone. The three digits after the dot are added as milliseconds.
  return std::chrono::system_clock::from_time_t(::timegm(&fields)) +
         std::chrono::milliseconds(number(20, 3));
}

// Runs `body` with standard error sent to a temporary file; returns what
// was written there.
template <typename Body>
std::string captureStandardError(Body body) {
  // mkstemp replaces the six X characters in place. Unlinking the file at once leaves it reachable
  // only through the open descriptor, so it vanishes when closed.
  char path[] = "/tmp/scriva-stderr-XXXXXX";
  const int file = ::mkstemp(path);
  EXPECT_GE(file, 0);
  ::unlink(path);
  // The original standard error is duplicated before dup2 replaces descriptor 2. This lets it be
  // put back after body runs and before the captured text is read.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Writes left the file offset at the end, so it is rewound to 0 before everything is read back
  // in 4096-byte chunks.
  std::string text;
  char buffer[4096];
  ::lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(file);
  return text;
}

TEST(QXLogging, WritesOneLinePerEntryToStandardError) {
  // The time is taken before logging, and the logged stamp may differ from it by up to five
  // seconds either way. This tolerates clock rounding without depending on when the test runs.
  const auto before = std::chrono::system_clock::now();
  const std::string text = captureStandardError([] {
    QXLogging::logWithObject(nullptr, 0, 3, "-[QXEvernoteNoteParser cleanupArchiveId:]", 412,
                             "Error cleaning up archive: %@", {"two\nlines"});
  });
  const auto logged = leadingTimestamp(text);
  ASSERT_TRUE(logged.has_value()) << text;
  EXPECT_LE(std::chrono::abs(*logged - before), std::chrono::seconds(5)) << text;
  // Level 3 prints as [error], and the function and line are joined by a colon. The newline inside
  // the argument comes out as a backslash and n, so the entry stays on one line.
  EXPECT_EQ(text.substr(24),
            " [error] -[QXEvernoteNoteParser cleanupArchiveId:]:412 "
            "Error cleaning up archive: two\\nlines\n");
}

TEST(QXLogging, ConcurrentLinesNeverInterleave) {
  // Four threads each log 200 lines of 300 copies of their own letter, a to d. Each passes its
  // index as the line number so the parse below can tell which letter to expect.
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string text = captureStandardError([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string filler(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          QXLogging::logWithObject(nullptr, 0, 3, "f", t, "%@ %@", {filler, std::to_string(i)});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // "<time> [error] f:<t> <300 times letter t> <i>"
    ASSERT_TRUE(leadingTimestamp(line).has_value()) << line;
    const std::string_view rest = std::string_view(line).substr(24);
    ASSERT_TRUE(rest.starts_with(" [error] f:")) << line;
    // " [error] f:" is 11 characters, so offset 11 holds the one-digit thread index. Offsets 12 to
    // 313 hold a space, the 300 letters and a space, and from 314 on only the digits of i remain.
    // Any mixing of two lines breaks one of these checks or the count.
    const int t = rest[11] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(rest.substr(12, 302), " " + std::string(300, static_cast<char>('a' + t)) + " ")
        << line;
    EXPECT_EQ(rest.substr(314).find_first_not_of("0123456789"), std::string_view::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace scriva::host
