// The clipboard: text in two formats, the system code page (kCfText) and
// UTF-16 (kCfUnicodeText), each made from the other when only one is there.
//
// Data travels in movable memory blocks (GlobalAlloc); SetClipboardData
// takes the block, GetClipboardData lends one that stays the clipboard's.
// The desktop's clipboard holds UTF-8 text; it is outside data, so what is
// read from it is bounded (16 MiB), invalid sequences become U+FFFD, a zero
// ends it, and what the system code page lacks becomes '?' in kCfText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/WindowTypes.h"

namespace plat {

constexpr uint32_t kCfText = 1;
constexpr uint32_t kCfUnicodeText = 13;

// Movable memory blocks.
struct GlobalBlock;
using GlobalHandle = GlobalBlock*;
constexpr uint32_t kGmemFixed = 0x0000;
constexpr uint32_t kGmemMoveable = 0x0002;
constexpr uint32_t kGmemZeroInit = 0x0040;
// Null for a size above 256 MiB or when memory runs out.
GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes);
void* GlobalLock(GlobalHandle block);
bool GlobalUnlock(GlobalHandle block);
size_t GlobalSize(GlobalHandle block);
// Null on success; the block itself when it cannot be freed (the
// clipboard's own, or not a block).
GlobalHandle GlobalFree(GlobalHandle block);

// One thread opens the clipboard at a time; false while another has it.
bool OpenClipboard(WindowHandle owner);
// Writes what was set since EmptyClipboard to the desktop.
bool CloseClipboard();
bool EmptyClipboard();
// Takes the block (text with its terminating zero) and answers it; null
// when the clipboard is not open by the caller or the format is not text.
GlobalHandle SetClipboardData(uint32_t format, GlobalHandle block);
GlobalHandle GetClipboardData(uint32_t format);
bool IsClipboardFormatAvailable(uint32_t format);

// The desktop's clipboard, as UTF-8 text.
class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    virtual bool SetText(const std::string& utf8) = 0;
    // False when the clipboard holds no text.
    virtual bool GetText(std::string* utf8) = 0;
};
// Installs the service (null restores the headless one).
void SetClipboardService(ClipboardService* service);

// The headless clipboard's text (UTF-8); `has` false empties it.
void SetHeadlessClipboardText(const std::string& utf8, bool has = true);
bool GetHeadlessClipboardText(std::string* utf8);

// The conversions at the desktop's edge, for the clipboard and its tests.
// `maxBytes` bounds what is read.
constexpr size_t kMaxClipboardBytes = size_t{16} << 20;
std::u16string ClipboardTextToUtf16(const std::string& utf8, size_t maxBytes = kMaxClipboardBytes);
std::string ClipboardTextToSjis(const std::string& utf8, size_t maxBytes = kMaxClipboardBytes);
std::string ClipboardTextFromUtf16(const std::u16string& text);
std::string ClipboardTextFromSjis(const std::string& sjis);

}  // namespace plat
