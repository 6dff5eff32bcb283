#include "source_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ascii.h"
#include "io_error.h"

namespace brevlan {

SourceLog::SourceLog(FileLayer& files) : SourceLog(files, files.BlockSize()) {}

SourceLog::SourceLog(FileLayer& files, std::size_t block_size)
    : files_(files), capacity_(std::max<std::size_t>(block_size, 1)) {}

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
    if (!storage_) {
        storage_ = PageBuffer(capacity_);
    }
    in_piece_ = false;
    StartAt(0);
}

void SourceLog::StartAt(std::uint64_t from) {
    buffer_ = storage_.For(from);
    read_to_ = from;
    begin_ = end_ = 0;
    scanner_.Reset({});
    eof_ = false;
    consumed_ = from;
    line_.clear();
}

void SourceLog::ReadPiece(std::uint64_t from, std::uint64_t to) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    in_piece_ = true;
    piece_end_ = to;
    StartAt(from);
}

void SourceLog::Close() {
    if (fd_ < 0) {
        return;
    }
    const int fd = std::exchange(fd_, -1);
    if (const int err = files_.Close(fd); err != 0) {
        throw IoError::FromErrno(err);
    }
}

void SourceLog::CloseQuietly() noexcept {
    if (fd_ >= 0) {
        files_.Close(std::exchange(fd_, -1));
    }
}

bool SourceLog::Fill() {
    if (eof_) {
        return false;
    }
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    // The bytes not read yet, the start of a line that the buffer cut off,
    // go to the front, placed so that the bytes read after them share their
    // file position's offset within a page; a line as long as the whole
    // buffer makes it grow.
    const std::size_t keep = end_ - begin_;
    const std::uint64_t kept_from = read_to_ - keep;
    if (keep == capacity_) {
        PageBuffer larger(capacity_ * 2);
        std::memcpy(larger.For(kept_from), buffer_ + begin_, keep);
        storage_ = std::move(larger);
        capacity_ *= 2;
        buffer_ = storage_.For(kept_from);
    } else {
        char* const front = storage_.For(kept_from);
        if (keep > 0 && front != buffer_ + begin_) {
            std::memmove(front, buffer_ + begin_, keep);
        }
        buffer_ = front;
    }
    begin_ = 0;
    end_ = keep;
    bool got_any = false;
    while (end_ < capacity_) {
        std::size_t room = capacity_ - end_;
        std::size_t got = 0;
        int err = 0;
        if (!in_piece_) {
            err = files_.Read(fd_, buffer_ + end_, room, got);
        } else {
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece_end_ - read_to_));
            if (room > 0) {
                err = files_.ReadAt(fd_, buffer_ + end_, room, read_to_, got);
            }
        }
        if (err != 0) {
            scanner_.Reset({buffer_, end_});
            throw IoError::FromErrno(err);
        }
        if (got == 0) {
            eof_ = true;
            break;
        }
        end_ += got;
        read_to_ += got;
        got_any = true;
    }
    scanner_.Reset({buffer_, end_});
    return got_any;
}

bool SourceLog::WaitsForMore(const bool broken, const std::size_t end) const {
    // A line that the buffer cuts off, or a CR that ends it and may have its
    // LF in the next block, waits for more bytes, unless there are no more.
    return !eof_ && (!broken || (buffer_[end] == kCr && end + 1 == end_));
}

void SourceLog::ConsumeThrough(const bool broken, const std::size_t end) {
    consumed_ += end - begin_;
    if (!broken) {
        begin_ = end;
        return;
    }
    if (buffer_[end] == kCtrlZ) {
        eof_ = true;  // nothing at or after a Ctrl-Z is ever read
        begin_ = end_;
        return;
    }
    std::size_t next = end + 1;
    if (buffer_[end] == kCr && next < end_ && buffer_[next] == kLf) {
        ++next;
    }
    consumed_ += next - end;
    begin_ = next;
}

void SourceLog::ReadLine(LogLine& line) {
    for (;;) {
        const LineScan scan = scanner_.ScanLine(begin_);
        if (WaitsForMore(scan.broken, scan.end)) {
            Fill();
            continue;
        }
        line.text = std::string_view(buffer_ + begin_, scan.end - begin_);
        ConsumeThrough(scan.broken, scan.end);
        return;
    }
}

bool SourceLog::TakeRecord(LogRecord& record, bool calls) {
    const RecordScan scan = scanner_.ScanRecord(begin_, calls);
    if (WaitsForMore(scan.broken, scan.end)) {
        return false;
    }
    record.text = std::string_view(buffer_ + begin_, scan.end - begin_);
    record.lines = scan.lines;
    record.end_of_record = scan.end_of_record;
    record.call_tag =
        scan.call_tag == std::string_view::npos ? scan.call_tag : scan.call_tag - begin_;
    record.call_end = scan.call_tag == std::string_view::npos ? 0 : scan.call_end - begin_;
    // The end of the file right after a line end, or a Ctrl-Z there, starts
    // no line of its own.
    const bool at_stop = !scan.broken || buffer_[scan.end] == kCtrlZ;
    if (at_stop && record.lines > 1) {
        std::string_view& text = record.text;
        if (const char last = text.back(); last == kCr || last == kLf) {
            text.remove_suffix(last == kLf && text.size() > 1 && text[text.size() - 2] == kCr ? 2
                                                                                              : 1);
            --record.lines;
        }
    }
    ConsumeThrough(scan.broken, scan.end);
    return true;
}

void SourceLog::ReadRecords(RecordBatch& batch, std::size_t most, bool calls) {
    most = std::max<std::size_t>(most, 1);
    if (batch.records_.size() < most) {
        batch.records_.resize(most);
    }
    batch.size_ = 0;
    while (batch.size_ < most) {
        if (!TakeRecord(batch.records_[batch.size_], calls)) {
            if (batch.size_ > 0) {
                break;  // those read stay valid; the next batch reads more
            }
            Fill();
            continue;
        }
        ++batch.size_;
        // The batch goes on while the next record starts in the buffer.
        if (begin_ == end_ || buffer_[begin_] == kCtrlZ) {
            break;
        }
    }
}

void SourceLog::ReadLine() {
    LogLine line;
    ReadLine(line);
    line_.assign(line.text);
}

bool SourceLog::AtEnd() {
    if (begin_ == end_) {
        Fill();
        if (begin_ == end_) {
            return true;
        }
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
