/*
 * Builds and follows the cause chain: wrapping puts a new outer error over a shared copy of the
 * old one, and the queries walk from the outermost error inward.
 */
#include "core/error.hpp"

namespace quorvel {

Error Error::wrap(std::string message) const {
    // The outer error gets the default kind Other, so own_kind() no longer shows the cause's kind,
    // while is() still finds it.
    Error outer(std::move(message));
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
}

bool Error::is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
        if (e->kind_ == kind) return true;
    return false;
}

const std::string& Error::root_message() const {
    const Error* e = this;
    while (e->cause() != nullptr) e = e->cause();
    return e->message_;
}

std::string Error::full() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
        text += ": ";
        text += e->message_;
    }
    return text;
}

}  // namespace quorvel
