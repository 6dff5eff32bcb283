#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "messages.h"

namespace brevlan {

// The file layer's own error numbers, beside the system's.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrInvalidFilename = 3;
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrSharingViolation = 32;
inline constexpr int kErrReadBeyondEnd = 100;
inline constexpr int kErrDiskFull = 101;
inline constexpr int kErrFileNotAssigned = 102;
inline constexpr int kErrFileNotOpen = 103;
inline constexpr int kErrInvalidNumericInput = 106;

// The message the user sees for an error number of the file layer:
// "File not found", "Disk full", ... and "I/O error N" for every other number.
std::string IoErrorMessage(int number);

// What the failing operation was doing, as far as the number depends on it.
enum class IoContext {
    kGeneral,
    kCreate,  // creating a file: a missing folder is an invalid file name
};

// A failed file operation. Carries the number and the message that the user sees.
class IoError : public std::runtime_error {
  public:
    // An error with the file layer's own number and that number's message.
    explicit IoError(int number);
    // An error with a number and its message given apart (a system error that
    // has no number of its own in the file layer keeps the system's number).
    IoError(int number, const std::string& message);

    // The error for a system error code (errno) met by an operation.
    static IoError FromErrno(int err, IoContext context = IoContext::kGeneral);

    int Number() const noexcept { return number_; }

  private:
    int number_;
};

// A list that cannot take another entry.
class ListFullError : public std::runtime_error {
  public:
    ListFullError() : std::runtime_error("Unable to insert a line") {}
};

// The log changed while a run was splitting it (kLogChangedMessage).
class LogChangedError : public std::runtime_error {
  public:
    LogChangedError() : std::runtime_error(kLogChangedMessage) {}
};

// The text that tells the user what failed: the error's own, or "Out of
// memory" where memory ran out (a line longer than the memory left, say),
// for which the standard library's text means nothing to a user.
std::string ErrorText(const std::exception& error);

// The text for an error shown to the user: a "." is appended when the last
// character's code is above that of "." itself.
std::string WithFinalPeriod(std::string message);

}  // namespace brevlan
