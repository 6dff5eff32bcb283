/*
 * Shows how far a pass has come as a bar that is redrawn in place. PassBegins stores the splitter
 * and the log's size, ReportProgress decides by a call count and then by the clock whether to
 * draw, and Draw asks the splitter for the bytes read. The splitter is kept as a pointer, so it
 * must outlive the drawing.
 */
#include "terminal_progress.h"

#include <algorithm>
#include <utility>

namespace brevlan {

namespace {
constexpr std::uint32_t kLinesBetweenClockChecks = 4096;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
}  // namespace

TerminalProgress::TerminalProgress(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled) {}

TerminalProgress::~TerminalProgress() {
    Erase();
}

void TerminalProgress::StartPass(std::string label, const LogSplitter& splitter,
                                 std::uint64_t total_bytes) {
    label_ = std::move(label);
    splitter_ = &splitter;
    total_ = total_bytes;
    countdown_ = 0;
}

void TerminalProgress::PassBegins(Pass pass, const LogSplitter& splitter, std::uint64_t log_size) {
    StartPass(pass == Pass::kCensus ? "census" : "split", splitter, log_size);
}

void TerminalProgress::ReportProgress(std::int64_t /*line_count*/, bool /*pump*/) {
    // Looking at the clock costs more than a line does; look every few thousand.
    if (!enabled_ || countdown_-- > 0) {
        return;
    }
    // A pass starts with the count at 0, so its first call looks at the clock; the next 4096 calls
    // return early.
    countdown_ = kLinesBetweenClockChecks;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_draw_) {
        return;
    }
    next_draw_ = now + kRedrawInterval;
    Draw();
}

void TerminalProgress::Draw() {
    const std::uint64_t done = splitter_ != nullptr ? splitter_->BytesRead() : 0;
    // An empty log counts as complete, which avoids dividing by zero. The cap at 1.0 keeps
    // `filled` within the bar's width: 30 of 120 bytes give 0.25, so 10 '#', 30 '.' and 25%.
    const double fraction =
        total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_)) : 1.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(stream_, "\r%-8s [%s] %3d%%", label_.c_str(), bar.c_str(),
                 static_cast<int>(fraction * 100));
    std::fflush(stream_);
    drawn_ = true;
}

void TerminalProgress::Erase() {
    if (drawn_) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        drawn_ = false;
    }
}

}  // namespace brevlan
