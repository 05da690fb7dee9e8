// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace scriva::cli {
namespace {

// Used when the output's width cannot be read, for example when it is not a terminal.
constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kMinimumBarWidth = 10;
// At most ten redraws a second, for both the spinner and the counted bar.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Rounds up to whole seconds and prints m:ss, or h:mm:ss from an hour on: 59.2 gives 60, then
// "1:00"; 3725 gives "1:02:05".
std::string clockText(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string progressLine(std::uint64_t done, std::uint64_t total, double elapsedSeconds,
                         std::size_t width) {
  // `done` is clamped to `total`, so `total - done` below cannot wrap around and the bar never
  // overfills.
  done = std::min(done, total);
  const std::string count = std::to_string(done) + "/" + std::to_string(total) + " notes";
  std::string speed = "-- notes/s, --:-- left";
  if (done > 0 && elapsedSeconds > 0) {
    const double rate = static_cast<double>(done) / elapsedSeconds;
    char text[64];
    // Rates under 10 get one decimal. For example, done 12, total 40 and 3.75 s give 3.2 notes/s,
    // and 28 / 3.2 = 8.75 rounds up to "0:09 left".
    std::snprintf(text, sizeof text, rate < 10 ? "%.1f notes/s, " : "%.0f notes/s, ", rate);
    speed = text + clockText(static_cast<double>(total - done) / rate) + " left";
  }
  std::string line = count;
  // The bar takes what is left between the count and the speed.
  const std::size_t fixed = count.size() + speed.size() + 4;
  if (width >= fixed + kMinimumBarWidth) {
    const std::size_t barWidth = width - fixed;
    const std::size_t filled =
        total == 0 ? barWidth : static_cast<std::size_t>(barWidth * done / total);
    line += " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
  }
  line += " " + speed;
  return line.substr(0, width);
}

std::string spinnerLine(std::string_view text, std::size_t frame, double elapsedSeconds,
                        std::size_t width) {
  constexpr char kFrames[] = {'|', '/', '-', '\\'};
  std::string line(text);
  line += ' ';
  line += kFrames[frame % sizeof kFrames];
  // Flooring first makes `clockText`'s rounding up a no-op, so 2.7 s shows "0:02".
  line += ' ' + clockText(std::floor(elapsedSeconds));
  return line.substr(0, width);
}

ProgressBar::ProgressBar(std::FILE* out, bool isEnabled) : out_(out), isEnabled_(isEnabled) {}

ProgressBar::~ProgressBar() { finish(); }

bool ProgressBar::isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::size_t ProgressBar::width() const {
  winsize size{};
  // A width of 0 or 1, or a failed ioctl, falls back to the default width less one.
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    return size.ws_col - 1;  // the last column would wrap on some terminals
  }
  return kDefaultWidth - 1;
}

void ProgressBar::draw(const std::string& line) {
  // When disabled nothing is written and `isShowing_` stays false, so `finish` writes nothing
  // either.
  if (!isEnabled_) return;
  // "\r" back to the start, "\x1b[K" clears what the longer last line left.
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  isShowing_ = true;
}

void ProgressBar::status(std::string_view text) {
  statusText_ = text;
  frame_ = 0;
  started_ = std::chrono::steady_clock::now();
  lastDrawn_ = started_;
  // Resets the frame and the clock, so the first spinner line always shows "0:00".
  draw(spinnerLine(statusText_, frame_, 0, width()));
}

void ProgressBar::relabel(std::string_view text) {
  statusText_ = text;
  const auto now = std::chrono::steady_clock::now();
  // Keeps `started_` and the frame but resets `lastDrawn_`, so the next `spin` waits a full
  // interval.
  lastDrawn_ = now;
  draw(spinnerLine(statusText_, frame_, std::chrono::duration<double>(now - started_).count(),
                   width()));
}

void ProgressBar::spin() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // The frame advances only on an actual redraw, so the spinner turns at most ten times a second,
  // however often `spin` is called.
  draw(spinnerLine(statusText_, ++frame_, elapsed, width()));
}

void ProgressBar::start(std::uint64_t total) {
  total_ = total;
  started_ = std::chrono::steady_clock::now();
  lastDrawn_ = started_;
  draw(progressLine(0, total_, 0, width()));
}

void ProgressBar::update(std::uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // The final count (`done` reaching `total`) skips the throttle, so the last line drawn always
  // shows every note done.
  if (done < total_ && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  draw(progressLine(done, total_, elapsed, width()));
}

void ProgressBar::finish() {
  // Runs from the destructor too; once the line is cleared, later calls write nothing.
  if (!isShowing_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  isShowing_ = false;
}

}  // namespace scriva::cli
