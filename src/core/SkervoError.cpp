/*
 * Builds each error from its kind and message, fixing the user-facing description at construction
 * so that what() returns a string owned by the error.
 */
#include "SkervoError.h"

#include <utility>

namespace skervo
{

SkervoError::SkervoError(Kind kind, std::string message)
    : kind_(kind)
    , message_(std::move(message))
{
    // The kind picks a fixed lead-in put before the message: unreadable with "X" gives "The PDF
    // could not be read. X".
    switch (kind_) {
    case Kind::unreadable:
        description_ = "The PDF could not be read. " + message_;
        break;
    case Kind::writeFailed:
        description_ = "The compressed PDF could not be written. " + message_;
        break;
    case Kind::sameInputAndOutput:
        description_ = "Input and output must be different files.";
        break;
    }
}

SkervoError SkervoError::unreadable(std::string message)
{
    return SkervoError(Kind::unreadable, std::move(message));
}

SkervoError SkervoError::writeFailed(std::string message)
{
    return SkervoError(Kind::writeFailed, std::move(message));
}

SkervoError SkervoError::sameInputAndOutput()
{
    // Its message stays empty, so any two such errors compare equal.
    return SkervoError(Kind::sameInputAndOutput, {});
}

} // namespace skervo
