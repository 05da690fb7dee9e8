// Copyright 2026 The Scriva Importer Authors.
//
// The progress bar of `convert`: a spinner with the time taken while the
// export is counted and archived (one call each), then notes done of total,
// throughput and time left, redrawn in place on a terminal. Off a terminal
// it draws nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace scriva::cli {

// One line of at most `width` columns:
// "12/40 notes [#######--------------] 3.2 notes/s, 0:09 left".
// Throughput and time left read "--" until a note is done.
std::string progressLine(std::uint64_t done, std::uint64_t total, double elapsedSeconds,
                         std::size_t width);

// One line of at most `width` columns for a step without a count:
// "Reading 40 notes from export.enex (2.1 MB)... / 0:03", the spinner
// showing `frame` (of four) and the time taken so far.
std::string spinnerLine(std::string_view text, std::size_t frame, double elapsedSeconds,
                        std::size_t width);

// Draws progress lines on `out`, a terminal's stream that it borrows for
// its whole life. Confined to one thread.
class ProgressBar {
 public:
  // Draws only when `isEnabled`; see isTerminal().
  ProgressBar(std::FILE* out, bool isEnabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Whether `stream` is a terminal.
  static bool isTerminal(std::FILE* stream);

  // Shows a line of text with a spinner until the next update (a step
  // without a count) and restarts the clock.
  void status(std::string_view text);
  // Shows `text` on the status line in place of the one before, keeping
  // its clock.
  void relabel(std::string_view text);
  // Turns the spinner of the status line and its clock, at most ten times a
  // second.
  void spin();
  // Starts counting towards `total` and restarts the clock.
  void start(std::uint64_t total);
  // Redraws with `done` notes done, at most ten times a second.
  void update(std::uint64_t done);
  // Clears the line.
  void finish();

 private:
  void draw(const std::string& line);
  std::size_t width() const;

  std::FILE* out_;
  bool isEnabled_;
  bool isShowing_ = false;
  std::uint64_t total_ = 0;
  std::string statusText_;
  std::size_t frame_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace scriva::cli
