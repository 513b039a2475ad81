#pragma once

// The history storage's own file errors, beside POSIX errors
// (std::generic_category) carrying errno. Failures of the storage are thrown
// as std::system_error with a code of either category.

#include <string>
#include <system_error>

enum class HistoryFileError {
    fileNoSuchFile = 4,             // a file to delete is missing (treated as success)
    fileReadCorruptFile = 259,      // not a regular file, or over the size limit
    fileWriteInvalidFileName = 514, // not a copy name, or copy data over the limit
};

const std::error_category& historyFileCategory() noexcept;

inline std::error_code make_error_code(HistoryFileError error) noexcept
{
    return {static_cast<int>(error), historyFileCategory()};
}

template <>
struct std::is_error_code_enum<HistoryFileError> : std::true_type {};

// A POSIX error for `errnoValue`, EIO when it is no error number.
std::system_error posixError(int errnoValue, const char* operation);
