/*
 * Sets, clears and reads single bits in two banks of registers, reached through global pointers
 * that may be null. The exported pin functions pick the bank; changes then go through change and
 * readings through read, which check the pin and hold the bank's mutex around the pointer lookup
 * and the register access. Mapping a bank takes the same mutex, so a pin operation here does not
 * meet a half-mapped bank. An installed watch hears of a store once the mutex is free.
 */
#include "core/firmware/camera/Gpio.h"

#include <atomic>
#include <mutex>

// Volatile keeps the compiler from dropping or merging register accesses but does not make a
// read-modify-write atomic; the bank mutex does that.
volatile uint32_t* GPIO0_BaseReg = nullptr;
volatile uint32_t* GPIO0_PinDirReg = nullptr;
volatile uint32_t* GPIO0_OutReg = nullptr;
volatile uint32_t* GPIO0_InReg = nullptr;
volatile uint32_t* GPIO0_PinPullENReg = nullptr;
volatile uint32_t* GPIO0_PinPullUpReg = nullptr;
volatile uint32_t* GPIO1_BaseReg = nullptr;
volatile uint32_t* GPIO1_PinDirReg = nullptr;
volatile uint32_t* GPIO1_OutReg = nullptr;
volatile uint32_t* GPIO1_InReg = nullptr;
volatile uint32_t* GPIO1_PinPullENReg = nullptr;
volatile uint32_t* GPIO1_PinPullUpReg = nullptr;

namespace {
std::mutex g_bankLock[2];
std::atomic<GpioWatch*> g_watch{nullptr};

// Returns the global pointer itself by reference, so gpioMapBank can assign through it and a new
// mapping is seen at the next call. The columns must keep the order of GpioRegister, and bank must
// be 0 or 1, as it is not checked here.
volatile uint32_t*& pointer(int bank, GpioRegister reg) {
    static volatile uint32_t** const table[2][6] = {
        {&GPIO0_BaseReg, &GPIO0_PinDirReg, &GPIO0_OutReg, &GPIO0_InReg, &GPIO0_PinPullENReg, &GPIO0_PinPullUpReg},
        {&GPIO1_BaseReg, &GPIO1_PinDirReg, &GPIO1_OutReg, &GPIO1_InReg, &GPIO1_PinPullENReg, &GPIO1_PinPullUpReg}};
    return *table[bank][static_cast<int>(reg)];
}

// Shifting a 32-bit value by a negative count or by 32 and more is undefined, so this is tested
// before a shift by pin.
bool validPin(int pin) { return pin >= 0 && pin < 32; }

// Sets or clears one bit of a register under the bank's lock; nothing when unmapped.
void change(int bank, GpioRegister reg, int pin, bool set) {
    if (!validPin(pin)) return;
    uint32_t value = 0;
    {
        std::lock_guard<std::mutex> guard(g_bankLock[bank]);
        volatile uint32_t* r = pointer(bank, reg);
        if (!r) return;
        // Pin 5 gives 0x20: a register holding 0x81 becomes 0xA1 when set and stays 0x81 when
        // cleared.
        const uint32_t bit = 1u << pin;
        value = set ? (*r | bit) : (*r & ~bit);
        *r = value;
    }
    // The value was copied under the lock; another thread may have changed the register again by
    // now.
    if (GpioWatch* w = g_watch.load()) w->stored(bank, reg, pin, set, value);
}

// Each step locks the bank by itself, so another thread's change can fall between them, and a
// watch is told of three stores.
void setInput(int bank, int pin) {
    change(bank, GpioRegister::PinDir, pin, false);
    change(bank, GpioRegister::PinPullEN, pin, true);
    change(bank, GpioRegister::PinPullUp, pin, true);
}

void write(int bank, int pin, int level) {
    if (level == 0 || level == 1) change(bank, GpioRegister::Out, pin, level == 1);
}

int read(int bank, int pin) {
    if (!validPin(pin)) return 1;
    std::lock_guard<std::mutex> guard(g_bankLock[bank]);
    volatile uint32_t* r = pointer(bank, GpioRegister::In);
    if (!r) return 1;
    return (*r >> pin) & 1u;
}
}  // namespace

extern "C" {
void GPIO0_SetInput(int pin) { setInput(0, pin); }
void GPIO1_SetInput(int pin) { setInput(1, pin); }
void GPIO0_SetOutput(int pin) { change(0, GpioRegister::PinDir, pin, true); }
void GPIO1_SetOutput(int pin) { change(1, GpioRegister::PinDir, pin, true); }
void GPIO0_Write(int pin, int level) { write(0, pin, level); }
void GPIO1_Write(int pin, int level) { write(1, pin, level); }
int GPIO0_Read(int pin) { return read(0, pin); }
int GPIO1_Read(int pin) { return read(1, pin); }
}

// The watch is not owned. A change on another thread may already have loaded the old pointer, so
// the old watch must live until such calls are over.
void gpioInstallWatch(GpioWatch* watch) { g_watch.store(watch); }

bool gpioMapped() {
    // The banks are locked one after the other, not together, so no lock order between them is
    // needed.
    for (int bank = 0; bank < 2; ++bank) {
        std::lock_guard<std::mutex> guard(g_bankLock[bank]);
        if (!pointer(bank, GpioRegister::Out) || !pointer(bank, GpioRegister::In)) return false;
    }
    return true;
}

void gpioMapBank(int bank, volatile uint32_t* regs) {
    if (bank != 0 && bank != 1) return;
    std::lock_guard<std::mutex> guard(g_bankLock[bank]);
    // The offset counts 32-bit registers, so PinPullUp, the last with i = 5, lies 20 bytes after
    // regs.
    for (int i = 0; i < 6; ++i) pointer(bank, static_cast<GpioRegister>(i)) = regs ? regs + i : nullptr;
}

void gpioDriveInputs(int bank, uint32_t levels) {
    if (bank != 0 && bank != 1) return;
    std::lock_guard<std::mutex> guard(g_bankLock[bank]);
    if (volatile uint32_t* r = pointer(bank, GpioRegister::In)) *r = levels;
}
