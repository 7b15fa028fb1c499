#pragma once
// Error values. An Error carries a message and an optional chain of causes:
// printed plainly it shows its own (outermost) text, printed in full it shows
// "context: cause: ...". A few kinds are distinct so that callers can test for
// them; the kind is found anywhere in the chain, so added context never hides it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quorvel {

enum class ErrorKind {
    Other,
    PairingFailed,  // a pairing that failed; the message is its reason
    NotPaired,      // the phone does not know this computer
    NotFound,       // a file or object that does not exist
    UnexpectedEof,  // a stream ended before the bytes it had to deliver
    InvalidData,    // bytes that break the rules of their format
    TimedOut,       // a wait ran past its time limit
    WriteZero,      // a stream took no more bytes
    InUse,          // another program holds it; a later try may succeed
};

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
        : message_(std::move(message)), kind_(kind) {}

    template <typename... Args>
    static Error format(fmt::format_string<Args...> text, Args&&... args) {
        return Error(fmt::format(text, std::forward<Args>(args)...));
    }

    // A new error whose text is `message` and whose cause is this one.
    [[nodiscard]] Error wrap(std::string message) const;

    const std::string& message() const { return message_; }
    // This error's own kind; `is` looks through the causes too.
    ErrorKind own_kind() const { return kind_; }
    bool is(ErrorKind kind) const;
    const Error* cause() const { return cause_.get(); }
    // The innermost error's message: the root cause.
    const std::string& root_message() const;
    // "context: cause: ..." in full.
    std::string full() const;

    friend bool operator==(const Error& a, const Error& b) { return a.full() == b.full(); }

private:
    std::string message_;
    ErrorKind kind_;
    std::shared_ptr<const Error> cause_;
};

// An unexpected value ready to return from a function returning Result<T>.
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> text, Args&&... args) {
    return std::unexpected(Error(fmt::format(text, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error(std::move(message), kind));
}

// std::expected with `context`, which adds a layer of text to an error value
// and leaves a success untouched.
template <typename T>
class Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}

    template <typename... Args>
    Result context(fmt::format_string<Args...> text, Args&&... args) && {
        if (!this->has_value())
            return std::unexpected(this->error().wrap(fmt::format(text, std::forward<Args>(args)...)));
        return std::move(*this);
    }
};

}  // namespace quorvel

template <>
struct fmt::formatter<quorvel::Error> : fmt::formatter<std::string_view> {
    // "{}" gives the full chain, which is what logs and user texts want.
    auto format(const quorvel::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.full(), ctx);
    }
};
