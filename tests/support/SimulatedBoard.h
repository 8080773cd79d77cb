#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/firmware/camera/Gpio.h"
#include "tests/support/FakeClock.h"

// The camera board as the GPIO layer sees it, mapped for the life of the object: twelve
// registers of its own, a stepper decoder per motor (each new phase of the four-phase
// order moves the motor one position, forward +1, backward -1), limit inputs computed from
// the positions (or stuck open), the key line and any action scripted on the process clock
// (a FakeClock: sleeps advance it and never wait), and a trace of every pin write.
class SimulatedBoard final : public GpioWatch {
public:
    struct Write {
        int bank;
        GpioRegister reg;
        int pin;
        int level;
        double at;  // seconds since the board was made
    };
    // Positions where an axis's switches close (revision 1 only); stuck: never closes.
    struct Axis {
        int min = -1000000;
        int max = 1000000;
        bool stuck = false;
    };
    enum { A = 0, B = 1 };

    SimulatedBoard() : m_clock(*this) {
        // Installed once more now that the board's clock is whole: its base installs it before
        // the board's parts are set, and other threads (a server's workers) may read it.
        SystemClock::install(&m_clock);
        gpioMapBank(0, m_regs[0]);
        gpioMapBank(1, m_regs[1]);
        gpioInstallWatch(this);
        drive();
    }
    ~SimulatedBoard() override {
        gpioInstallWatch(nullptr);
        gpioMapBank(0, nullptr);
        gpioMapBank(1, nullptr);
    }
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Motor A is the coil lines b0p30, b0p29, b0p28, b1p23; motor B b1p22..b1p19.
    void axis(int motor, Axis a) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_axis[motor] = a;
        driveLocked();
    }
    // An input pin's idle level (other than the switches and key), e.g. the revision pin.
    void level(int bank, int pin, int level) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_levels[bank] = level ? (m_levels[bank] | (1u << pin)) : (m_levels[bank] & ~(1u << pin));
        driveLocked();
    }
    // Key (b0p16) held down from `from` to `to`, seconds since the board was made.
    void keyDown(double from, double to) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_key.push_back({from, to});
        driveLocked();
    }
    // `action` runs once, in the first sleep that reaches `at` seconds.
    void at(double at, std::function<void()> action) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_actions.push_back({at, std::move(action)});
    }

    int position(int motor) {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_pos[motor];
    }
    int steps(int motor) {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_steps[motor];
    }
    std::vector<Write> trace() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_trace;
    }
    void clearTrace() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_trace.clear();
    }
    // Output register bit as the board last drove it.
    int output(int bank, int pin) {
        std::lock_guard<std::mutex> g(m_mutex);
        return (m_out[bank] >> pin) & 1u;
    }
    double now() const { return m_clock.seconds(); }
    FakeClock& clock() { return m_clock; }

    void stored(int bank, GpioRegister reg, int pin, bool set, uint32_t value) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_trace.push_back({bank, reg, pin, set ? 1 : 0, m_clock.seconds()});
        if (reg != GpioRegister::Out) return;
        m_out[bank] = value;
        decode(A, {bit(0, 30), bit(0, 29), bit(0, 28), bit(1, 23)});
        decode(B, {bit(1, 22), bit(1, 21), bit(1, 20), bit(1, 19)});
        driveLocked();
    }

private:
    class Clock final : public FakeClock {
    public:
        explicit Clock(SimulatedBoard& board) : FakeClock(1714572309, 0), m_board(board), m_start(micros()) {}
        void sleepMicros(uint32_t us) const override {
            FakeClock::sleepMicros(us);
            m_board.tick();
        }
        double seconds() const { return (micros() - m_start) / 1e6; }

    private:
        int64_t micros() const {
            const timeval t = now();
            return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
        }
        SimulatedBoard& m_board;
        int64_t m_start;
    };

    int bit(int bank, int pin) const { return (m_out[bank] >> pin) & 1u; }

    void decode(int motor, std::array<int, 4> lines) {
        static constexpr int kForward[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}};
        for (int i = 0; i < 4; ++i) {
            if (!std::equal(lines.begin(), lines.end(), kForward[i])) continue;
            if (i == m_phase[motor]) return;
            if (m_phase[motor] >= 0) {
                const int d = (i - m_phase[motor] + 4) % 4;
                if (d == 1) ++m_pos[motor];
                if (d == 3) --m_pos[motor];
                ++m_steps[motor];
            }
            m_phase[motor] = i;
            return;
        }
    }

    void tick() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            const double t = m_clock.seconds();
            for (auto& a : m_actions)
                if (a.fn && a.at <= t) due.push_back(std::exchange(a.fn, nullptr));
            driveLocked();
        }
        for (auto& fn : due) fn();
    }

    void drive() {
        std::lock_guard<std::mutex> g(m_mutex);
        driveLocked();
    }
    // Input levels from the idle levels, the switches and the key.
    void driveLocked() {
        uint32_t in[2] = {m_levels[0], m_levels[1]};
        auto closed = [&](int motor, bool atMin) {
            const Axis& a = m_axis[motor];
            if (a.stuck) return false;
            return atMin ? m_pos[motor] <= a.min : m_pos[motor] >= a.max;
        };
        auto put = [&](int bank, int pin, bool low) {
            if (low) in[bank] &= ~(1u << pin);
        };
        put(0, 1, closed(B, true));
        put(0, 2, closed(B, false));
        put(0, 4, closed(A, true));
        put(1, 26, closed(A, false));
        const double t = m_clock.seconds();
        for (auto [from, to] : m_key) put(0, 16, t >= from && t < to);
        gpioDriveInputs(0, in[0]);
        gpioDriveInputs(1, in[1]);
    }

    struct Action {
        double at;
        std::function<void()> fn;
    };

    volatile uint32_t m_regs[2][6] = {};
    std::mutex m_mutex;
    Clock m_clock;
    uint32_t m_out[2] = {0, 0};
    uint32_t m_levels[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    Axis m_axis[2];
    int m_pos[2] = {0, 0};
    int m_phase[2] = {-1, -1};
    int m_steps[2] = {0, 0};
    std::vector<std::pair<double, double>> m_key;
    std::vector<Action> m_actions;
    std::vector<Write> m_trace;
};
