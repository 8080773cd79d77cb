#include "app/shell/Velqon.h"

#include <string>
#include <thread>

#include "app/base/Global.h"
#include "app/base/Log.h"
#include "app/base/System.h"
#include "app/detection/BuiltinModels.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/shell/CoreEntry.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"

Velqon* Velqon::getInstance() {
    static Velqon* instance = new Velqon();
    return instance;
}

void Velqon::start(const String& path, const String& listen, const String& zwave) {
    const String files = path + "/hub-files/";
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        filesPath = files;
        listenAddress = listen;
        zwavePort = zwave;
    }
    Log::d("Velqon", "starting the core in " + files);
    Pel::makeDir(files.str());
    JNA_start_velqon_core_service(files.c_str());
    System::sleep(500);
    std::thread([this] { createObjectDetector(); }).detach();
}

void Velqon::createObjectDetector() {
    if (getObjectDetector()) return;
    TensorFlowEngine::setLogFunc(::log);
    TensorFlowEngine* engine = TensorFlowEngine::getInstance(std::string(image_model), std::string(image_label));
    if (!engine) return;
    // Switched before it is stored, so the detection worker never sees it half set up.
    engine->detectPerson(true);
    engine->detectVehicle(true);
    engine->detectAnimal(true);
    engine->setPreview(false);
    setObjectDetector(engine);
}

String Velqon::getFilesPath() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return filesPath;
}

int Velqon::getHubStatus() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (Global::hasAccount && hubStatus < HUB_STATUS_LINKED) hubStatus = HUB_STATUS_LINKED;
    return hubStatus;
}
