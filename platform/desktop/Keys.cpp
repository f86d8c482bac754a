/*
 * Turns what X says about a key into the two numbers a key message of the engine carries: a
 * virtual key, taken from the keysym, and a set-1 scan code, taken from the keycode. The two
 * lookups are independent and keep no state. Each computes its answer where the two numberings run
 * in step and searches a constant table for the rest, answering 0 for a key that neither covers.
 */
#include "platform/desktop/Keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "platform/Message.h"
#include "platform/WindowBackend.h"

namespace plat::desktop {
namespace {

struct KeysymKey {
    uint32_t keysym;
    uint32_t vk;
};

// Several keysyms share one virtual key, as both shifts do, so the table cannot be read backwards;
// which side was pressed shows in the scan code. Letters, digits, keypad digits and F1 to F24 are
// absent because VirtualKeyFromKeysym computes them before it searches here.
constexpr KeysymKey kKeys[] = {
    {XK_BackSpace, kVkBack},
    {XK_Tab, kVkTab},
    {XK_ISO_Left_Tab, kVkTab},
    {XK_Clear, 0x0C},
    {XK_Return, kVkReturn},
    {XK_KP_Enter, kVkReturn},
    {XK_Shift_L, kVkShift},
    {XK_Shift_R, kVkShift},
    {XK_Control_L, kVkControl},
    {XK_Control_R, kVkControl},
    {XK_Alt_L, kVkMenu},
    {XK_Alt_R, kVkMenu},
    {XK_Meta_L, kVkMenu},
    {XK_Meta_R, kVkMenu},
    {XK_ISO_Level3_Shift, kVkMenu},
    {XK_Pause, kVkPause},
    {XK_Caps_Lock, kVkCapital},
    {XK_Hiragana_Katakana, 0x15},  // kana
    {XK_Kanji, 0x19},
    {XK_Escape, kVkEscape},
    {XK_Henkan, 0x1C},    // convert
    {XK_Muhenkan, 0x1D},  // non-convert
    {XK_space, kVkSpace},
    {XK_Prior, kVkPrior},
    {XK_Next, kVkNext},
    {XK_End, kVkEnd},
    {XK_Home, kVkHome},
    {XK_Left, kVkLeft},
    {XK_Up, kVkUp},
    {XK_Right, kVkRight},
    {XK_Down, kVkDown},
    {XK_Select, 0x29},
    {XK_Print, 0x2C},
    {XK_Execute, 0x2B},
    {XK_Insert, kVkInsert},
    {XK_Delete, kVkDelete},
    {XK_Help, 0x2F},
    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},
    // The keypad without num lock, as an unshifted key reads it.
    {XK_KP_Insert, kVkInsert},
    {XK_KP_End, kVkEnd},
    {XK_KP_Down, kVkDown},
    {XK_KP_Next, kVkNext},
    {XK_KP_Left, kVkLeft},
    {XK_KP_Begin, 0x0C},
    {XK_KP_Right, kVkRight},
    {XK_KP_Home, kVkHome},
    {XK_KP_Up, kVkUp},
    {XK_KP_Prior, kVkPrior},
    {XK_KP_Delete, kVkDelete},
    {XK_KP_Multiply, kVkMultiply},
    {XK_KP_Add, kVkAdd},
    {XK_KP_Separator, 0x6C},
    {XK_KP_Subtract, kVkSubtract},
    {XK_KP_Decimal, kVkDecimal},
    {XK_KP_Divide, kVkDivide},
    {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    // Punctuation by the character of the unshifted key (US and Japanese
    // layouts).
    {XK_semicolon, 0xBA},
    {XK_colon, 0xBA},
    {XK_equal, 0xBB},
    {XK_plus, 0xBB},
    {XK_comma, 0xBC},
    {XK_minus, 0xBD},
    {XK_period, 0xBE},
    {XK_slash, 0xBF},
    {XK_grave, 0xC0},
    {XK_at, 0xC0},
    {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},
    {XK_yen, 0xDC},
    {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE},
    {XK_asciicircum, 0xDE},
    {XK_less, 0xE2},
    {XK_Zenkaku_Hankaku, 0xF4},
    {XF86XK_AudioMute, 0xAD},
    {XF86XK_AudioLowerVolume, 0xAE},
    {XF86XK_AudioRaiseVolume, 0xAF},
};

// Kernel key numbers whose set-1 code is not the number itself.
struct KeyScan {
    uint32_t key;
    uint32_t scan;
};
// The flag is or-ed onto the code: key 97, right control, has the same 0x1D as key 29, left
// control, and differs by the flag alone.
constexpr uint32_t kE = kExtendedScanCode;
constexpr KeyScan kScans[] = {
    {85, 0x76},       {86, 0x56},       {87, 0x57},       {88, 0x58},       {89, 0x73},
    {90, 0x78},       {91, 0x77},       {92, 0x79},       {93, 0x70},       {94, 0x7B},
    {95, 0x5C},       {96, 0x1C | kE},  {97, 0x1D | kE},  {98, 0x35 | kE},  {99, 0x37 | kE},
    {100, 0x38 | kE}, {102, 0x47 | kE}, {103, 0x48 | kE}, {104, 0x49 | kE}, {105, 0x4B | kE},
    {106, 0x4D | kE}, {107, 0x4F | kE}, {108, 0x50 | kE}, {109, 0x51 | kE}, {110, 0x52 | kE},
    {111, 0x53 | kE}, {113, 0x20 | kE}, {114, 0x2E | kE}, {115, 0x30 | kE}, {117, 0x59},
    {119, 0x45},      {121, 0x7E},      {122, 0x72},      {123, 0x71},      {124, 0x7D},
    {125, 0x5B | kE}, {126, 0x5C | kE}, {127, 0x5D | kE},
};

}  // namespace

// The ranges work because X numbers each of these runs without gaps: XK_b is one past XK_a and
// gives 'B', XK_F5 gives kVkF1 + 4. Both cases of a letter give the capital.
uint32_t VirtualKeyFromKeysym(uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return keysym - XK_a + 'A';
    if (keysym >= XK_A && keysym <= XK_Z) return keysym;
    if (keysym >= XK_0 && keysym <= XK_9) return keysym;
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return kVkNumpad0 + (keysym - XK_KP_0);
    if (keysym >= XK_F1 && keysym <= XK_F24) return kVkF1 + (keysym - XK_F1);
    for (const KeysymKey& k : kKeys) {
        if (k.keysym == keysym) return k.vk;
    }
    return 0;
}

// Keycodes below 8 are turned away first, since the unsigned subtraction would wrap. Keycode 38 is
// key 30 and answers 0x1E as it stands; keycode 114 is key 106 and finds 0x4D with the extended
// flag. Key 0 and gaps in the table, such as 101, end at 0.
uint32_t ScanCodeFromKeycode(uint32_t keycode) {
    if (keycode < 8) return 0;
    const uint32_t key = keycode - 8;
    if (key >= 1 && key <= 84) return key;  // the set-1 block itself
    for (const KeyScan& k : kScans) {
        if (k.key == key) return k.scan;
    }
    return 0;
}

}  // namespace plat::desktop
