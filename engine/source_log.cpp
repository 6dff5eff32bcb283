#include "source_log.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "io_error.h"

namespace brevlan {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

// The first CR, LF or Ctrl-Z in [begin, end), or end. Each byte is looked
// for with memchr, which the C library vectorises; every search after the
// first stops where an earlier one hit, so no byte is looked at more than
// three times and a line is rarely passed more than twice.
const char* FindLineBreak(const char* begin, const char* end) {
    const char* hit = end;
    for (const char byte : {kLf, kCr, kCtrlZ}) {
        if (const void* p = std::memchr(begin, byte, static_cast<std::size_t>(hit - begin))) {
            hit = static_cast<const char*>(p);
        }
    }
    return hit;
}

}  // namespace

SourceLog::SourceLog(FileLayer& files) : files_(files), buffer_size_(files.BlockSize()) {}

SourceLog::~SourceLog() {
    CloseQuietly();
}

void SourceLog::Assign(std::string name) {
    CloseQuietly();
    name_ = std::move(name);
    assigned_ = true;
}

void SourceLog::Open() {
    if (!assigned_) {
        throw IoError(kErrFileNotAssigned);
    }
    CloseQuietly();
    int fd = -1;
    if (const int err = files_.Open(name_, fd); err != 0) {
        throw IoError::FromErrno(err);
    }
    fd_ = fd;
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
    }
    begin_ = end_ = 0;
    eof_ = false;
    consumed_ = 0;
    line_.clear();
}

void SourceLog::Close() {
    if (fd_ < 0) {
        return;
    }
    const int fd = std::exchange(fd_, -1);
    if (const int err = files_.Close(fd, false); err != 0) {
        throw IoError::FromErrno(err);
    }
}

void SourceLog::CloseQuietly() noexcept {
    if (fd_ >= 0) {
        files_.Close(std::exchange(fd_, -1), false);
    }
}

bool SourceLog::Fill() {
    if (eof_) {
        return false;
    }
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    begin_ = end_ = 0;
    std::size_t got = 0;
    if (const int err = files_.Read(fd_, buffer_.get(), buffer_size_, got); err != 0) {
        throw IoError::FromErrno(err);
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ = got;
    return true;
}

void SourceLog::ReadLine() {
    line_.clear();
    ReadLineInto(line_);
}

void SourceLog::ReadLineInto(std::string& text) {
    for (;;) {
        if (begin_ == end_ && !Fill()) {
            return;
        }
        const char* start = buffer_.get() + begin_;
        const char* stop = buffer_.get() + end_;
        const char* brk = FindLineBreak(start, stop);
        text.append(start, static_cast<std::size_t>(brk - start));
        const auto taken = static_cast<std::size_t>(brk - start);
        begin_ += taken;
        consumed_ += taken;
        if (brk == stop) {
            continue;
        }
        if (*brk == kCtrlZ) {
            eof_ = true;  // nothing at or after a Ctrl-Z is ever read
            begin_ = end_;
            return;
        }
        ++begin_;
        ++consumed_;
        if (*brk == kCr) {
            if (begin_ == end_ && !Fill()) {
                return;
            }
            if (buffer_[begin_] == kLf) {
                ++begin_;
                ++consumed_;
            }
        }
        return;
    }
}

bool SourceLog::AtEnd() {
    if (begin_ == end_ && !Fill()) {
        return true;
    }
    if (buffer_[begin_] == kCtrlZ) {
        eof_ = true;
        begin_ = end_;
        return true;
    }
    return false;
}

FileInfo SourceLog::OpenFileInfo() {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    FileInfo info;
    if (const int err = files_.StatOpen(fd_, info); err != 0) {
        throw IoError::FromErrno(err);
    }
    return info;
}

}  // namespace brevlan
