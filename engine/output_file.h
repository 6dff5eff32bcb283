#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "file_layer.h"
#include "page_buffer.h"
#include "scan_path.h"

namespace brevlan {

// A text file being written through a buffer; every line ends with CR LF.
class OutputFile {
  public:
    explicit OutputFile(FileLayer& files);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a new file under a name that nothing bears yet. Throws IoError.
    void Create(const std::string& path, mode_t mode, bool exact_mode);
    // Creates a new file without a name in `folder`. False, with nothing
    // created, where the file system cannot make such files. Throws IoError.
    bool CreateUnnamed(const std::string& folder, mode_t mode, bool exact_mode);
    // Writes the text and CR LF. Throws IoError.
    void WriteLine(std::string_view text);
    // Writes the text of a record (LogRecord::text) of `lines` lines as one
    // line: each of its lines after a space, and CR LF. Throws IoError.
    void WriteRecord(std::string_view text, std::size_t lines);
    // Writes text that is already lines as they are. Throws IoError.
    void WriteText(std::string_view text);
    // Writes what is buffered, which is quick, and makes the file durable,
    // which waits for the disk; the file stays open. Throw IoError.
    void WriteBuffered();
    void MakeDurable();
    // Gives a file made by CreateUnnamed a name: false when the name is
    // taken. Throws IoError.
    bool GiveName(const std::string& path);
    // Closes the file; call WriteBuffered and MakeDurable first for its data to be kept. Throws
    // IoError; the file is closed then too.
    void Close();
    // Closes without writing what is buffered, ignoring failures.
    void Abandon() noexcept;
    // The open file's descriptor in the file layer, -1 when it is closed.
    int Descriptor() const { return fd_; }

  private:
    void Flush();
    // Writes out as much of the buffer as ends at a page boundary of the file.
    void MakeRoom();
    // Adds bytes to the buffer, writing it out as it fills.
    void Put(const char* data, std::size_t size);
    void WriteThrough(const char* data, std::size_t size);
    void OpenBuffer(int fd);

    FileLayer& files_;
    ScanPath path_ = BestScanPath();
    int fd_ = -1;
    std::size_t buffer_size_;
    PageBuffer storage_;
    char* buffer_ = nullptr;  // in storage_, at the page offset of the file position written_
    std::uint64_t written_ = 0;
    std::size_t used_ = 0;
    std::size_t unsynced_ = 0;  // bytes written since the write-back was last started
};

}  // namespace brevlan
