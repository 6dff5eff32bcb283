#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io_error.h"
#include "one_line.h"

namespace brevlan {

namespace {
// How much is written between two requests to start the write-back.
constexpr std::size_t kWritebackInterval = std::size_t{8} * 1024 * 1024;
}  // namespace

OutputFile::OutputFile(FileLayer& files) : files_(files), buffer_size_(files.BlockSize()) {}

OutputFile::~OutputFile() {
    Abandon();
}

void OutputFile::OpenBuffer(int fd) {
    fd_ = fd;
    unsynced_ = 0;
    if (!storage_) {
        storage_ = PageBuffer(buffer_size_);
    }
    written_ = 0;
    buffer_ = storage_.For(0);
    used_ = 0;
}

void OutputFile::Create(const std::string& path, mode_t mode, bool exact_mode) {
    Abandon();
    int fd = -1;
    if (const int err = files_.Create(path, mode, exact_mode, fd); err != 0) {
        throw IoError::FromErrno(err, IoContext::kCreate);
    }
    OpenBuffer(fd);
}

bool OutputFile::CreateUnnamed(const std::string& folder, mode_t mode, bool exact_mode) {
    Abandon();
    int fd = -1;
    const int err = files_.CreateUnnamed(folder, mode, exact_mode, fd);
    if (err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL) {
        return false;
    }
    if (err != 0) {
        throw IoError::FromErrno(err, IoContext::kCreate);
    }
    OpenBuffer(fd);
    return true;
}

void OutputFile::WriteThrough(const char* data, std::size_t size) {
    if (const int err = files_.Write(fd_, data, size); err != 0) {
        throw IoError::FromErrno(err);
    }
    written_ += size;
    buffer_ = storage_.For(written_);
    unsynced_ += size;
    if (unsynced_ >= kWritebackInterval) {
        unsynced_ = 0;
        files_.StartWriteback(fd_);
    }
}

void OutputFile::Flush() {
    if (used_ > 0) {
        const std::size_t size = std::exchange(used_, 0);
        WriteThrough(buffer_, size);
    }
}

void OutputFile::MakeRoom() {
    // The bytes of the file's last page that they reach wait in the buffer
    // for the next write, so that every write but the last ends at a page
    // boundary: the kernel takes whole pages for less than part of one.
    const auto keep = static_cast<std::size_t>((written_ + used_) % PageBuffer::kPageSize);
    if (keep >= used_) {
        Flush();
        return;
    }
    const char* const kept = buffer_ + (used_ - keep);
    WriteThrough(buffer_, used_ - keep);
    std::memmove(buffer_, kept, keep);
    used_ = keep;
}

void OutputFile::Put(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (size > buffer_size_ - used_) {
        MakeRoom();
    }
    if (size > buffer_size_ - used_) {
        Flush();
        if (size > buffer_size_) {
            WriteThrough(data, size);
            return;
        }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
}

void OutputFile::WriteLine(std::string_view text) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    Put(text.data(), text.size());
    Put("\r\n", 2);
}

void OutputFile::WriteText(std::string_view text) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    // Through the buffer, which keeps each write's bytes at their file
    // position's offset within a page.
    while (!text.empty()) {
        if (used_ == buffer_size_) {
            MakeRoom();
        }
        const std::size_t take = std::min(buffer_size_ - used_, text.size());
        std::memcpy(buffer_ + used_, text.data(), take);
        used_ += take;
        text.remove_prefix(take);
    }
}

void OutputFile::WriteRecord(std::string_view text, std::size_t lines) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    // At most a space, the text and CR LF: its line ends only shrink.
    const std::size_t most = text.size() + 3;
    if (most > buffer_size_ - used_) {
        MakeRoom();
    }
    if (most > buffer_size_ - used_) {
        Flush();
    }
    if (most <= buffer_size_) {
        used_ += FormatRecord(path_, text, lines, buffer_ + used_, buffer_size_ - used_);
        return;
    }
    // A record longer than the buffer: piece by piece through it, no piece
    // ending between the CR and the LF of a pair.
    Put(" ", 1);
    while (!text.empty()) {
        std::size_t take = std::min(buffer_size_, text.size());
        if (take < text.size() && text[take - 1] == '\r' && text[take] == '\n') {
            --take;  // the pair goes with the next piece
        }
        if (take == 0) {
            Put(" ", 1);  // a buffer of one byte, and a pair: its space
            text.remove_prefix(2);
            continue;
        }
        Flush();
        used_ = CopyAsOneLine(path_, text.substr(0, take), buffer_, buffer_size_);
        text.remove_prefix(take);
    }
    Put("\r\n", 2);
}

void OutputFile::WriteBuffered() {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    Flush();
}

void OutputFile::MakeDurable() {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    if (const int err = files_.Sync(fd_); err != 0) {
        throw IoError::FromErrno(err);
    }
}

bool OutputFile::GiveName(const std::string& path) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    const int err = files_.LinkOpen(fd_, path);
    if (err == EEXIST) {
        return false;
    }
    if (err != 0) {
        throw IoError::FromErrno(err, IoContext::kCreate);
    }
    return true;
}

void OutputFile::Close() {
    if (fd_ < 0) {
        return;
    }
    used_ = 0;
    const int fd = std::exchange(fd_, -1);
    if (const int err = files_.Close(fd); err != 0) {
        throw IoError::FromErrno(err);
    }
}

void OutputFile::Abandon() noexcept {
    used_ = 0;
    if (fd_ >= 0) {
        files_.Close(std::exchange(fd_, -1));
    }
}

}  // namespace brevlan
