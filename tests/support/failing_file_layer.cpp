#include "support/failing_file_layer.h"

#include <cerrno>

namespace brevlan::test {

std::string_view FileOpName(FileOp op) {
    switch (op) {
        case FileOp::kOpen:
            return "Open";
        case FileOp::kCreate:
            return "Create";
        case FileOp::kCreateUnnamed:
            return "CreateUnnamed";
        case FileOp::kLinkOpen:
            return "LinkOpen";
        case FileOp::kRead:
            return "Read";
        case FileOp::kWrite:
            return "Write";
        case FileOp::kSync:
            return "Sync";
        case FileOp::kClose:
            return "Close";
        case FileOp::kRename:
            return "Rename";
        case FileOp::kLink:
            return "Link";
        case FileOp::kRemove:
            return "Remove";
        case FileOp::kTruncate:
            return "Truncate";
        case FileOp::kStat:
            return "Stat";
        case FileOp::kStatOpen:
            return "StatOpen";
        case FileOp::kReadLink:
            return "ReadLink";
        case FileOp::kCheckWritable:
            return "CheckWritable";
    }
    return "?";
}

FailingFileLayer::FailingFileLayer(FileLayer& real) : real_(real) {}

void FailingFileLayer::FailOnce(FileOp op, int nth, int err) {
    planned_ = true;
    fired_ = false;
    fail_op_ = op;
    fail_nth_ = nth;
    fail_err_ = err;
}

void FailingFileLayer::Reset() {
    calls_.fill(0);
    planned_ = false;
    fired_ = false;
}

int FailingFileLayer::Calls(FileOp op) const {
    return calls_[static_cast<std::size_t>(op)];
}

int FailingFileLayer::Count(FileOp op) {
    const int n = ++calls_[static_cast<std::size_t>(op)];
    if (planned_ && !fired_ && op == fail_op_ && n == fail_nth_) {
        fired_ = true;
        return fail_err_;
    }
    return 0;
}

int FailingFileLayer::Open(const std::string& path, int& fd) {
    if (const int err = Count(FileOp::kOpen); err != 0) {
        fd = -1;
        return err;
    }
    return real_.Open(path, fd);
}

int FailingFileLayer::Create(const std::string& path, mode_t mode, bool exact, int& fd) {
    if (const int err = Count(FileOp::kCreate); err != 0) {
        fd = -1;
        return err;
    }
    return real_.Create(path, mode, exact, fd);
}

int FailingFileLayer::CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) {
    if (like_fat_) {
        fd = -1;
        return EOPNOTSUPP;
    }
    if (const int err = Count(FileOp::kCreateUnnamed); err != 0) {
        fd = -1;
        return err;
    }
    return real_.CreateUnnamed(folder, mode, exact, fd);
}

int FailingFileLayer::LinkOpen(int fd, const std::string& new_name) {
    if (const int err = Count(FileOp::kLinkOpen); err != 0) {
        return err;
    }
    return real_.LinkOpen(fd, new_name);
}

int FailingFileLayer::Sync(int fd) {
    if (const int err = Count(FileOp::kSync); err != 0) {
        return err;
    }
    return real_.Sync(fd);
}

int FailingFileLayer::Read(int fd, char* buffer, std::size_t size, std::size_t& got) {
    if (const int err = Count(FileOp::kRead); err != 0) {
        got = 0;
        return err;
    }
    return real_.Read(fd, buffer, size, got);
}

int FailingFileLayer::Write(int fd, const char* data, std::size_t size) {
    if (const int err = Count(FileOp::kWrite); err != 0) {
        return err;
    }
    return real_.Write(fd, data, size);
}

int FailingFileLayer::Close(int fd, bool sync) {
    const int err = Count(FileOp::kClose);
    const int real_err = real_.Close(fd, sync);  // the descriptor goes in any case
    return err != 0 ? err : real_err;
}

int FailingFileLayer::Rename(const std::string& from, const std::string& to) {
    if (const int err = Count(FileOp::kRename); err != 0) {
        return err;
    }
    return real_.Rename(from, to);
}

int FailingFileLayer::Link(const std::string& existing, const std::string& new_name) {
    if (like_fat_) {
        return EPERM;
    }
    if (const int err = Count(FileOp::kLink); err != 0) {
        return err;
    }
    return real_.Link(existing, new_name);
}

int FailingFileLayer::Remove(const std::string& path) {
    if (const int err = Count(FileOp::kRemove); err != 0) {
        return err;
    }
    return real_.Remove(path);
}

int FailingFileLayer::Truncate(const std::string& path, off_t size) {
    if (const int err = Count(FileOp::kTruncate); err != 0) {
        return err;
    }
    return real_.Truncate(path, size);
}

int FailingFileLayer::Stat(const std::string& path, bool follow, FileInfo& info) {
    if (const int err = Count(FileOp::kStat); err != 0) {
        return err;
    }
    return real_.Stat(path, follow, info);
}

int FailingFileLayer::StatOpen(int fd, FileInfo& info) {
    if (const int err = Count(FileOp::kStatOpen); err != 0) {
        return err;
    }
    return real_.StatOpen(fd, info);
}

int FailingFileLayer::ReadLink(const std::string& path, std::string& target) {
    if (const int err = Count(FileOp::kReadLink); err != 0) {
        return err;
    }
    return real_.ReadLink(path, target);
}

int FailingFileLayer::CheckWritable(const std::string& path) {
    if (const int err = Count(FileOp::kCheckWritable); err != 0) {
        return err;
    }
    return real_.CheckWritable(path);
}

}  // namespace brevlan::test
