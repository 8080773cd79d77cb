#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/DeviceSound.h"
#include "core/firmware/camera/Gpio.h"
#include "core/firmware/camera/LongRunTest.h"
#include "core/firmware/camera/PlatformFunctions.h"
#include "tests/core/firmware/camera/BoardGlobals.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/support/SimulatedBoard.h"

// A simulated board (revision 1 unless a test says otherwise), a scripted device shell, a
// recorded sound player and a cloud link whose frames are recorded; the board globals,
// tracking values and account model come back as the firmware starts afterwards.
class DeviceThreads : public ::testing::Test {
protected:
    struct Sound {
        std::string name;
        int count;
        float interval;
        double at;
    };
    struct Frame {
        uint8_t cmd;
        uint8_t type;
        std::string payload;
        int32_t mode;
        uint32_t dest;
        double at;
    };

    void SetUp() override {
        resetGlobals();
        setHomingLegCap(kDefaultHomingLegCap);
        setDeviceSoundPlayer([this](const std::string& name, int count, float interval) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_sounds.push_back({name, count, interval, board.now()});
        });
        LinuxNetMgr::Options options;
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        m_link->setFrameTap([this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode,
                                   uint32_t dest) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_frames.push_back({cmd, type, payload, mode, dest, board.now()});
        });
        AccountData::setCloudLink(m_link.get());
    }
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        m_link.reset();
        setDeviceSoundPlayer(nullptr);
        model("");
        setBRun115(false);
        setBLongRunTest(false);
        resetGlobals();
    }

    static void model(const std::string& text) { AccountData::getInstance()->setDeviceModel(text); }

    std::vector<Sound> sounds() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_sounds;
    }
    std::vector<Sound> sounds(const std::string& name) {
        std::vector<Sound> out;
        for (const Sound& s : sounds())
            if (s.name == name) out.push_back(s);
        return out;
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_frames;
    }
    // The calls to `command`, with their times.
    std::vector<double> callsOf(const std::string& command) {
        std::vector<double> out;
        for (const auto& c : shell.calls())
            if (c.what == command) out.push_back(c.at - m_clockStart);
        return out;
    }
    // The pin writes of one bank's output register at `pin`, as (level, seconds).
    std::vector<std::pair<int, double>> outputs(int bank, int pin) {
        std::vector<std::pair<int, double>> out;
        for (const auto& w : board.trace())
            if (w.bank == bank && w.reg == GpioRegister::Out && w.pin == pin) out.emplace_back(w.level, w.at);
        return out;
    }

    ScriptedDeviceShell shell;
    SimulatedBoard board;

private:
    static void resetGlobals() {
        resetBoardGlobals();
        set_motion_turn(0);
        set_turn_x_en(0);
        set_turn_y_en(0);
        set_motion_x(0);
        set_motion_y(0);
        set_motion_x_en(0);
        set_motion_y_en(0);
    }

    double startSeconds() const {
        const timeval t = SystemClock::current().now();
        return t.tv_sec + t.tv_usec / 1e6;
    }

    std::mutex m_mutex;
    std::vector<Sound> m_sounds;
    std::vector<Frame> m_frames;
    std::unique_ptr<LinuxNetMgr> m_link;

protected:
    // The process clock when the board was made, so call times read as board seconds.
    double m_clockStart = startSeconds();
};
