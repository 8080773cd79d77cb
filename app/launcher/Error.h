#pragma once

#include <memory>
#include <string>

namespace launcher {

// An error value as the installer's operations return it: a message, and the inner error it
// wraps (kept so a caller can ask whether a fixed error is in the chain). A default-made
// Error means "no error".
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_set(true), m_message(std::move(message)) {}
    // `message` already holds the cause's text; `cause` is kept for is().
    Error(std::string message, const Error& cause)
        : m_set(true), m_message(std::move(message)), m_cause(cause ? std::make_shared<Error>(cause) : nullptr) {}

    explicit operator bool() const { return m_set; }
    const std::string& message() const { return m_message; }
    const Error* cause() const { return m_cause.get(); }
    // True when this error or one it wraps has the same text as `other`.
    bool is(const Error& other) const {
        for (const Error* e = this; e; e = e->cause())
            if (e->m_set && other.m_set && e->m_message == other.m_message) return true;
        return false;
    }

private:
    bool m_set = false;
    std::string m_message;
    std::shared_ptr<const Error> m_cause;
};

// The fixed errors.
inline const Error ErrNameFieldRequired{"Config.Name field is required."};
inline const Error ErrNoServiceSystemDetected{"No service system detected."};
inline const Error ErrNotInstalled{"the service is not installed"};

}  // namespace launcher
