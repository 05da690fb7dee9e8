// Copyright 2026 The Scriva Importer Authors.
//
// The converted sample in a real browser: headless Chromium opens the index
// and note pages inside frames of a test page, whose script reports how
// many images each page has and how many of them loaded. Skipped when
// Chromium is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/e2e_testutil.h"

namespace scriva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class BrowserTest : public EnexImportFixture {};

// Frames the pages and, once everything has loaded, writes one line per
// page into <pre id="result">.
constexpr std::string_view kHarness = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>harness</title></head><body>
<iframe name="index" src="../out/index.html"></iframe>
<iframe name="welcome" src="../out/Welcome%20to%20Scriva.html"></iframe>
<iframe name="trip" src="../out/Trip%20to%20Z%C3%BCrich.html"></iframe>
<iframe name="receipts" src="../out/Scanned%20receipts.html"></iframe>
<iframe name="tag" src="../out/tags/todo.html"></iframe>
<iframe name="talk" src="../out/Notes%20from%20the%20harbour%20talk.html"></iframe>
<script>
window.addEventListener('load', () => {
  const lines = [];
  for (const frame of document.querySelectorAll('iframe')) {
    let line = frame.name;
    try {
      const doc = frame.contentDocument;
      const images = [...doc.images];
      const loaded = images.filter(i => i.complete && i.naturalWidth > 0).length;
      line += ' images=' + images.length + ' loaded=' + loaded + ' links=' + doc.links.length +
              ' scripts=' + doc.scripts.length;
    } catch (e) {
      line += ' unreadable: ' + e;
    }
    lines.push(line);
  }
  const result = document.createElement('pre');
  result.id = 'result';
  result.textContent = lines.join('\n');
  document.body.appendChild(result);
});
</script></body></html>
)";

std::vector<std::string> resultLines(const std::string& dom) {
  const std::string start = "<pre id=\"result\">";
  const std::size_t begin = dom.find(start);
  if (begin == std::string::npos) return {};
  const std::size_t end = dom.find("</pre>", begin);
  std::vector<std::string> lines;
  std::string text = dom.substr(begin + start.size(), end - begin - start.size());
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t newline = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, newline - pos));
    pos = newline + 1;
  }
  return lines;
}

TEST_F(BrowserTest, EveryImageOfTheConvertedSampleLoads) {
  std::string chromium = findOnPath("chromium");
  if (chromium.empty()) chromium = findOnPath("chromium-browser");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";

  ProcessResult converted =
      run({"convert", samplePath().string(), "-o", (scratch() / "out").string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  fs::create_directories(scratch() / "harness");
  const fs::path harness = scratch() / "harness" / "harness.html";
  std::ofstream(harness) << kHarness;

  // Frames of file pages may be read only with file access from files.
  ProcessResult browser =
      runProcess({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--no-first-run", "--allow-file-access-from-files", "--virtual-time-budget=10000",
                  "--user-data-dir=" + (scratch() / "profile").string(), "--dump-dom",
                  "file://" + harness.string()},
                 {}, {}, std::chrono::seconds(120));
  ASSERT_FALSE(browser.isTimedOut);
  // Links: the index has its notes, its tags and each note's tags; a note
  // page has its index, its attachments, its source and its tags; a tag
  // page its index, its notes and their tags.
  EXPECT_THAT(resultLines(browser.out), ElementsAre("index images=0 loaded=0 links=23 scripts=0",
                                                    "welcome images=1 loaded=1 links=3 scripts=0",
                                                    "trip images=1 loaded=1 links=4 scripts=0",
                                                    "receipts images=2 loaded=2 links=2 scripts=0",
                                                    "tag images=0 loaded=0 links=5 scripts=0",
                                                    "talk images=0 loaded=0 links=5 scripts=0"))
      << browser.out.substr(0, 2000) << "\n"
      << browser.err.substr(0, 2000);
}

}  // namespace
}  // namespace scriva::testing
