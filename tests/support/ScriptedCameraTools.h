#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScriptedDeviceShell.h"

// The camera's Wi-Fi and storage-card tools as rules of a ScriptedDeviceShell, with state:
// the scripts load and unload the driver modules, `lsmod` lists the module they loaded,
// ifconfig lists ra0 once a mode brought it up, `iwlist` prints the scan's ESSID lines, and
// `df` and `ls /dev` describe a card that is absent, present or mounted.
class ScriptedCameraTools {
public:
    enum class Module { None, AccessPoint, Station };
    enum class Card { Absent, Present, Mounted, MountedAtSecondProbe };

    static constexpr char kMountLine[] = "/dev/mmcblk0p1            7.4G    1.2G    6.2G  16% /mnt/mmc\n";

    explicit ScriptedCameraTools(ScriptedDeviceShell& shell) {
        answer(shell, "lsmod | grep \"mt7601Uap\"", [this] {
            return m_module == Module::AccessPoint ? std::string("mt7601Uap 1009420 1 - Live 0xbf000000\n") : "";
        });
        answer(shell, "lsmod | grep \"mt7601Usta\"", [this] {
            return m_module == Module::Station ? std::string("mt7601Usta 1183708 1 - Live 0xbf000000\n") : "";
        });
        effect(shell, "/mnt/mtd/DevManager/wifi_down.sh", [this] { down(); });
        effect(shell, "/mnt/mtd/DevManager/AP_down.sh", [this] { down(); });
        effect(shell, "/mnt/mtd/DevManager/AP_up.sh", [this] {
            m_module = Module::AccessPoint;
            m_ra0 = m_interfaceWorks;
        });
        effect(shell, "/sbin/insmod /lib/modules/mt7601Usta_v2.ko", [this] { m_module = Module::Station; });
        effect(shell, "ifconfig ra0 up", [this] { m_ra0 = m_interfaceWorks && m_module != Module::None; });
        answer(shell, "ifconfig | grep \"ra0\"", [this] {
            return m_ra0 ? std::string("ra0       Link encap:Ethernet  HWaddr 00:11:22:33:44:55  \n") : "";
        });
        answer(shell, "/gm/bin/iwlist ra0 scanning | grep \"ESSID\" | cut -c 28-", [this] {
            std::string out;
            for (const std::string& name : m_networks) out += name + "\n";
            return out;
        });
        answer(shell, "df -h | grep \"/mnt/mmc\"", [this] {
            ++m_dfProbes;
            const bool mounted = m_card == Card::Mounted || (m_card == Card::MountedAtSecondProbe && m_dfProbes >= 2);
            return mounted ? std::string(kMountLine) : "";
        });
        answer(shell, "ls /dev |  grep \"mmcblk0\"", [this] {
            return m_card == Card::Absent ? std::string() : std::string("mmcblk0\nmmcblk0p1\n");
        });
    }

    // Taken once more so the answers given on server workers happen before the end.
    ~ScriptedCameraTools() { std::lock_guard<std::mutex> g(m_mutex); }
    ScriptedCameraTools(const ScriptedCameraTools&) = delete;
    ScriptedCameraTools& operator=(const ScriptedCameraTools&) = delete;

    // The state as the camera starts: module loaded, whether ra0 is up, and so on.
    void module(Module m, bool ra0Up) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_module = m;
        m_ra0 = ra0Up;
    }
    // False: the mode scripts run but ra0 never comes up (a broken adapter).
    void interfaceWorks(bool works) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_interfaceWorks = works;
    }
    // The scan's lines as the cut leaves them (from column 28 on).
    void networks(std::vector<std::string> names) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_networks = std::move(names);
    }
    void card(Card c) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_card = c;
        m_dfProbes = 0;
    }
    Module loaded() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_module;
    }

private:
    template <typename F>
    void answer(ScriptedDeviceShell& shell, const std::string& command, F f) {
        ScriptedDeviceShell::Rule r;
        r.answer = [this, f] {
            std::lock_guard<std::mutex> g(m_mutex);
            return f();
        };
        shell.rule(command, std::move(r));
    }
    template <typename F>
    void effect(ScriptedDeviceShell& shell, const std::string& command, F f) {
        ScriptedDeviceShell::Rule r;
        r.effect = [this, f] {
            std::lock_guard<std::mutex> g(m_mutex);
            f();
        };
        shell.rule(command, std::move(r));
    }
    void down() {
        m_module = Module::None;
        m_ra0 = false;
    }

    std::mutex m_mutex;
    Module m_module = Module::None;
    bool m_ra0 = false;
    bool m_interfaceWorks = true;
    std::vector<std::string> m_networks;
    Card m_card = Card::Absent;
    int m_dfProbes = 0;
};
