#include "line_count.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "ascii.h"
#include "avx2_compare.h"
#include "byte_vector.h"
#include "io_error.h"
#include "page_buffer.h"

namespace brevlan {

namespace {

// Every CR ends a line, and every LF but the one of a CR LF pair: whose byte
// before is a CR. The vector loops load each byte's byte before beside it, so
// they start at the text's second byte, and count in bytes that each take up
// to 255 line ends before they are summed.
constexpr std::size_t kGroup = 255;

// Counts from `at` on as far as whole vectors reach, a group of them at a
// time, stopping before a group that holds a NUL; returns where it stopped.
std::size_t CountVector(const char* text, std::size_t at, std::size_t size, std::int64_t& ends) {
    using vec::Bytes16;
    constexpr std::size_t kStep = sizeof(Bytes16);
    while (size - at >= kStep) {
        const std::size_t steps = std::min(kGroup, (size - at) / kStep);
        Bytes16 sums{};
        Bytes16 nuls{};
        for (std::size_t k = 0; k < steps; ++k) {
            const char* const p = text + at + k * kStep;
            const Bytes16 v = vec::Load(p);
            const Bytes16 before = vec::Load(p - 1);
            sums -= vec::Equal(v, kCr) | (vec::Equal(v, kLf) & ~vec::Equal(before, kCr));
            nuls |= vec::Equal(v, 0);
        }
        if (vec::Any(nuls)) {
            return at;
        }
        ends += static_cast<std::int64_t>(vec::SumBytes(sums));
        at += steps * kStep;
    }
    return at;
}

#ifdef BREVLAN_AVX2_SCAN
// As CountVector, 32 bytes at a time; a NUL is where the least byte seen is 0.
__attribute__((target("avx2"))) std::size_t CountAvx2(const char* text, std::size_t at,
                                                      std::size_t size, std::int64_t& ends) {
    constexpr std::size_t kStep = 32;
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i zero = _mm256_setzero_si256();
    while (size - at >= kStep) {
        const std::size_t steps = std::min(kGroup, (size - at) / kStep);
        __m256i sums = zero;
        __m256i least = _mm256_set1_epi8(-1);
        for (std::size_t k = 0; k < steps; ++k) {
            const char* const p = text + at + k * kStep;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
            const __m256i line_ends = _mm256_or_si256(
                _mm256_cmpeq_epi8(v, cr),
                _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(v, lf)));
            sums = _mm256_sub_epi8(sums, line_ends);
            least = _mm256_min_epu8(least, v);
        }
        if (Avx2Equal(least, zero) != 0) {
            return at;
        }
        const __m256i words = _mm256_sad_epu8(sums, zero);
        const __m128i pair =
            _mm_add_epi64(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        ends += _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair)));
        at += steps * kStep;
    }
    return at;
}
#endif

// Counts one byte; false at a NUL, which ends the text.
inline bool CountByte(char c, LineEndCount& count) {
    if (c == 0) {
        return false;
    }
    count.ends += c == kCr || (c == kLf && !count.previous_cr) ? 1 : 0;
    count.previous_cr = c == kCr;
    return true;
}

// Closes the descriptor on every way out; a failed close of a file that was
// only read changes nothing for the count.
class ReadOnlyFile {
  public:
    ReadOnlyFile(FileLayer& files, int fd) : files_(files), fd_(fd) {}
    ~ReadOnlyFile() { files_.Close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  private:
    FileLayer& files_;
    int fd_;
};

// The pieces of a file that the count takes at once: as many as this
// machine has cores, up to four, each of at least 4 MiB. The kernel's copy
// of the bytes into the process takes most of a count's time, and one core
// makes it at a fraction of what the memory gives several.
constexpr std::size_t kMostPieces = 4;
constexpr std::uint64_t kLeastPiece = std::uint64_t{4} * 1024 * 1024;

// What the count of one piece of the file found.
struct PieceCount {
    LineEndCount count;
    char first = 0;         // the first byte of its text
    char last = 0;          // the last byte of its text
    bool any_text = false;  // it holds text
    bool nul = false;       // a NUL ends the text within it
    int error = 0;          // the errno of a read that failed
};

// Reads the bytes from `from` up to `to` through `buffer` (blocks of
// `block_size`) and counts them into `piece`; `at_position` reads each block
// at its file position, otherwise the descriptor reads on from where it is.
void CountPiece(FileLayer& files, int fd, bool at_position, std::uint64_t from, std::uint64_t to,
                const PageBuffer& buffer, std::size_t block_size, PieceCount& piece) {
    const ScanPath scan_path = BestScanPath();
    for (std::uint64_t position = from; position < to;) {
        char* const text = buffer.For(position);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, to - position));
        std::size_t got = 0;
        piece.error = at_position ? files.ReadAt(fd, text, want, position, got)
                                  : files.Read(fd, text, want, got);
        if (piece.error != 0 || got == 0) {
            return;
        }
        const std::size_t size = CountLineEnds(scan_path, text, got, piece.count);
        if (size > 0) {
            piece.first = piece.any_text ? piece.first : text[0];
            piece.last = text[size - 1];
            piece.any_text = true;
        }
        if (size < got) {
            piece.nul = true;  // the first NUL ends the text
            return;
        }
        position += got;
    }
}

// The pieces' counts as one count of the whole file, in the file's order: a
// CR LF pair across two pieces is one line end, a NUL ends the text, and a
// failed read counts where the text had not ended before it.
std::int64_t JoinPieces(const std::vector<PieceCount>& pieces) {
    std::int64_t lines = 0;
    char last = 0;  // the last byte of the text so far
    bool any_text = false;
    for (const PieceCount& piece : pieces) {
        if (piece.error != 0) {
            throw IoError::FromErrno(piece.error);
        }
        if (piece.any_text) {
            // The LF of a pair counted as a line end of its own, without the CR before it.
            lines += piece.count.ends - (any_text && last == kCr && piece.first == kLf ? 1 : 0);
            last = piece.last;
            any_text = true;
        }
        if (piece.nul) {
            break;
        }
    }
    if (any_text && last != kCr && last != kLf) {
        ++lines;  // a last line without a terminator
    }
    return lines;
}

}  // namespace

std::size_t CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count) {
    if (size == 0) {
        return 0;
    }
    if (!CountByte(text[0], count)) {
        return 0;
    }
    std::size_t at = 1;
#ifdef BREVLAN_AVX2_SCAN
    at = path == ScanPath::kAvx2 && CpuHasAvx2() ? CountAvx2(text, at, size, count.ends)
                                                 : CountVector(text, at, size, count.ends);
#else
    (void)path;
    at = CountVector(text, at, size, count.ends);
#endif
    count.previous_cr = text[at - 1] == kCr;
    for (; at < size; ++at) {
        if (!CountByte(text[at], count)) {
            return at;
        }
    }
    return size;
}

CountSharing CountSharing::ForThisMachine() {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return {std::min(kMostPieces, cores), kLeastPiece, true};
}

std::int64_t CountLines(const std::string& path, FileLayer& files, const CountSharing& sharing) {
    int fd = -1;
    if (files.Open(path, fd) != 0) {
        throw std::runtime_error("Cannot open file " + path);
    }
    ReadOnlyFile guard(files, fd);

    // A regular file is shared out in pieces, each read at its own positions; anything else (a
    // pipe, a device) is read on in one piece. The last piece reads on to the end, where a logger
    // may have appended.
    FileInfo info;
    if (const int err = files.StatOpen(fd, info); err != 0) {
        throw IoError::FromErrno(err);
    }
    const bool regular = S_ISREG(info.mode);
    const auto size = regular ? static_cast<std::uint64_t>(info.size) : 0;
    const std::uint64_t least = std::max<std::uint64_t>(sharing.least_part, 1);
    const std::size_t count = regular
                                  ? static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                        size / least, 1, std::max<std::size_t>(sharing.parts, 1)))
                                  : 1;
    const std::uint64_t piece_size = size / count;

    // Blocks that stay in the CPU's cache between the kernel's copy and the count.
    const std::size_t block_size = files.BlockSize();
    std::vector<PageBuffer> buffers;
    buffers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        buffers.emplace_back(block_size);
    }
    std::vector<PieceCount> pieces(count);
    const auto count_piece = [&](std::size_t i) {
        const std::uint64_t from = std::min(size, i * piece_size);
        const std::uint64_t to = i + 1 == count ? std::numeric_limits<std::uint64_t>::max()
                                                : std::min(size, from + piece_size);
        CountPiece(files, fd, regular, from, to, buffers[i], block_size, pieces[i]);
    };
    {
        // The first piece is counted here, the others beside it; a thread
        // that cannot be started leaves its piece to this one.
        std::vector<std::jthread> threads;
        threads.reserve(count);
        std::vector<std::size_t> here{0};
        for (std::size_t i = 1; i < count; ++i) {
            if (!sharing.threads) {
                here.push_back(i);
                continue;
            }
            try {
                threads.emplace_back(count_piece, i);
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
        for (const std::size_t i : here) {
            count_piece(i);
        }
    }
    return JoinPieces(pieces);
}

}  // namespace brevlan
