#pragma once

#include <cstdint>

namespace brevlan {

// Told as a pass reads its lines. `line_count` is the number of lines read so
// far in the pass, exact at every report; it grows by one or more lines (a
// record's) from one report to the next. `pump` says whether the caller may
// handle its pending events here. Called once per record or line, so an
// implementation must be cheap and decide itself how often to do real work.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    virtual void ReportProgress(std::int64_t line_count, bool pump) = 0;
    // Told between the steps that close and move the outputs, which read no
    // line but can take a while on a slow disk; the caller may handle events.
    virtual void ReportIdle() {}
    // Whether the caller handles events while it is idle (a window): then
    // the wait for the disk is spent on a thread of its own, and ReportIdle
    // is told every few milliseconds meanwhile.
    virtual bool HandlesEvents() const { return false; }
};

// A sink that ignores every report.
class NoProgress final : public ProgressSink {
  public:
    void ReportProgress(std::int64_t, bool) override {}
};

}  // namespace brevlan
