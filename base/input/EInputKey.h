// The input records of the input filter: one key of one device, and the
// assignment of an input key to an output key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/EString.h"

// Device types.
enum : int32_t {
    kInputDeviceKeyboard = 0,
    kInputDeviceMouse = 1,
    kInputDeviceJoystick = 2,  // also the input slots
    kInputDeviceCommand = 3,
};

// Joystick key codes: the four directions, then 32 buttons.
enum : int32_t {
    kJoystickUp = 0,
    kJoystickDown = 1,
    kJoystickLeft = 2,
    kJoystickRight = 3,
    kJoystickButton0 = 4,
    kJoystickCodeCount = 36,
};

// Mouse key codes.
enum : int32_t {
    kMouseLeft = 1,
    kMouseRight = 2,
    kMouseMiddle = 4,
    kMouseExtra = 5,         // either extra button
    kMouseWheelUp = 0x26,    // wheel turned towards the user
    kMouseWheelDown = 0x28,  // wheel turned away from the user
};

// A plain record. Keyboard codes are virtual-key codes, with the modifier
// bits of the context_key mode for keys other than the modifiers; command
// records carry code 0 and the command text.
struct EInputKey {
    int32_t deviceType = kInputDeviceKeyboard;
    int32_t deviceNumber = 0;
    int32_t keyCode = 0;
    EWideString command;

    EInputKey() = default;
    EInputKey(int32_t type, int32_t number, int32_t code, const WChar* text = nullptr)
        : deviceType(type), deviceNumber(number), keyCode(code), command(text) {}

    // Records live on the global heap; a failed allocation gives null.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};

// Orders by device type, device number and key code (signed), then by the
// command text (ordinal, null as empty).
int32_t CompareInputKey(const EInputKey& a, const EInputKey& b);
inline bool operator==(const EInputKey& a, const EInputKey& b) {
    return CompareInputKey(a, b) == 0;
}

// An entry of the command table: the input and the output it owns.
struct EInputKeyAssign {
    EInputKey input;
    EInputKey* output = nullptr;

    EInputKeyAssign() = default;
    EInputKeyAssign(const EInputKeyAssign&) = delete;
    EInputKeyAssign& operator=(const EInputKeyAssign&) = delete;
    ~EInputKeyAssign() { delete output; }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};
