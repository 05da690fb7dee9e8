// Copyright 2026 The Scriva Importer Authors.
//
// Throughput and memory of the export reader, each against a baseline
// measured in the same run on the same file:
//
//   enex_bench count FILE     counting vs a bare expat parse
//   enex_bench archive FILE   archiving vs bare parse + base64 + MD5
//   enex_bench rss FILE       peak resident memory of one archive run
//   enex_bench recovering FILE  the recovering archive vs the plain one
//
// Files come from bench/make_enex.py; bench/run-enex-bench makes them and
// runs them all. Each timing is the best of --repeat runs (default 3).
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "enex/note_parser.h"
#include "host/app_utilities.h"
#include "host/md5.h"
#include "platform/base64.h"
#include "platform/bookmark.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using scriva::enex::ImportItem;
using scriva::enex::QXEvernoteNoteParser;

constexpr std::size_t kBlock = 64 * 1024;

double seconds(const std::function<void()>& work, int repeat) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The processor time (user and system, all threads) `work` takes.
double processorSeconds(const std::function<void()>& work) {
  const auto total = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double start = total();
  work();
  return total() - start;
}

// Parses `file` with expat and handlers that do nothing but, optionally,
// collect the text of every `data` element.
struct BareParse {
  std::vector<std::string>* dataTexts = nullptr;
  bool inData = false;

  void run(const fs::path& file) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(parser, this);
    XML_SetElementHandler(
        parser,
        [](void* self, const XML_Char* name, const XML_Char**) {
          auto* bare = static_cast<BareParse*>(self);
          if (bare->dataTexts && std::strcmp(name, "data") == 0) {
            bare->inData = true;
            bare->dataTexts->emplace_back();
          }
        },
        [](void* self, const XML_Char*) { static_cast<BareParse*>(self)->inData = false; });
    XML_SetCharacterDataHandler(parser, [](void* self, const XML_Char* text, int length) {
      auto* bare = static_cast<BareParse*>(self);
      if (bare->inData) bare->dataTexts->back().append(text, length);
    });
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(2);
    for (;;) {
      void* buffer = XML_GetBuffer(parser, kBlock);
      ssize_t n = ::read(fd, buffer, kBlock);
      if (n < 0) std::exit(2);
      if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        std::fprintf(stderr, "bare parse failed: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
        std::exit(2);
      }
      if (n == 0) break;
    }
    ::close(fd);
    XML_ParserFree(parser);
  }
};

void useScratchDocuments() {
  fs::path documents = fs::temp_directory_path() / ("enex-bench-" + std::to_string(::getpid()));
  scriva::host::QXAppUtilities::TEST_setDocumentsDirectory(documents);
}

void removeScratchDocuments() {
  (void)scriva::platform::removeTree(scriva::host::QXAppUtilities::applicationDocumentsURL());
}

std::vector<ImportItem> archive(QXEvernoteNoteParser& parser, const fs::path& file) {
  std::optional<scriva::Error> error;
  std::vector<ImportItem> items =
      parser.archiveItemsFromBookmarkData(scriva::platform::bookmarkDataFromPath(file), &error);
  if (error) {
    std::fprintf(stderr, "archive stopped: %s\n", error->fullDescription().c_str());
    std::exit(2);
  }
  return items;
}

std::vector<ImportItem> archiveRecovering(QXEvernoteNoteParser& parser, const fs::path& file) {
  std::optional<scriva::Error> error;
  std::vector<scriva::records::RecoveryReport> reports;
  std::vector<ImportItem> items = parser.archiveItemsRecoveringFromBookmarkData(
      scriva::platform::bookmarkDataFromPath(file), &reports, &error);
  if (error || !reports.empty()) {
    std::fprintf(stderr, "the export is not well-formed\n");
    std::exit(2);
  }
  return items;
}

void report(const char* name, double megabytes, double time, double baselineTime) {
  std::printf("%-28s %9.1f MB/s   ratio to baseline %.2f\n", name, megabytes / time,
              baselineTime / time);
}

int runCount(const fs::path& file, int repeat) {
  double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
  double bare = seconds([&] { BareParse().run(file); }, repeat);
  QXEvernoteNoteParser parser;
  std::uint64_t notes = 0;
  double count = seconds(
      [&] {
        notes =
            parser.countEvernoteNotesFromBookmarkData(scriva::platform::bookmarkDataFromPath(file));
      },
      repeat);
  std::printf("%s: %.1f MB, %llu notes\n", file.c_str(), megabytes,
              static_cast<unsigned long long>(notes));
  std::printf("%-28s %9.1f MB/s\n", "bare expat parse", megabytes / bare);
  report("count", megabytes, count, bare);
  return 0;
}

int runArchive(const fs::path& file, int repeat) {
  double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
  std::vector<std::string> texts;
  BareParse collect;
  collect.dataTexts = &texts;
  collect.run(file);
  std::vector<std::vector<std::uint8_t>> decoded(texts.size());

  double bare = seconds([&] { BareParse().run(file); }, repeat);
  double base64 = seconds(
      [&] {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          decoded[i] = *scriva::platform::decodeBase64IgnoringUnknownCharacters(texts[i]);
        }
      },
      repeat);
  std::string sink;
  double md5 = seconds(
      [&] {
        for (const auto& bytes : decoded) sink = scriva::host::md5(bytes);
      },
      repeat);
  texts.clear();
  decoded.clear();

  useScratchDocuments();
  QXEvernoteNoteParser parser;
  std::size_t notes = 0;
  // The archive as it runs, on two threads, and with the parse doing all
  // of it, in turn, each first every other time.
  double archiving = 1e300;
  double oneThread = 1e300;
  for (int i = 0; i < 2 * repeat; ++i) {
    const bool isTwoThreads = (i % 2 == 0) == (i / 2 % 2 == 0);
    parser.TEST_setSecondStage(isTwoThreads);
    double& best = isTwoThreads ? archiving : oneThread;
    best = std::min(best, seconds([&] { notes = archive(parser, file).size(); }, 1));
    removeScratchDocuments();
  }
  double baseline = bare + base64 + md5;
  std::printf("%s: %.1f MB, %zu notes archived\n", file.c_str(), megabytes, notes);
  std::printf("%-28s %9.1f MB/s\n", "bare expat parse", megabytes / bare);
  std::printf("%-28s %9.1f MB/s\n", "base64 decode (data text)", megabytes / base64);
  std::printf("%-28s %9.1f MB/s\n", "md5 (decoded bytes)", megabytes / md5);
  std::printf("%-28s %9.1f MB/s\n", "sum of the three", megabytes / baseline);
  report("archive", megabytes, archiving, baseline);
  report("archive, one thread", megabytes, oneThread, baseline);
  return 0;
}

// Over a well-formed export the recovering archive does the plain one's
// work and nothing more. The two alternate, each first every other time, so
// that a machine that speeds up or slows down meanwhile weighs on both
// alike; each takes its best run.
int runRecovering(const fs::path& file, int repeat) {
  double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
  useScratchDocuments();
  QXEvernoteNoteParser parser;
  std::size_t notes = 0;
  double plain = 1e300;
  double recovering = 1e300;
  double plainCpu = 1e300;
  double recoveringCpu = 1e300;
  for (int i = 0; i < 2 * repeat; ++i) {
    // Each goes first every other time.
    const bool isPlain = (i % 2 == 0) == (i / 2 % 2 == 0);
    double wall = 0;
    const double cpu = processorSeconds([&] {
      wall = seconds(
          [&] {
            notes = isPlain ? archive(parser, file).size() : archiveRecovering(parser, file).size();
          },
          1);
    });
    double& bestWall = isPlain ? plain : recovering;
    double& bestCpu = isPlain ? plainCpu : recoveringCpu;
    bestWall = std::min(bestWall, wall);
    bestCpu = std::min(bestCpu, cpu);
    removeScratchDocuments();
  }
  std::printf("%s: %.1f MB, %zu notes archived\n", file.c_str(), megabytes, notes);
  std::printf("%-28s %9.1f MB/s\n", "archive", megabytes / plain);
  report("recovering archive", megabytes, recovering, plain);
  std::printf("%-28s %9.2f s\n", "archive, processor time", plainCpu);
  std::printf("%-28s %9.2f s   ratio to baseline %.2f\n", "recovering, processor time",
              recoveringCpu, plainCpu / recoveringCpu);
  return 0;
}

int runRss(const fs::path& file) {
  useScratchDocuments();
  QXEvernoteNoteParser parser;
  std::size_t notes = archive(parser, file).size();
  removeScratchDocuments();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %zu notes archived, peak RSS %.1f MiB\n", file.c_str(), notes,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s count|archive|rss|recovering FILE [--repeat N]\n", argv[0]);
    return 1;
  }
  int repeat = 3;
  if (argc >= 5 && std::strcmp(argv[3], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[4]));
  std::string mode = argv[1];
  fs::path file = argv[2];
  if (mode == "count") return runCount(file, repeat);
  if (mode == "archive") return runArchive(file, repeat);
  if (mode == "rss") return runRss(file);
  if (mode == "recovering") return runRecovering(file, repeat);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 1;
}
