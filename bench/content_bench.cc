// Copyright 2026 The Scriva Importer Authors.
//
// The ENML converter against a bare expat parse of the same bytes (no-op
// handlers, nothing built), at several sizes of generated ENML. At the end it
// prints, per size, the converter's throughput as a fraction of the bare
// parse's, measured in the same run. On a busy machine, run
//   content_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// and the ratios come from the medians.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "content/content_parser.h"
#include "enml_gen.h"

namespace {

const std::string& enmlOfSize(std::size_t bytes) {
  static std::map<std::size_t, std::string> cache;
  auto [it, inserted] = cache.try_emplace(bytes);
  if (inserted) it->second = scriva::bench::EnmlGenerator(42).generate(bytes);
  return it->second;
}

void BM_HtmlStringFromEvernoteContentString(benchmark::State& state) {
  const std::string& enml = enmlOfSize(static_cast<std::size_t>(state.range(0)));
  scriva::content::QXEvernoteContentParser converter;
  std::size_t outputBytes = 0;
  for (auto _ : state) {
    std::optional<std::string> html = converter.htmlStringFromEvernoteContentString(enml);
    if (!html.has_value() || !html->ends_with("</body></html>")) {
      state.SkipWithError("the generated ENML did not convert whole");
      break;
    }
    outputBytes = html->size();
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * enml.size()));
  state.counters["output_bytes"] = static_cast<double>(outputBytes);
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noCharacters(void*, const XML_Char*, int) {}

void BM_BareExpatParse(benchmark::State& state) {
  const std::string& enml = enmlOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, noStart, noEnd);
    XML_SetCharacterDataHandler(parser, noCharacters);
    const XML_Status status =
        XML_Parse(parser, enml.data(), static_cast<int>(enml.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("the generated ENML is not well-formed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * enml.size()));
}

constexpr std::int64_t kSizes[] = {16 << 10, 256 << 10, 1 << 20};

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : kSizes) benchmark->Arg(size);
}

BENCHMARK(BM_HtmlStringFromEvernoteContentString)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareExpatParse)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Prints what the console reporter prints, and keeps the throughput of each
// run for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median of each benchmark; else its one run.
      const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !isMedian) continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (isMedian) {
        medians_[name] = rate->second;
      } else {
        lastRuns_[name] = rate->second;
      }
    }
  }

  void printRatios() const {
    for (std::int64_t size : kSizes) {
      const std::optional<double> converter =
          bytesPerSecondOf(nameOf("BM_HtmlStringFromEvernoteContentString", size));
      const std::optional<double> bare = bytesPerSecondOf(nameOf("BM_BareExpatParse", size));
      if (!converter.has_value() || !bare.has_value()) continue;
      std::printf("%8lld bytes: converter %6.1f MB/s, bare expat %6.1f MB/s, ratio %.2f%s\n",
                  static_cast<long long>(size), *converter / 1e6, *bare / 1e6, *converter / *bare,
                  medians_.empty() ? "" : " (medians)");
    }
  }

 private:
  static std::string nameOf(std::string_view benchmark, std::int64_t size) {
    std::string name(benchmark);
    name += '/';
    name += std::to_string(size);
    return name;
  }

  std::optional<double> bytesPerSecondOf(const std::string& name) const {
    const auto& runs = medians_.empty() ? lastRuns_ : medians_;
    auto found = runs.find(name);
    if (found == runs.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::string, double> lastRuns_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
