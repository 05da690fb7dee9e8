// Copyright 2026 The Scriva Importer Authors.
//
// Base64 decoding of attachment data as ENEX files carry it: 76-column lines,
// each indented, ending in "\n". Measures the whole-text decoder and the
// incremental one fed in XML-reader-sized chunks, against a plain memcpy of
// the same bytes, and prints each decoder's throughput as a share of memcpy's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace {

constexpr std::size_t kInputBytes = 64 << 20;

const std::string& wrappedInput() {
  static const std::string text = [] {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(1);
    std::string out = "\n";
    out.reserve(kInputBytes + 128);
    std::string line;
    while (out.size() < kInputBytes) {
      line.assign("      ");
      for (int i = 0; i < 76; ++i) line += kAlphabet[rng() & 63];
      line += '\n';
      out += line;
    }
    out += "      QQ==\n    ";
    return out;
  }();
  return text;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = wrappedInput();
  std::vector<char> copy(text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The same copy into freshly allocated memory, which pays for the page
// faults that a decode into a new vector pays too.
void BM_MemcpyFresh(benchmark::State& state) {
  const std::string& text = wrappedInput();
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);

// As the reader calls it: a fresh result vector each time.
void BM_DecodeWhole(benchmark::State& state) {
  const std::string& text = wrappedInput();
  for (auto _ : state) {
    auto bytes = scriva::platform::decodeBase64IgnoringUnknownCharacters(text);
    if (!bytes) state.SkipWithError("undecodable");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeWhole)->Unit(benchmark::kMillisecond);

// Chunks of range(0) bytes (83 is one indented line, as expat tends to
// deliver character data) into a fresh vector that grows as it goes; with
// range(1) set, into one vector whose capacity is kept between runs.
void BM_DecodeChunked(benchmark::State& state) {
  const std::string& text = wrappedInput();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const bool reuse = state.range(1) != 0;
  std::vector<std::uint8_t> kept;
  for (auto _ : state) {
    std::vector<std::uint8_t> fresh;
    std::vector<std::uint8_t>& out = reuse ? kept : fresh;
    out.clear();
    scriva::platform::Base64Decoder decoder;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t n = std::min(chunk, rest.size());
      decoder.feed(rest.substr(0, n), out);
      rest.remove_prefix(n);
    }
    if (!decoder.finish()) state.SkipWithError("undecodable");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeChunked)
    ->ArgNames({"chunk", "reuse"})
    ->ArgsProduct({{83, 4 << 10, 16 << 10, 64 << 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The console output, then each run's throughput as a share of memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One figure per benchmark: the run itself, or with repetitions their
    // median.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.str()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto memcpyRate = rates_.find("BM_Memcpy");
    if (memcpyRate == rates_.end()) return;
    std::printf("\n%-40s %8s %9s\n", "benchmark", "GB/s", "x memcpy");
    for (const auto& [name, rate] : rates_) {
      std::printf("%-40s %8.2f %9.3f\n", name.c_str(), rate / 1e9, rate / memcpyRate->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
