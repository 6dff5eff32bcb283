#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_layer.h"

namespace brevlan {

// The ADIF log being read, front to back, as lines.
//
// A line ends at CR LF, at a lone CR or at a lone LF; LF CR is two line ends.
// A Ctrl-Z (26) ends the file: it and everything after it is never read.
// Every other byte, NUL included, is text of the line.
// Unlike CountLines (which only sizes the progress bar), the passes stop at a
// Ctrl-Z end mark and keep a NUL as a byte of its record, cutting no record short.
class SourceLog {
  public:
    explicit SourceLog(FileLayer& files = SystemFiles());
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
    // Closes the file if it is open. Throws IoError when closing fails.
    void Close();
    // Closes the file if it is open, ignoring any failure.
    void CloseQuietly() noexcept;
    bool IsOpen() const { return fd_ >= 0; }

    // Reads the next line into the current line. At the end of the file the
    // current line becomes empty; that is not an error. Throws IoError.
    void ReadLine();
    // Reads the next line and appends it to `text` instead of the current line,
    // for a caller that assembles lines itself.
    void ReadLineInto(std::string& text);
    // True when no character is left to read. Consumes nothing. Throws IoError.
    bool AtEnd();

    // The line read last, without its terminator.
    const std::string& CurrentLine() const { return line_; }

    // Status of the open file. Throws IoError.
    FileInfo OpenFileInfo();
    // Bytes consumed so far from the open file.
    std::uint64_t BytesConsumed() const { return consumed_; }

  private:
    bool Fill();  // reads more bytes; false at the physical end of the file

    FileLayer& files_;
    std::string name_;
    bool assigned_ = false;
    int fd_ = -1;
    std::size_t buffer_size_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;  // next unread byte in buffer_
    std::size_t end_ = 0;    // one past the last valid byte in buffer_
    bool eof_ = false;       // physical end of the file or a Ctrl-Z was met
    std::uint64_t consumed_ = 0;
    std::string line_;
};

}  // namespace brevlan
