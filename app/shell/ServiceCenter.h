#pragma once

#include <functional>
#include <mutex>
#include <string>

// The router of ServiceMessage texts between the core and the application. Created on
// first use and never destroyed; callable from any thread.
class ServiceCenter {
public:
    static ServiceCenter* getInstance();

    // The application's receiver of core messages.
    using Listener = std::function<void(const std::string& message)>;
    // Installs the receiver (nullptr removes it). The receiver runs on the thread that sends.
    void setMessageListener(Listener listener);

    // Passes one ServiceMessage text to the application synchronously, on the calling
    // thread; dropped while no application listens.
    void sendMessage(const std::string& message);
    // The local page's link-account result: {"type": "LINK_ACCOUNT", "payload": the compact
    // JSON text of {"status", "message"}}.
    void accountLoginResult(int status, const std::string& message);
    // The account's login information: {"type": "LOGIN_INFO", "payload": the compact JSON
    // text of the account, user, hub and time-zone fields}. Reads the account session.
    void sendLoginInfo();

    ServiceCenter(const ServiceCenter&) = delete;
    ServiceCenter& operator=(const ServiceCenter&) = delete;

private:
    ServiceCenter() = default;

    std::mutex m_mutex;
    Listener m_listener;
};
