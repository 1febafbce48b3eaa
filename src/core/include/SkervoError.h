#pragma once

// The engine's own error: a document that cannot be read or written, or an output path that
// names the input. The user-facing description is the only text it offers. Values; any thread.

#include <exception>
#include <string>

namespace skervo
{

class SkervoError : public std::exception
{
public:
    enum class Kind
    {
        unreadable,
        writeFailed,
        sameInputAndOutput
    };

    static SkervoError unreadable(std::string message);
    static SkervoError writeFailed(std::string message);
    static SkervoError sameInputAndOutput();

    Kind kind() const noexcept
    {
        return kind_;
    }
    // qpdf's text or the engine's fixed text; empty for sameInputAndOutput.
    const std::string& message() const noexcept
    {
        return message_;
    }
    // The user-facing description, the only text the error offers.
    const std::string& errorDescription() const noexcept
    {
        return description_;
    }
    const char* what() const noexcept override
    {
        return description_.c_str();
    }

    friend bool operator==(const SkervoError& a, const SkervoError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    SkervoError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

} // namespace skervo
