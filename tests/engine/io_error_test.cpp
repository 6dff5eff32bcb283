/*
 * Pins the numbers and texts that users see for I/O failures, from two directions: an IoError
 * built from a number, and one built by FromErrno from a system error and a context. It also fixes
 * when a message gets a closing period and the wording of the engine's constant messages. The
 * tests are tables or direct comparisons with no shared state, so a changed text or mapping shows
 * up as a single failing row.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/io_error.h"
#include "engine/messages.h"

namespace brevlan {
namespace {

// Numbers without a text of their own fall back to "I/O error" and the number: 101 reads "Disk
// full", while its neighbour 102 reads "I/O error 102".
TEST(IoError, MessagesFollowTheNumber) {
    const struct {
        int number;
        const char* message;
    } cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {32, "I/O error 32"},
        {102, "I/O error 102"},
        {0, "I/O error 0"},
    };
    for (const auto& c : cases) {
        const IoError error(c.number);
        EXPECT_EQ(error.Number(), c.number);
        EXPECT_STREQ(error.what(), c.message) << c.number;
    }
}

// The context matters for ENOENT: a missing file is 2 in general, but 3 when creating. Number and
// text are checked separately because the number alone doesn't settle the text: where EIO is 5,
// FromErrno gives "I/O error 5", although IoError(5) reads "File access denied".
TEST(IoError, SystemErrorsMapOntoTheUsersNumbers) {
    const struct {
        int err;
        IoContext context;
        int number;
        const char* message;
    } cases[] = {
        {ENOENT, IoContext::kGeneral, 2, "File not found"},
        {ENOENT, IoContext::kCreate, 3, "Invalid filename"},
        {ENOTDIR, IoContext::kGeneral, 3, "Invalid filename"},
        {ENAMETOOLONG, IoContext::kCreate, 3, "Invalid filename"},
        {ELOOP, IoContext::kGeneral, 3, "Invalid filename"},
        {EINVAL, IoContext::kGeneral, 3, "Invalid filename"},
        {EMFILE, IoContext::kGeneral, 4, "Too many open files"},
        {ENFILE, IoContext::kGeneral, 4, "Too many open files"},
        {EACCES, IoContext::kGeneral, 5, "File access denied"},
        {EPERM, IoContext::kCreate, 5, "File access denied"},
        {EISDIR, IoContext::kGeneral, 5, "File access denied"},
        {EROFS, IoContext::kCreate, 5, "File access denied"},
        {ETXTBSY, IoContext::kGeneral, 32, "I/O error 32"},
        {EBUSY, IoContext::kGeneral, 32, "I/O error 32"},
        {ENOSPC, IoContext::kGeneral, 101, "Disk full"},
        {EDQUOT, IoContext::kGeneral, 101, "Disk full"},
        // A system number that happens to equal one of ours keeps the plain text.
        {EIO, IoContext::kGeneral, EIO, "I/O error 5"},
        {EEXIST, IoContext::kCreate, EEXIST, "I/O error 17"},
    };
    for (const auto& c : cases) {
        const IoError error = IoError::FromErrno(c.err, c.context);
        // Prints the system error, not the mapped number, since several rows share one number.
        EXPECT_EQ(error.Number(), c.number) << c.err;
        EXPECT_STREQ(error.what(), c.message) << c.err;
    }
}

// The last character's code decides, not whether it is punctuation. The period is 0x2E: '!'
// (0x21), ')' (0x29) and '-' (0x2D) lie below it and get nothing, while '/' (0x2F) lies just above
// and gets one. The byte 0xC4 must compare as unsigned, since as a signed char it would be
// negative and fall below the period.
TEST(IoError, FinalPeriodOnlyAfterCharactersAboveThePeriod) {
    EXPECT_EQ(WithFinalPeriod("File not found"), "File not found.");
    EXPECT_EQ(WithFinalPeriod("I/O error 32"), "I/O error 32.");
    EXPECT_EQ(WithFinalPeriod("Done."), "Done.");
    EXPECT_EQ(WithFinalPeriod("<EOH> not found - no valid ADIF file!"),
              "<EOH> not found - no valid ADIF file!");
    EXPECT_EQ(WithFinalPeriod("ends in a hyphen -"), "ends in a hyphen -");
    EXPECT_EQ(WithFinalPeriod("(x)"), "(x)");
    EXPECT_EQ(WithFinalPeriod("slash/"), "slash/.");
    EXPECT_EQ(WithFinalPeriod("\xC4"), "\xC4.");
    EXPECT_EQ(WithFinalPeriod(""), "");
}

// The texts the user reads for the expected conditions, pinned here once;
// every other test takes them from the engine.
TEST(Messages, AreTheUsersTexts) {
    EXPECT_STREQ(kNoSourceFileMessage, "No source file set!");
    EXPECT_STREQ(kNoHeaderMessage, "<EOH> not found - no valid ADIF file!");
    EXPECT_STREQ(kLogChangedMessage, "The log changed while it was being split.");
    // Ties the exception to the constant, whose wording the line above has pinned.
    EXPECT_STREQ(LogChangedError().what(), kLogChangedMessage);
}

}  // namespace
}  // namespace brevlan
