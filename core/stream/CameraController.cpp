#include "core/stream/CameraController.h"

#include "core/account/AccountData.h"
#include "core/foundation/ScopedLock.h"

CameraController* CameraController::getInstance() {
    static CameraController* instance = [] {
        auto* controller = new CameraController();
        controller->storeCameraPassword();
        return controller;
    }();
    return instance;
}

// The account's locks are taken outside the pipeline's own lock.
void CameraController::storeCameraPassword() {
    AccountData* account = AccountData::getInstance();
    account->setCameraPassword(account->getCameraInfoPassword());
}

void CameraController::start() {
    {
        ScopedLock lock(&m_lock);
        if (m_bRunning) return;
        m_bRunning = true;
    }
    storeCameraPassword();
}

void CameraController::stop() {
    ScopedLock lock(&m_lock);
    m_bRunning = false;
}

bool CameraController::isRunning() {
    ScopedLock lock(&m_lock);
    return m_bRunning;
}

void CameraController::setParameters(const std::string& parameters) {
    ScopedLock lock(&m_lock);
    m_strParameters = parameters;
}

std::string CameraController::getParameters() {
    ScopedLock lock(&m_lock);
    return m_strParameters;
}
