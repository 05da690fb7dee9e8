// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/progress.h"

#include <gtest/gtest.h>

namespace scriva::cli {
namespace {

TEST(ProgressLine, ShowsCountBarThroughputAndTimeLeft) {
  EXPECT_EQ(progressLine(12, 40, 4.0, 60),
            "12/40 notes [######-----------------] 3.0 notes/s, 0:10 left");
  EXPECT_EQ(progressLine(40, 40, 2.0, 60),
            "40/40 notes [########################] 20 notes/s, 0:00 left");
  // The bar takes up the rest of the width.
  EXPECT_EQ(progressLine(3, 7, 1.5, 123).size(), 123u);
  EXPECT_EQ(progressLine(1, 10000, 1.0, 80).substr(55), "1.0 notes/s, 2:46:39 left");
}

TEST(ProgressLine, ReadsDashesBeforeTheFirstNoteAndFitsNarrowTerminals) {
  EXPECT_EQ(progressLine(0, 5, 0, 50), "0/5 notes [---------------] -- notes/s, --:-- left");
  // Too narrow for a bar: the numbers alone, cut to the width.
  EXPECT_EQ(progressLine(12, 40, 4.0, 30), "12/40 notes 3.0 notes/s, 0:10 ");
  // More done than counted (the export changed) never overflows the bar.
  EXPECT_EQ(progressLine(7, 5, 1.0, 50).substr(0, 9), "5/5 notes");
}

TEST(SpinnerLine, TurnsAndCountsTheTimeTaken) {
  EXPECT_EQ(spinnerLine("Reading export.enex (2.1 MB)...", 0, 0.4, 80),
            "Reading export.enex (2.1 MB)... | 0:00");
  EXPECT_EQ(spinnerLine("Reading", 1, 61.9, 80), "Reading / 1:01");
  EXPECT_EQ(spinnerLine("Reading", 6, 3725, 80), "Reading - 1:02:05");
  EXPECT_EQ(spinnerLine("Reading a long name", 3, 1, 12), "Reading a lo");
}

}  // namespace
}  // namespace scriva::cli
