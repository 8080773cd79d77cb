#pragma once

// The core's lock interface. No virtual destructor on purpose: locks are held by
// value and never deleted through this interface.
class ILock {
public:
    virtual void Lock() = 0;
    virtual void UnLock() = 0;

protected:
    ~ILock() = default;
};
