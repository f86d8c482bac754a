// Keys of the X keyboard in the engine's terms.
#pragma once

#include <cstdint>

namespace plat::desktop {

// The virtual key of a keysym as the unshifted key of group 0 gives it;
// 0 for a keysym without one.
uint32_t VirtualKeyFromKeysym(uint32_t keysym);

// The PC set-1 scan code of an X keycode of the evdev keymap (keycode - 8
// is the kernel's key number), with kExtendedScanCode for an extended key;
// 0 for a keycode without one.
uint32_t ScanCodeFromKeycode(uint32_t keycode);

}  // namespace plat::desktop
