/*
 * Provides movable-memory style blocks and a text clipboard on top of a desktop service that
 * speaks UTF-8. A thread opens the clipboard, reads or replaces its blocks and closes it; the
 * desktop's text is fetched when first asked for, and a change is written back at the close. One
 * mutex guards the block registry, the open state and both text slots, and helpers ending in
 * Locked expect it to be held. A headless service with its own mutex stands in when none is
 * installed.
 */
#include "platform/Clipboard.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Thread.h"

namespace plat {

struct GlobalBlock {
    std::vector<uint8_t> bytes;
    // Counts GlobalLock calls not yet matched by GlobalUnlock.
    int locks = 0;
    // Set once a slot owns the block; from then on GlobalFree refuses it and SetClipboardData will
    // not take it again.
    bool clipboard = false;  // belongs to the clipboard
};

namespace {

constexpr size_t kMaxGlobalBytes = size_t{256} << 20;

class HeadlessClipboard : public ClipboardService {
public:
    bool SetText(const std::string& utf8) override {
        std::lock_guard<std::mutex> lock(mutex);
        text = utf8;
        has = true;
        return true;
    }
    bool GetText(std::string* utf8) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (has) *utf8 = text;
        return has;
    }
    std::mutex mutex;
    std::string text;
    bool has = false;
};

struct Board {
    std::mutex mutex;
    // Handles are raw pointers, so membership here is tested before one is dereferenced; a freed
    // or foreign handle is not found.
    std::unordered_set<GlobalHandle> blocks;
    // Zero means closed.
    uint32_t openThread = 0;
    bool changed = false;  // emptied or set since opened
    GlobalHandle text = nullptr;
    GlobalHandle unicode = nullptr;
    ClipboardService* service = nullptr;
    HeadlessClipboard headless;
};

Board& B() {
    static Board* b = new Board;
    return *b;
}

ClipboardService& ServiceLocked() {
    return B().service ? *B().service : B().headless;
}

// Nulls the caller's slot as well, so freeing an empty slot or freeing twice does nothing.
void FreeLocked(GlobalHandle& h) {
    if (h) {
        B().blocks.erase(h);
        delete h;
        h = nullptr;
    }
}

GlobalHandle BlockLocked(const void* data, size_t bytes) {
    auto* b = new GlobalBlock;
    b->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    b->clipboard = true;
    B().blocks.insert(b);
    return b;
}

bool OpenByCaller() {
    return B().openThread == GetCurrentThreadId();
}

// The text of a block up to its first zero (of the format's unit).
std::string NarrowOf(GlobalHandle h) {
    const auto& v = h->bytes;
    const auto* p = reinterpret_cast<const char*>(v.data());
    return std::string(p, strnlen(p, v.size()));
}
std::u16string WideOf(GlobalHandle h) {
    // An odd last byte is dropped: 5 bytes give 2 units. A block without a terminator is used in
    // full.
    std::u16string out(h->bytes.size() / 2, u'\0');
    std::memcpy(out.data(), h->bytes.data(), out.size() * 2);
    const size_t end = out.find(u'\0');
    if (end != std::u16string::npos) out.resize(end);
    return out;
}

// Fills both formats from the desktop's text, once per opening.
void LoadLocked() {
    // After EmptyClipboard both slots are null but `changed` is set; without that test the
    // desktop's old text would come back.
    if (B().changed || B().text || B().unicode) return;
    std::string utf8;
    if (!ServiceLocked().GetText(&utf8)) return;
    std::u16string wide = ClipboardTextToUtf16(utf8);
    std::string narrow = Utf16ToSjis(wide);
    // The terminators count toward the block sizes: "ab" gives 6 bytes of UTF-16 and 3 bytes of
    // narrow text.
    wide.push_back(u'\0');
    narrow.push_back('\0');
    B().unicode = BlockLocked(wide.data(), wide.size() * 2);
    B().text = BlockLocked(narrow.data(), narrow.size());
}

}  // namespace

GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes) {
    if (bytes > kMaxGlobalBytes) return nullptr;
    auto* b = new GlobalBlock;
    b->bytes.assign(bytes, 0);  // always zero-filled
    std::lock_guard<std::mutex> lock(B().mutex);
    B().blocks.insert(b);
    return b;
}

void* GlobalLock(GlobalHandle block) {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!B().blocks.count(block)) return nullptr;
    block->locks++;
    // An empty block has no data to point at, so its own address serves as a non-null sign of
    // success. There are no bytes behind it for the caller to use.
    return block->bytes.empty() ? static_cast<void*>(block) : block->bytes.data();
}

bool GlobalUnlock(GlobalHandle block) {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!B().blocks.count(block) || block->locks == 0) return false;
    // True means the block is still locked. After two locks the first unlock returns true and the
    // second false, the same answer an unknown or unlocked handle gets.
    return --block->locks > 0;
}

size_t GlobalSize(GlobalHandle block) {
    std::lock_guard<std::mutex> lock(B().mutex);
    return B().blocks.count(block) ? block->bytes.size() : 0;
}

GlobalHandle GlobalFree(GlobalHandle block) {
    std::lock_guard<std::mutex> lock(B().mutex);
    // Returning the handle signals failure; success returns null.
    if (!B().blocks.count(block) || block->clipboard) return block;
    B().blocks.erase(block);
    delete block;
    return nullptr;
}

bool OpenClipboard(WindowHandle) {
    std::lock_guard<std::mutex> lock(B().mutex);
    const uint32_t self = GetCurrentThreadId();
    // The thread that holds the clipboard may open it again, but openings are not counted, so a
    // single close ends them all.
    if (B().openThread && B().openThread != self) return false;
    B().openThread = self;
    return true;
}

bool CloseClipboard() {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!OpenByCaller()) return false;
    B().openThread = 0;
    if (B().changed) {
        std::string utf8;
        // UTF-16 is preferred when both formats exist, because the narrow text may have lost
        // characters. If the clipboard was emptied and nothing was set, the service receives an
        // empty string.
        if (B().unicode) {
            utf8 = ClipboardTextFromUtf16(WideOf(B().unicode));
        } else if (B().text) {
            utf8 = ClipboardTextFromSjis(NarrowOf(B().text));
        }
        ServiceLocked().SetText(utf8);
    }
    // The desktop's clipboard is read afresh at the next opening.
    B().changed = false;
    // Handles returned by GetClipboardData die here, so callers must copy the text before closing.
    FreeLocked(B().text);
    FreeLocked(B().unicode);
    return true;
}

bool EmptyClipboard() {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!OpenByCaller()) return false;
    FreeLocked(B().text);
    FreeLocked(B().unicode);
    B().changed = true;
    return true;
}

GlobalHandle SetClipboardData(uint32_t format, GlobalHandle block) {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!OpenByCaller() || (format != kCfText && format != kCfUnicodeText) ||
        !B().blocks.count(block) || block->clipboard) {
        return nullptr;
    }
    GlobalHandle& slot = format == kCfText ? B().text : B().unicode;
    // The first set of an opening drops both loaded formats. Otherwise, after setting narrow text,
    // the desktop's old UTF-16 block would remain and win at the close.
    if (!B().changed) {
        FreeLocked(B().text);
        FreeLocked(B().unicode);
        B().changed = true;
    }
    FreeLocked(slot);
    // Ownership passes to the clipboard here, so the caller must no longer free the block.
    block->clipboard = true;
    slot = block;
    return block;
}

GlobalHandle GetClipboardData(uint32_t format) {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (!OpenByCaller() || (format != kCfText && format != kCfUnicodeText)) return nullptr;
    LoadLocked();
    // Each format is made from the other when only one was set.
    if (format == kCfUnicodeText && !B().unicode && B().text) {
        // The converted block is kept in its slot, so later calls return the same handle until the
        // slot is freed.
        std::u16string wide = SjisToUtf16(NarrowOf(B().text));
        wide.push_back(u'\0');
        B().unicode = BlockLocked(wide.data(), wide.size() * 2);
    }
    if (format == kCfText && !B().text && B().unicode) {
        std::string narrow = Utf16ToSjis(WideOf(B().unicode));
        narrow.push_back('\0');
        B().text = BlockLocked(narrow.data(), narrow.size());
    }
    return format == kCfText ? B().text : B().unicode;
}

bool IsClipboardFormatAvailable(uint32_t format) {
    if (format != kCfText && format != kCfUnicodeText) return false;
    std::lock_guard<std::mutex> lock(B().mutex);
    if (OpenByCaller()) {
        LoadLocked();
        // Either format is enough, since GetClipboardData can make the other from it.
        return B().text || B().unicode;
    }
    std::string ignored;
    // A thread that has not opened the clipboard asks the service directly and leaves the slots
    // alone, so it does not see another thread's unclosed changes.
    return ServiceLocked().GetText(&ignored);
}

void SetClipboardService(ClipboardService* service) {
    std::lock_guard<std::mutex> lock(B().mutex);
    B().service = service;
}

void SetHeadlessClipboardText(const std::string& utf8, bool has) {
    std::lock_guard<std::mutex> lock(B().headless.mutex);
    B().headless.text = has ? utf8 : std::string();
    B().headless.has = has;
}

bool GetHeadlessClipboardText(std::string* utf8) {
    std::lock_guard<std::mutex> lock(B().headless.mutex);
    if (B().headless.has && utf8) *utf8 = B().headless.text;
    return B().headless.has;
}

std::u16string ClipboardTextToUtf16(const std::string& utf8, size_t maxBytes) {
    // The limit is given in bytes of UTF-16, so 100 bytes allow 50 units.
    return Utf8ToUtf16Lenient(utf8, maxBytes / sizeof(char16_t));
}

std::string ClipboardTextToSjis(const std::string& utf8, size_t maxBytes) {
    return Utf16ToSjis(ClipboardTextToUtf16(utf8, maxBytes));
}

std::string ClipboardTextFromUtf16(const std::u16string& text) {
    return Utf16ToUtf8Lenient(text, kMaxClipboardBytes);
}

std::string ClipboardTextFromSjis(const std::string& sjis) {
    // Going through UTF-16 puts narrow text under the same kMaxClipboardBytes limit as wide text.
    return ClipboardTextFromUtf16(SjisToUtf16(sjis));
}

}  // namespace plat
