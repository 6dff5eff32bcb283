#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "block_scan.h"
#include "file_layer.h"
#include "page_buffer.h"

namespace brevlan {

// A line read in place.
struct LogLine {
    std::string_view text;  // valid until the log is read again
};

// A record read in place: its lines, from the one after the record before
// through the first that holds "<EOR>". After the last such line, the lines
// left make one more, whose last line holds no "<EOR>".
struct LogRecord {
    // The bytes of its lines, from its first line's first byte through its
    // last line's last, the line ends between them included; valid until the
    // log is read again.
    std::string_view text;
    std::size_t lines = 1;       // how many lines it has
    bool end_of_record = false;  // its last line holds "<EOR>" in any letter case
    std::size_t call_tag = std::string_view::npos;  // where in `text` its first "<CALL:" starts
    std::size_t call_end = 0;  // where in `text` the line holding that tag ends
};

// The records read by one SourceLog::ReadRecords, in order; valid until the
// log is read again.
class RecordBatch {
  public:
    std::size_t Size() const { return size_; }
    const LogRecord& operator[](std::size_t index) const { return records_[index]; }

  private:
    friend class SourceLog;
    std::vector<LogRecord>
        records_;  // room for the most records asked for; the first size_ are read
    std::size_t size_ = 0;
};

// How many records a pass asks ReadRecords for at once: enough for the
// census's lookups of their calls to wait for memory together, few enough for
// them to stay in the cache.
inline constexpr std::size_t kRecordsPerRead = 16;

// The ADIF log being read, front to back, as lines.
//
// A line ends at CR LF, at a lone CR or at a lone LF; LF CR is two line ends.
// A Ctrl-Z (26) ends the file: it and everything after it is never read.
// Every other byte, NUL included, is text of the line.
// Unlike CountLines (which only sizes the progress bar), the passes stop at a
// Ctrl-Z end mark and keep a NUL as a byte of its record, cutting no record short.
//
// The file is read in large blocks, and the lines and marks in them are found
// by a BlockScanner; a line that a block cuts off is moved to the buffer's
// front and completed by the next read, and the buffer grows for a line
// longer than itself.
class SourceLog {
  public:
    explicit SourceLog(FileLayer& files = SystemFiles());
    // One that reads in blocks of `block_size` bytes rather than the file
    // layer's: a small block for a log of which a few lines are read.
    SourceLog(FileLayer& files, std::size_t block_size);
    ~SourceLog();
    SourceLog(const SourceLog&) = delete;
    SourceLog& operator=(const SourceLog&) = delete;

    // Binds the log to a file name. A file still open is closed first.
    void Assign(std::string name);
    bool IsAssigned() const { return assigned_; }
    const std::string& Name() const { return name_; }

    // Opens the bound file for reading at its first byte, closing it first if
    // it is open. Throws IoError (102 when no name is bound).
    void Open();
    // Makes the open file read on from byte `from` as if it ended at byte
    // `to` (read on to its end with the largest number), each block read at
    // its own position, so that several SourceLogs can share a log out in
    // pieces. `from` must be where a line starts. Throws IoError.
    void ReadPiece(std::uint64_t from, std::uint64_t to);
    // Closes the file if it is open. Throws IoError when closing fails.
    void Close();
    // Closes the file if it is open, ignoring any failure.
    void CloseQuietly() noexcept;
    bool IsOpen() const { return fd_ >= 0; }

    // Reads the next line in place. At the end of the file the line is empty;
    // that is not an error. Throws IoError.
    void ReadLine(LogLine& line);
    // Reads the next records in place, each as ReadLine would read its lines
    // one by one, but at the cost of about one line: at least one record and
    // at most `most`, those that the buffer holds whole. Without `calls`,
    // their CALL tags are not looked for (call_tag is npos). Throws IoError.
    void ReadRecords(RecordBatch& batch, std::size_t most, bool calls = true);
    // Reads the next line into the current line. At the end of the file the
    // current line becomes empty; that is not an error. Throws IoError.
    void ReadLine();
    // True when no character is left to read. Consumes nothing, but may read
    // more of the file, after which a LogLine read before is no longer valid.
    // Throws IoError.
    bool AtEnd();

    // The line read last, without its terminator.
    const std::string& CurrentLine() const { return line_; }

    // Status of the open file. Throws IoError.
    FileInfo OpenFileInfo();
    // Bytes consumed so far from the open file.
    std::uint64_t BytesConsumed() const { return consumed_; }

  private:
    // Reads more bytes after those from begin_ on, which move to the buffer's
    // front; false at the physical end of the file.
    bool Fill();
    // Starts reading at file position `from`, the buffer empty.
    void StartAt(std::uint64_t from);
    // Whether the line or record that a scan from begin_ ended at `end`
    // (`broken`: at a line end) needs bytes that are not read yet.
    bool WaitsForMore(bool broken, std::size_t end) const;
    // Consumes the bytes from begin_ up to `end`, and the line end there.
    void ConsumeThrough(bool broken, std::size_t end);
    // Reads the record at begin_ (its CALL tag looked for with `calls`);
    // false, with nothing read, when the buffer holds only part of it.
    bool TakeRecord(LogRecord& record, bool calls);

    FileLayer& files_;
    std::string name_;
    bool assigned_ = false;
    int fd_ = -1;
    std::size_t capacity_;  // the buffer's size; it grows for a line longer than itself
    PageBuffer storage_;
    char* buffer_ = nullptr;  // in storage_, at the page offset of its first byte's file position
    std::uint64_t read_to_ = 0;    // the file position after the bytes read so far
    bool in_piece_ = false;        // reading a piece (ReadPiece), each block at its position
    std::uint64_t piece_end_ = 0;  // where the piece ends
    BlockScanner scanner_;         // over the valid bytes of buffer_
    std::size_t begin_ = 0;        // next unread byte in buffer_
    std::size_t end_ = 0;          // one past the last valid byte in buffer_
    bool eof_ = false;             // physical end of the file or a Ctrl-Z was met
    std::uint64_t consumed_ = 0;
    std::string line_;
};

}  // namespace brevlan
