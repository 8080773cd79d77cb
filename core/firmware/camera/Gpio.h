#pragma once

#include <cstdint>

// The board's two GPIO banks, six 32-bit registers each; bit n belongs to pin n. The
// platform maps the register block and sets the twelve pointers; nothing here holds an
// address. While a pointer is null (the desktop, the hub) the pin operations touch no
// memory and a reading is 1, as an idle pull-up input reads. Each read-modify-write holds
// its bank's mutex, so changes from several threads never lose a bit. Any thread.
extern "C" {
extern volatile uint32_t* GPIO0_BaseReg;
extern volatile uint32_t* GPIO0_PinDirReg;
extern volatile uint32_t* GPIO0_OutReg;
extern volatile uint32_t* GPIO0_InReg;
extern volatile uint32_t* GPIO0_PinPullENReg;
extern volatile uint32_t* GPIO0_PinPullUpReg;
extern volatile uint32_t* GPIO1_BaseReg;
extern volatile uint32_t* GPIO1_PinDirReg;
extern volatile uint32_t* GPIO1_OutReg;
extern volatile uint32_t* GPIO1_InReg;
extern volatile uint32_t* GPIO1_PinPullENReg;
extern volatile uint32_t* GPIO1_PinPullUpReg;

// Input with pull-up: direction bit cleared, pull-enable and pull-up bits set.
void GPIO0_SetInput(int pin);
void GPIO1_SetInput(int pin);
// Output: direction bit set.
void GPIO0_SetOutput(int pin);
void GPIO1_SetOutput(int pin);
// Level 1 sets the output bit, 0 clears it, any other level changes nothing.
void GPIO0_Write(int pin, int level);
void GPIO1_Write(int pin, int level);
// 1 when the input bit is set (or the bank is not mapped), else 0.
int GPIO0_Read(int pin);
int GPIO1_Read(int pin);
}

// The registers of a bank, in the order of the pointers above.
enum class GpioRegister { Base, PinDir, Out, In, PinPullEN, PinPullUp };

// Told of every register store after it happened (outside the bank's lock, so it may
// call the pin operations itself); a simulated board installs one. Null: none.
class GpioWatch {
public:
    virtual ~GpioWatch() = default;
    // `pin` was set (or cleared) in `reg`, which now holds `value`.
    virtual void stored(int bank, GpioRegister reg, int pin, bool set, uint32_t value) = 0;
};
void gpioInstallWatch(GpioWatch* watch);

// Whether the platform mapped the block (every output and input register set).
bool gpioMapped();
// Points bank `bank`'s six pointers at `regs` (six registers), or clears them for null.
void gpioMapBank(int bank, volatile uint32_t* regs);
// Sets bank `bank`'s input register under its lock, as the pins' levels would (a
// simulated board); nothing when unmapped.
void gpioDriveInputs(int bank, uint32_t levels);
