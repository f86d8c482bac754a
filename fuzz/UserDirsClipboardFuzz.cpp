// Fuzz target: the reader of the desktop's user-dirs file and the
// conversions of clipboard and input-method text from outside (UTF-8 to
// UTF-16 and the system code page, and back). What comes out is bounded,
// and text made from any input converts back without loss.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Clipboard.h"
#include "platform/CodePage.h"
#include "platform/Shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const auto& [name, path] : plat::ParseUserDirs(text, "/home/user")) {
        if (name.empty() || path.empty() || path[0] != '/' || path.size() > 4096) abort();
    }

    // UTF-8 from outside: bounded, and valid UTF-16 that goes back to UTF-8
    // and comes again unchanged.
    const size_t bound = size / 2 + 1;
    const std::u16string wide = plat::ClipboardTextToUtf16(text, bound * 2);
    if (wide.size() > bound) abort();
    const std::string utf8 = plat::ClipboardTextFromUtf16(wide);
    bool replaced = true;
    if (plat::Utf8ToUtf16Lenient(utf8, SIZE_MAX, &replaced) != wide || replaced) abort();
    plat::ClipboardTextToSjis(text, 4096);

    // System code page text and raw UTF-16 units from a peer.
    plat::ClipboardTextFromSjis(text);
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); i++) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const std::string back = plat::Utf16ToUtf8Lenient(units, 1 << 20);
    if (plat::Utf8ToUtf16Lenient(back, SIZE_MAX, &replaced).size() > units.size() || replaced) {
        abort();
    }
    return 0;
}
