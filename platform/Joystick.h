// Joysticks: how many there are, their capabilities and positions, and
// capture, which has a window told of the joystick's state at a polling
// period.
//
// A captured joystick is polled on the capturing window's thread by a window
// timer of this service (its messages go to a timer procedure, never to the
// window procedure). Each poll posts kMmJoy1ButtonDown / kMmJoy1ButtonUp for
// buttons that changed and kMmJoy1Move for the position (kMmJoy2... for the
// second joystick): at every poll, or, when the capture asked for changes
// only, when an axis moved by more than the joystick's threshold since the
// last move message. A capture ends when it is released or its window is
// destroyed.
//
// With the headless window backend the joysticks are scripted by tests
// (plat::headless below); otherwise they are the device nodes
// /dev/input/js0 ... /dev/input/js15, joystick id n being jsn.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace plat {

constexpr uint32_t kJoystickId1 = 0;
constexpr uint32_t kJoystickId2 = 1;
constexpr uint32_t kMaxJoysticks = 16;

// Results, with the platform's values.
constexpr uint32_t kJoyErrNoError = 0;
constexpr uint32_t kMmSysErrNoDriver = 6;
constexpr uint32_t kMmSysErrInvalParam = 11;
constexpr uint32_t kJoyErrParms = 165;
constexpr uint32_t kJoyErrNoCanDo = 166;
constexpr uint32_t kJoyErrUnplugged = 167;

// JoyCaps::caps.
constexpr uint32_t kJoyCapsHasZ = 0x0001;

struct JoyCaps {
    uint16_t manufacturerId;
    uint16_t productId;
    char name[32];  // system code page
    uint32_t xMin;
    uint32_t xMax;
    uint32_t yMin;
    uint32_t yMax;
    uint32_t zMin;
    uint32_t zMax;
    uint32_t numButtons;
    uint32_t periodMin;
    uint32_t periodMax;
    uint32_t caps;
    uint32_t maxAxes;
    uint32_t numAxes;
    uint32_t maxButtons;
};

// JoyInfoEx::flags: what to read.
constexpr uint32_t kJoyReturnX = 0x01;
constexpr uint32_t kJoyReturnY = 0x02;
constexpr uint32_t kJoyReturnZ = 0x04;
constexpr uint32_t kJoyReturnButtons = 0x80;
constexpr uint32_t kJoyReturnAll = 0xFF;

struct JoyInfoEx {
    uint32_t flags;
    uint32_t xPos;
    uint32_t yPos;
    uint32_t zPos;
    uint32_t buttons;       // bit n: button n + 1 is down
    uint32_t buttonNumber;  // how many buttons are down
};

// wParam of the joystick messages: the first four buttons down, and on the
// button messages the buttons that changed.
constexpr uint32_t kJoyButton1 = 0x0001;
constexpr uint32_t kJoyButton1Changed = 0x0100;

// The number of joystick ids offered: one past the highest id with a device,
// 0 when there is none.
uint32_t JoyGetNumDevs();
uint32_t JoyGetDevCaps(uint32_t id, JoyCaps* caps);
// Positions lie within the capabilities' ranges.
uint32_t JoyGetPosEx(uint32_t id, JoyInfoEx* info);
// The period is brought into the capabilities' range. A joystick held by
// another live window answers kJoyErrNoCanDo; capturing it again for the
// same window only changes the period and the mode.
uint32_t JoySetCapture(WindowHandle window, uint32_t id, uint32_t periodMs, bool changedOnly);
uint32_t JoyReleaseCapture(uint32_t id);
// How far (in position units) an axis must move for a move message of a
// capture that asked for changes only.
uint32_t JoySetThreshold(uint32_t id, uint32_t threshold);
uint32_t JoyGetThreshold(uint32_t id, uint32_t* threshold);

// Scripted joysticks of the headless backend: axes from 0 to 65535, starting
// centred (32767) with no button down.
namespace headless {
bool PlugJoystick(uint32_t id, uint32_t numButtons, bool hasZ);
void UnplugJoystick(uint32_t id);
void UnplugAllJoysticks();
// False for an id without a scripted joystick.
bool SetJoystickState(uint32_t id, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons);
}  // namespace headless

}  // namespace plat
