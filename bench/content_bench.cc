// Copyright 2026 The Scriva Importer Authors.
//
// The ENML converter against a bare expat parse of the same bytes (no-op
// handlers, nothing built), at several sizes of generated ENML. At the end it
// prints, per size, the converter's throughput as a fraction of the bare
// parse's, measured in the same run. On a busy machine, run
//   content_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// and the ratios come from the medians.
#include <benchmark/benchmark.h>

#include "rate_reporter.h"
#include <expat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "content/content_parser.h"
#include "enml_gen.h"
#include "records/note_html.h"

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
    if (!html.has_value() || !html->ends_with(scriva::records::note_html::kDocumentEnd)) {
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

// The converter's throughput against a bare expat parse of the same bytes,
// for each size.
void printRatios(const scriva::bench::RateReporter& reporter) {
  for (std::int64_t size : kSizes) {
    const std::string suffix = "/" + std::to_string(size);
    const std::optional<double> converter =
        reporter.rateOf("BM_HtmlStringFromEvernoteContentString" + suffix);
    const std::optional<double> bare = reporter.rateOf("BM_BareExpatParse" + suffix);
    if (!converter.has_value() || !bare.has_value()) continue;
    std::printf("%8lld bytes: converter %6.1f MB/s, bare expat %6.1f MB/s, ratio %.2f%s\n",
                static_cast<long long>(size), *converter / 1e6, *bare / 1e6, *converter / *bare,
                reporter.hasMedians() ? " (medians)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  scriva::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
