// Copyright 2026 The Scriva Importer Authors.
#include "host/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace scriva::host {
namespace {

TEST(FormatWithObjects, SubstitutesArgumentsInOrder) {
  struct Case {
    const char* name;
    std::string_view format;
    std::initializer_list<std::string_view> args;
    std::string_view text;
  };
  const Case kCases[] = {
      {"no placeholder", "Couldn't decode data.", {}, "Couldn't decode data."},
      {"one", "Error removing note: %@", {"gone"}, "Error removing note: gone"},
      {"two in order", "Attachment size (%@) is greater then our max (%@)", {"2 MB", "1 MB"},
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

// Runs `body` with standard error sent to a temporary file; returns what
// was written there.
template <typename Body>
std::string captureStandardError(Body body) {
  char path[] = "/tmp/scriva-stderr-XXXXXX";
  const int file = ::mkstemp(path);
  EXPECT_GE(file, 0);
  ::unlink(path);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ::lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(file);
  return text;
}

TEST(QXLogging, WritesOneLinePerEntryToStandardError) {
  const auto before = std::chrono::system_clock::now();
  const std::string text = captureStandardError([] {
    QXLogging::logWithObject(nullptr, 0, 3, "-[QXEvernoteNoteParser cleanupArchiveId:]", 412,
                             "Error cleaning up archive: %@", {"two\nlines"});
  });
  const std::regex kLine(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z \[error\] )"
      R"(-\[QXEvernoteNoteParser cleanupArchiveId:\]:412 Error cleaning up archive: two\\nlines\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, kLine)) << text;

  // The timestamp is now, in UTC.
  std::tm fields = {};
  fields.tm_year = std::stoi(match[1]) - 1900;
  fields.tm_mon = std::stoi(match[2]) - 1;
  fields.tm_mday = std::stoi(match[3]);
  fields.tm_hour = std::stoi(match[4]);
  fields.tm_min = std::stoi(match[5]);
  fields.tm_sec = std::stoi(match[6]);
  const auto logged = std::chrono::system_clock::from_time_t(::timegm(&fields)) +
                      std::chrono::milliseconds(std::stoi(match[7]));
  EXPECT_LE(std::chrono::abs(logged - before), std::chrono::seconds(5));
}

TEST(QXLogging, ConcurrentLinesNeverInterleave) {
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
  const std::regex kLine(R"(\S+ \[error\] f:(\d) ([a-d])\2{299} \d+)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1]));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace scriva::host
