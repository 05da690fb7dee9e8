// Copyright 2026 The Scriva Importer Authors.
//
// The XML layer under hostile input, through the two readers that use it:
// counting an export (file input) and converting ENML (memory input).
//
//   count/attribute/N   an export whose one `note` start tag holds an N MB
//                       attribute value
//   count/cdata/N       an export of the same size whose N MB are one
//                       CDATA section in `content`
//   convert/...         the same two shapes as ENML, converted to HTML
//
// Both shapes cost one expat scan of the same bytes, so the time of an
// attribute over the time of the CDATA text of the same size (printed at the
// end) stays flat as N grows when large tokens parse in linear time, and
// grows with N when an unfinished token is scanned again on every block.
// Then, each in a process of its own, the peak resident memory of counting
// or converting one document: the attribute and CDATA shapes, and 10 million
// unclosed elements (30 MB) that the nesting limits must stop early.
//
//   xml_bench [--sizes=12,25,50,100] [--skip-rss] [benchmark flags]
//
// Needs about 2 x the largest size of free space in the temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content_parser.h"
#include "enex/note_parser.h"
#include "platform/bookmark.h"
#include "rate_reporter.h"

namespace {

namespace fs = std::filesystem;
using scriva::content::QXEvernoteContentParser;
using scriva::enex::QXEvernoteNoteParser;

constexpr std::size_t kMegabyte = 1000 * 1000;
constexpr std::size_t kDeepElements = 10'000'000;

enum class Shape { kAttribute, kCdata, kDeep };
enum class Reader { kCount, kConvert };

const char* shapeName(Shape shape) {
  switch (shape) {
    case Shape::kAttribute:
      return "attribute";
    case Shape::kCdata:
      return "cdata";
    case Shape::kDeep:
      return "deep";
  }
  return "?";
}

std::optional<Shape> shapeNamed(std::string_view name) {
  for (Shape shape : {Shape::kAttribute, Shape::kCdata, Shape::kDeep}) {
    if (name == shapeName(shape)) return shape;
  }
  return std::nullopt;
}

// A document of `shape` whose large token is `megabytes` MB: an export to
// count, or ENML to convert. A deep document ignores `megabytes`. Held as a
// head, a unit repeated and a tail, so that a file of it can be written
// without the whole text in memory.
struct Document {
  std::string head;
  std::string unit;
  std::size_t repeats = 0;
  std::string tail;

  std::size_t size() const { return head.size() + unit.size() * repeats + tail.size(); }
  std::string text() const {
    std::string text;
    text.reserve(size());
    text += head;
    for (std::size_t i = 0; i < repeats; ++i) text += unit;
    return text += tail;
  }
  void writeTo(const fs::path& file) const {
    std::ofstream out(file, std::ios::binary);
    out << head;
    for (std::size_t i = 0; i < repeats; ++i) out << unit;
    out << tail;
  }
};

Document documentOf(Reader reader, Shape shape, std::size_t megabytes) {
  const bool isExport = reader == Reader::kCount;
  const std::string open = isExport ? "<en-export>" : "<en-note>";
  const std::string close = isExport ? "</en-export>" : "</en-note>";
  Document document;
  document.head = "<?xml version=\"1.0\"?>\n" + open;
  document.unit = std::string(1000, 'a');
  document.repeats = megabytes * kMegabyte / document.unit.size();
  switch (shape) {
    case Shape::kAttribute:
      document.head += isExport ? "<note title=\"" : "<div title=\"";
      document.tail = (isExport ? "\"></note>" : "\"></div>") + close;
      break;
    case Shape::kCdata:
      document.head += isExport ? "<note><content><![CDATA[" : "<div><![CDATA[";
      document.tail = (isExport ? "]]></content></note>" : "]]></div>") + close;
      break;
    case Shape::kDeep:
      // Nothing is ever closed.
      document.unit = isExport ? "<x>" : "<i>";
      document.repeats = kDeepElements;
      break;
  }
  return document;
}

fs::path scratchFolder() {
  static const fs::path folder =
      fs::temp_directory_path() / ("xml-bench-" + std::to_string(::getpid()));
  return folder;
}

// The export file of `shape` and `megabytes`, written once.
fs::path exportFile(Shape shape, std::size_t megabytes) {
  fs::path file =
      scratchFolder() / (std::string(shapeName(shape)) + "-" + std::to_string(megabytes) + ".enex");
  if (!fs::exists(file)) {
    fs::create_directories(file.parent_path());
    documentOf(Reader::kCount, shape, megabytes).writeTo(file);
  }
  return file;
}

std::uint64_t countNotes(const fs::path& file) {
  QXEvernoteNoteParser parser;
  return parser.countEvernoteNotesFromBookmarkData(scriva::platform::bookmarkDataFromPath(file));
}

void BM_Count(benchmark::State& state, Shape shape, std::size_t megabytes) {
  const fs::path file = exportFile(shape, megabytes);
  for (auto _ : state) {
    if (countNotes(file) != 1) {
      state.SkipWithError("the export did not count as one note");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_Convert(benchmark::State& state, Shape shape, std::size_t megabytes) {
  const std::string enml = documentOf(Reader::kConvert, shape, megabytes).text();
  QXEvernoteContentParser converter;
  for (auto _ : state) {
    std::optional<std::string> html = converter.htmlStringFromEvernoteContentString(enml);
    if (!html.has_value() || !html->ends_with("</body></html>")) {
      state.SkipWithError("the ENML did not convert whole");
      break;
    }
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * enml.size()));
}

std::string rowName(Reader reader, Shape shape, std::size_t megabytes) {
  return std::string(reader == Reader::kCount ? "count/" : "convert/") + shapeName(shape) + "/" +
         std::to_string(megabytes);
}

// The peak resident memory of this process's image so far, in KiB: VmHWM
// belongs to the address space that exec made, where getrusage's maximum
// would also cover the parent's before the exec.
long peakKibibytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs one count of `argument` (a file) or one conversion of generated ENML
// (`argument` is the size in MB) and prints the peak memory, for the parent.
int runChild(std::string_view reader, std::string_view shapeText, const char* argument) {
  const std::optional<Shape> shape = shapeNamed(shapeText);
  if (!shape.has_value()) return 2;
  if (reader == "count") {
    countNotes(argument);
  } else {
    QXEvernoteContentParser converter;
    const std::string enml =
        documentOf(Reader::kConvert, *shape, std::strtoull(argument, nullptr, 10)).text();
    benchmark::DoNotOptimize(converter.htmlStringFromEvernoteContentString(enml));
  }
  std::printf("%ld\n", peakKibibytes());
  return 0;
}

// Peak resident memory, in MiB, of this program run as a child with `args`.
std::optional<double> childPeakMebibytes(const std::vector<std::string>& args) {
  std::string command = fs::read_symlink("/proc/self/exe").native();
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>/dev/null";  // the export reader logs the errors it meets
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  long kibibytes = -1;
  const bool isRead = std::fscanf(child, "%ld", &kibibytes) == 1;
  if (::pclose(child) != 0 || !isRead || kibibytes < 0) return std::nullopt;
  return static_cast<double>(kibibytes) / 1024.0;
}

void printTimes(const scriva::bench::RateReporter& reporter,
                const std::vector<std::size_t>& sizes) {
  std::printf("\n%-8s %8s %12s %12s %8s\n", "reader", "size", "attribute s", "cdata s", "ratio");
  for (Reader reader : {Reader::kCount, Reader::kConvert}) {
    for (std::size_t megabytes : sizes) {
      const std::optional<double> attribute =
          reporter.rateOf(rowName(reader, Shape::kAttribute, megabytes) + "/real_time");
      const std::optional<double> cdata =
          reporter.rateOf(rowName(reader, Shape::kCdata, megabytes) + "/real_time");
      if (!attribute.has_value() || !cdata.has_value()) continue;
      // Both documents have nearly the same size, so rates stand for times.
      const double bytes = static_cast<double>(megabytes * kMegabyte);
      std::printf("%-8s %5zu MB %12.3f %12.3f %8.2f\n",
                  reader == Reader::kCount ? "count" : "convert", megabytes, bytes / *attribute,
                  bytes / *cdata, *cdata / *attribute);
    }
  }
}

void printPeakMemory(const std::vector<std::size_t>& sizes) {
  std::printf("\n%-28s %12s %16s\n", "peak RSS, own process", "MiB", "target MiB");
  auto row = [](const std::string& name, const std::vector<std::string>& args, double target) {
    const std::optional<double> peak = childPeakMebibytes(args);
    if (peak.has_value()) {
      std::printf("%-28s %12.1f %16.1f\n", name.c_str(), *peak, target);
    } else {
      std::printf("%-28s %12s %16.1f\n", name.c_str(), "failed", target);
    }
  };
  for (const char* reader : {"count", "convert"}) {
    for (std::size_t megabytes : sizes) {
      // The token itself three times over, and 64 MiB for the program.
      const double target = 3.0 * static_cast<double>(megabytes * kMegabyte) / (1 << 20) + 64;
      for (Shape shape : {Shape::kAttribute, Shape::kCdata}) {
        const std::string size = std::to_string(megabytes);
        const std::string argument =
            std::strcmp(reader, "count") == 0 ? exportFile(shape, megabytes).native() : size;
        row(std::string(reader) + "/" + shapeName(shape) + "/" + size,
            {"--child", reader, shapeName(shape), argument}, target);
      }
    }
    const std::string argument =
        std::strcmp(reader, "count") == 0 ? exportFile(Shape::kDeep, 0).native() : "0";
    row(std::string(reader) + "/deep/10M elements", {"--child", reader, "deep", argument}, 256);
  }
}

std::vector<std::size_t> parseSizes(std::string_view list) {
  std::vector<std::size_t> sizes;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    sizes.push_back(std::strtoull(std::string(list.substr(0, comma)).c_str(), nullptr, 10));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return runChild(argv[2], argv[3], argv[4]);
  }
  std::vector<std::size_t> sizes = {12, 25, 50, 100};
  bool shouldMeasureMemory = true;
  // Take this program's own flags out before the library sees the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--sizes=")) {
      sizes = parseSizes(arg.substr(std::strlen("--sizes=")));
    } else if (arg == "--skip-rss") {
      shouldMeasureMemory = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  for (std::size_t megabytes : sizes) {
    for (Shape shape : {Shape::kAttribute, Shape::kCdata}) {
      benchmark::RegisterBenchmark(rowName(Reader::kCount, shape, megabytes).c_str(), BM_Count,
                                   shape, megabytes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(rowName(Reader::kConvert, shape, megabytes).c_str(), BM_Convert,
                                   shape, megabytes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  scriva::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTimes(reporter, sizes);
  if (shouldMeasureMemory) printPeakMemory(sizes);
  std::error_code ignored;
  fs::remove_all(scratchFolder(), ignored);
  benchmark::Shutdown();
  return 0;
}
