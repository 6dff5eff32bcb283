#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan_path.h"

namespace brevlan {

// Where the bytes that the line and record rules look at are in 64 bytes of
// log text: bit i stands for byte i.
struct ChunkMarks {
    std::uint64_t breaks = 0;  // CR, LF and Ctrl-Z
    std::uint64_t pairs = 0;   // the LF of a CR LF pair, which ends no line of its own
    std::uint64_t stops = 0;   // Ctrl-Z
    // A '<' that may start a mark: "<EOR>" where an E follows it in either
    // case, "<CALL:" where a C does, and either in the chunk's last byte,
    // whose next byte lies in the next chunk. Other tags are passed over.
    std::uint64_t end_opens = 0;
    std::uint64_t call_opens = 0;
};

// Marks `count` chunks of 64 bytes each, read from `text` on; `cr_before`
// tells whether the byte before them is a CR. Without `calls`, call_opens
// are left out (0), which spares a scan that looks for no CALL tag a part of
// the marking.
void MarkChunks(ScanPath path, const char* text, std::size_t count, ChunkMarks* marks,
                bool cr_before = false, bool calls = true);

// Where one line of a block ends.
struct LineScan {
    std::size_t end = 0;  // where the line's text ends: at its break or at the block's end
    bool broken = false;  // a CR, LF or Ctrl-Z stands at `end`
};

// What one record of a block holds: its lines, from the one it starts with
// through the first that holds "<EOR>" in any letter case. The CALL tag is
// found in any letter case too.
struct RecordScan {
    std::size_t end = 0;  // where its last line's text ends: at its break or at the block's end
    bool broken = false;  // a CR, LF or Ctrl-Z stands at `end`
    bool end_of_record = false;                     // its last line holds "<EOR>"
    std::size_t lines = 0;                          // how many lines it has
    std::size_t call_tag = std::string_view::npos;  // where its first "<CALL:" starts
    std::size_t call_end = 0;  // where the line holding that tag ends, as `end` does
};

// Finds the lines and records of a block of log text and the marks in them,
// 64 bytes at a time with vector compares, instead of one search per line
// and mark.
//
// A record that the block cuts off (broken == false) holds the marks that lie
// whole inside the block; the reader scans it again once it has the rest.
class BlockScanner {
  public:
    explicit BlockScanner(ScanPath path = BestScanPath());

    // Starts on a new block. Its bytes must stay as they are while it is scanned.
    void Reset(std::string_view block);
    std::string_view Block() const { return block_; }

    // The line that starts at `from` (at most the block's size). Lines are
    // found fastest in order; any `from` is allowed.
    LineScan ScanLine(std::size_t from);

    // The record that starts at `from`: its lines up to the first that holds
    // "<EOR>", that a Ctrl-Z ends or that the block cuts off. Its lines are
    // counted, not gone through one by one: the cost is that of its chunks
    // and of the '<' in them that may start a mark. Without `calls`, its
    // CALL tag is not looked for (call_tag is npos).
    RecordScan ScanRecord(std::size_t from, bool calls = true) {
        return (calls ? scan_with_calls_ : scan_without_calls_)(*this, from);
    }

  private:
    friend struct RecordScanning;

    // The marks of chunk `chunk`, marked when it is first asked for; its
    // call_opens only with `calls`.
    const ChunkMarks& Marks(std::size_t chunk, bool calls) {
        if (chunk - window_first_ < window_count_ && (window_calls_ || !calls)) [[likely]] {
            return window_[chunk - window_first_];
        }
        return MarkWindow(chunk, calls);
    }
    // Marks the window of chunks from `chunk` on.
    const ChunkMarks& MarkWindow(std::size_t chunk, bool calls);

    static constexpr std::size_t kWindowChunks = 64;  // 4 KiB of text marked at a time

    // ScanRecord's work in the form that this CPU runs best, picked once:
    // a choice made for every record cost as much as a tenth of the scan.
    using RecordScanner = RecordScan (*)(BlockScanner& scanner, std::size_t from);
    RecordScanner scan_with_calls_;
    RecordScanner scan_without_calls_;

    ScanPath path_;
    std::string_view block_;
    std::size_t window_first_ = 0;  // the first chunk in window_
    std::size_t window_count_ = 0;  // how many chunks window_ holds
    bool window_calls_ = false;     // window_ holds call_opens
    ChunkMarks window_[kWindowChunks];
};

}  // namespace brevlan
