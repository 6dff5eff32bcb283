/*
 * Translates failures into what the user reads. FromErrno maps a system error to one of the file
 * layer's numbers where it has one, the constructor takes that number's text from IoErrorMessage,
 * and ErrorText and WithFinalPeriod prepare the text for display.
 */
#include "io_error.h"

#include <cerrno>
#include <new>

namespace brevlan {

std::string IoErrorMessage(int number) {
    switch (number) {
        case kErrFileNotFound:
            return "File not found";
        case kErrInvalidFilename:
            return "Invalid filename";
        case kErrTooManyOpenFiles:
            return "Too many open files";
        case kErrAccessDenied:
            return "File access denied";
        case kErrReadBeyondEnd:
            return "Read beyond end of file";
        case kErrDiskFull:
            return "Disk full";
        case kErrInvalidNumericInput:
            return "Invalid numeric input";
        // Numbers without a text of their own end here too: kErrSharingViolation reads "I/O error
        // 32".
        default:
            return "I/O error " + std::to_string(number);
    }
}

std::string ErrorText(const std::exception& error) {
    // The cast also matches types derived from bad_alloc, such as bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "Out of memory";
    }
    return error.what();
}

IoError::IoError(int number) : IoError(number, IoErrorMessage(number)) {}

IoError::IoError(int number, const std::string& message)
    : std::runtime_error(message), number_(number) {}

IoError IoError::FromErrno(int err, IoContext context) {
    switch (err) {
        case ENOENT:
            // When creating, the file itself is expected to be absent, so ENOENT points to the
            // path.
            return IoError(context == IoContext::kCreate ? kErrInvalidFilename : kErrFileNotFound);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return IoError(kErrInvalidFilename);
        case EMFILE:
        case ENFILE:
            return IoError(kErrTooManyOpenFiles);
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return IoError(kErrAccessDenied);
        case ETXTBSY:
        case EBUSY:
            return IoError(kErrSharingViolation);
        case ENOSPC:
        case EDQUOT:
            return IoError(kErrDiskFull);
        default:
            // The system's own number, with the generic text: the number may
            // coincide with one of ours (EIO is 5) but must not take its text.
            return IoError(err, "I/O error " + std::to_string(err));
    }
}

std::string WithFinalPeriod(std::string message) {
    // The cast keeps bytes above 127, as in UTF-8 text, from comparing as negative where char is
    // signed. "Disk full" gains a period, since "l" is 108 and "." is 46; a text ending in "." or
    // "!" (33) stays as it is, and so does an empty one.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message.push_back('.');
    }
    return message;
}

}  // namespace brevlan
