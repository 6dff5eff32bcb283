#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/log_splitter.h"

namespace brevlan {

// A one-line progress bar on a terminal, redrawn at most ten times a second.
// Each pass reads the whole log (the census from the end of the header), so
// the bar shows the bytes consumed against the file's size.
class TerminalProgress final : public RunObserver {
  public:
    // `enabled` false gives a sink that draws nothing.
    TerminalProgress(std::FILE* stream, bool enabled);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Starts a pass over a log of `total_bytes`, read by `splitter`.
    void StartPass(std::string label, const LogSplitter& splitter, std::uint64_t total_bytes);
    // Removes the bar from the terminal.
    void Erase();

    void PassBegins(Pass pass, const LogSplitter& splitter, std::uint64_t log_size) override;
    void ReportProgress(std::int64_t line_count, bool pump) override;

  private:
    void Draw();

    std::FILE* stream_;
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    const LogSplitter* splitter_ = nullptr;
    std::uint64_t total_ = 0;
    std::uint32_t countdown_ = 0;
    std::chrono::steady_clock::time_point next_draw_{};
};

}  // namespace brevlan
