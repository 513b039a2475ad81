/*
 * Gives the history storage's own error numbers a category with a readable message each, and turns
 * errno values into POSIX errors, so both kinds can be thrown as std::system_error.
 */
#include "Core/History/HistoryFileError.h"

#include <cerrno>

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "com.tarrow.Kestrin.history.file"; }
    std::string message(int value) const override
    {
        switch (static_cast<HistoryFileError>(value)) {
        case HistoryFileError::fileNoSuchFile:
            return "The file does not exist";
        case HistoryFileError::fileReadCorruptFile:
            return "The file is not a regular file or is too large";
        case HistoryFileError::fileWriteInvalidFileName:
            return "The file name is invalid or the data is too large";
        }
        return "Unknown history file error";
    }
};

} // namespace

const std::error_category& historyFileCategory() noexcept
{
    // Categories are compared by address, so every caller must get this one instance.
    static const Category category;
    return category;
}

std::system_error posixError(int errnoValue, const char* operation)
{
    // Zero would mean success in an error code, so it becomes EIO.
    return std::system_error(errnoValue > 0 ? errnoValue : EIO, std::generic_category(), operation);
}
