/*
 * Checks the two key translations against tables: X keysyms to virtual keys, and X keycodes to
 * scan codes. In both directions an unknown key is expected to give 0.
 */
#include "platform/desktop/Keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/Message.h"
#include "platform/WindowBackend.h"

namespace plat::desktop {
namespace {

TEST(KeysTest, KeysymsGiveVirtualKeys) {
    // Letters give the capital's code whatever their case, as XK_a and XK_Z show.
    const struct {
        uint32_t keysym;
        uint32_t vk;
    } cases[] = {
        {XK_a, 'A'},           {XK_Z, 'Z'},          {XK_7, '7'},
        {XK_F1, kVkF1},        {XK_F12, kVkF12},     {XK_KP_3, kVkNumpad0 + 3},
        {XK_KP_Home, kVkHome}, {XK_Return, kVkReturn}, {XK_Shift_R, kVkShift},
        {XK_Control_L, kVkControl}, {XK_Alt_L, kVkMenu}, {XK_Left, kVkLeft},
        {XK_minus, 0xBD},      {XK_Henkan, 0x1C},    {XK_kana_A, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.vk) << c.keysym;
}

TEST(KeysTest, KeycodesGiveSetOneScanCodes) {
    // The flag is combined with the code, which keeps keys sharing a base code apart: right
    // control is 0x1D with it.
    const uint32_t e = kExtendedScanCode;
    const struct {
        uint32_t keycode;
        uint32_t scan;
    } cases[] = {
        {9, 0x01},       // escape
        {38, 0x1E},      // a
        {50, 0x2A},      // left shift
        {96, 0x58},      // F12
        {104, 0x1C | e}, // keypad enter
        {105, 0x1D | e}, // right control
        {113, 0x4B | e}, // left
        {119, 0x53 | e}, // delete
        {100, 0x79},     // henkan
        {3, 0},
        {255, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanCodeFromKeycode(c.keycode), c.scan) << c.keycode;
}

}  // namespace
}  // namespace plat::desktop
