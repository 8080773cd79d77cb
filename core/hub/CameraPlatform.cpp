#include "core/hub/CameraPlatform.h"

#include "core/account/AccountData.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"

namespace {
constexpr char kFactoryDefaultScript[] = "/mnt/mtd/DevManager/factory_default.sh";
}

void Factory_Default() {
    AccountData::getInstance()->resetAccountData();
    // A fixed line: nothing from outside reaches the shell.
    Pel::runSystemCommand(kFactoryDefaultScript);
}

void Rotate_Up() {}

void Rotate_Down() {}

void Rotate_Left() {}

void Rotate_Right() {}

void LED_OFF_Blue() {}

int LED_BLINK_Blue(int count, int delayMs) {
    for (int i = 0; i < count; ++i) {
        if (delayMs > 0) SystemClock::current().sleepMicros(static_cast<uint32_t>(delayMs) * 1000u);
    }
    return count;
}
