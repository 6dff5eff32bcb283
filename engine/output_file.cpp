#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "io_error.h"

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
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
    }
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
    unsynced_ += size;
    if (unsynced_ >= kWritebackInterval) {
        unsynced_ = 0;
        files_.StartWriteback(fd_);
    }
}

void OutputFile::Flush() {
    if (used_ > 0) {
        const std::size_t size = std::exchange(used_, 0);
        WriteThrough(buffer_.get(), size);
    }
}

void OutputFile::Put(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (size > buffer_size_ - used_) {
        Flush();
        if (size > buffer_size_) {
            WriteThrough(data, size);
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
}

void OutputFile::WriteLine(std::string_view text) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    Put(text.data(), text.size());
    Put("\r\n", 2);
}

void OutputFile::WriteJoined(std::span<const std::string_view> texts) {
    if (fd_ < 0) {
        throw IoError(kErrFileNotOpen);
    }
    // Texts one byte apart (lines read in place with LF or CR alone between
    // them) are copied in one piece, the bytes between them made spaces.
    std::size_t size = 2;
    bool one_apart = true;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        size += 1 + texts[i].size();
        one_apart = one_apart &&
                    (i == 0 || texts[i].data() == texts[i - 1].data() + texts[i - 1].size() + 1);
    }
    if (size > buffer_size_ - used_) {
        Flush();
        if (size > buffer_size_) {
            // A record longer than the buffer: piece by piece through it.
            for (const std::string_view text : texts) {
                Put(" ", 1);
                Put(text.data(), text.size());
            }
            Put("\r\n", 2);
            return;
        }
    }
    char* out = buffer_.get() + used_;
    if (one_apart && !texts.empty()) {
        const char* const first = texts.front().data();
        *out++ = ' ';
        std::memcpy(out, first, size - 3);
        for (std::size_t i = 1; i < texts.size(); ++i) {
            out[texts[i].data() - first - 1] = ' ';
        }
        out += size - 3;
    } else {
        for (const std::string_view text : texts) {
            *out++ = ' ';
            if (!text.empty()) {
                std::memcpy(out, text.data(), text.size());
                out += text.size();
            }
        }
    }
    out[0] = '\r';
    out[1] = '\n';
    used_ += size;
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
