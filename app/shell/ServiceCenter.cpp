#include "app/shell/ServiceCenter.h"

#include <utility>

ServiceCenter* ServiceCenter::getInstance() {
    static ServiceCenter* instance = new ServiceCenter();
    return instance;
}

void ServiceCenter::setMessageListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

void ServiceCenter::sendMessage(const std::string& message) {
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_listener;
    }
    // Not under the mutex: the application may send or re-install from its receiver.
    if (listener) listener(message);
}
