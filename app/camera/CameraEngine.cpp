#include "app/camera/CameraEngine.h"

#include "app/camera/CameraList.h"

CameraEngine* CameraEngine::getInstance() {
    static CameraEngine* const instance = [] {
        auto* engine = new CameraEngine();
        // The cameras already listed are for the workers, which do not exist yet.
        CameraList::getInstance()->addListener(engine);
        return engine;
    }();
    return instance;
}
