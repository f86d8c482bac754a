/*
 * Ties windows to input-method contexts and turns committed text into window messages. One
 * process-wide table, guarded by its mutex, holds the live contexts and which window uses which;
 * Valid and the helpers ending in Locked expect that mutex held. A delivery picks the target
 * window, moves to its thread, stores the text in the context's result, sends the composition
 * message and clears the result. Default processing reads the same result during that message and
 * posts it as characters.
 */
#include "platform/Ime.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/WindowInternal.h"

namespace plat {

struct ImeContextObject {
    bool open = false;
    CompositionForm form{kCfsDefault, {0, 0}, {0, 0, 0, 0}};
    std::vector<uint8_t> font;
    std::u16string result;  // during a commit only
    bool owned = false;     // a window's own context, made on first use
};

namespace {

// 16 MiB of UTF-16 at 2 bytes a unit: 8,388,608 units.
constexpr size_t kMaxCommitUnits = (size_t{16} << 20) / sizeof(char16_t);

// Stands in while no service is set. It has a mutex of its own because its calls arrive with the
// table unlocked.
class RecordingIme : public ImeService {
public:
    void FocusChanged(WindowHandle window, bool open) override {
        std::lock_guard<std::mutex> lock(mutex);
        state.focus = window;
        state.open = open;
    }
    void CompositionMoved(WindowHandle, Point p) override {
        std::lock_guard<std::mutex> lock(mutex);
        state.compositionPoint = p;
    }
    std::mutex mutex;
    HeadlessImeState state;
};

struct Imes {
    std::mutex mutex;
    std::unordered_set<ImeContext> contexts;
    // A window missing here has its own context; a null entry has none.
    std::unordered_map<WindowHandle, ImeContext> associated;
    ImeService* service = nullptr;
    RecordingIme headless;
};

Imes& M() {
    static Imes* m = new Imes;
    return *m;
}

// Locks the table, whose mutex is not recursive: calling this with it held would deadlock. The
// reference is used after the unlock, so a service must outlive the calls made on it.
ImeService& Service() {
    std::lock_guard<std::mutex> lock(M().mutex);
    return M().service ? *M().service : M().headless;
}

bool Valid(ImeContext c) {
    return c && M().contexts.count(c);
}

// Three outcomes: the associated context, null for a window that was given none, or a new owned
// context for a window not in the table yet.
ImeContext ContextOfLocked(WindowHandle window) {
    auto it = M().associated.find(window);
    if (it != M().associated.end()) return it->second;
    auto* c = new ImeContextObject;
    c->owned = true;
    M().contexts.insert(c);
    M().associated[window] = c;
    return c;
}

// Windows that are gone give back their own contexts.
void PurgeLocked() {
    for (auto it = M().associated.begin(); it != M().associated.end();) {
        if (IsWindow(it->first)) {
            ++it;
            continue;
        }
        // Copied before the erase, which invalidates the iterator. Contexts from ImmCreateContext
        // stay alive, since their creator destroys them.
        ImeContext c = it->second;
        it = M().associated.erase(it);
        if (c && c->owned) {
            M().contexts.erase(c);
            delete c;
        }
    }
}

// The table maps window to context, so the way back is a scan. Null means that no window uses the
// context.
WindowHandle WindowOfLocked(ImeContext c) {
    for (auto& [w, ctx] : M().associated) {
        if (ctx == c) return w;
    }
    return nullptr;
}

}  // namespace

namespace detail {

void ImeFocusChanged(WindowHandle window) {
    bool open = false;
    if (window) {
        std::lock_guard<std::mutex> lock(M().mutex);
        ImeContext c = ContextOfLocked(window);
        // A window without a context is reported like no focus: null and closed.
        if (!c) window = nullptr;
        open = c && c->open;
    }
    Service().FocusChanged(window, open);
}

LResult DefaultImeComposition(WindowHandle window, LParam lParam) {
    if (!(static_cast<uint32_t>(lParam) & kGcsResultStr)) return 0;
    std::u16string text;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        auto it = M().associated.find(window);
        if (it == M().associated.end() || !it->second) return 0;
        text = it->second->result;
    }
    // One message per byte: U+3042 becomes 0x82, 0xA0 and so two kWmChar messages. The unsigned
    // type keeps 0x82 from turning negative. The text is a copy, so the table is unlocked while
    // posting.
    for (unsigned char b : Utf16ToSjis(text)) PostMessage(window, kWmChar, b, 1);
    return 0;
}

}  // namespace detail

ImeContext ImmCreateContext() {
    auto* c = new ImeContextObject;
    std::lock_guard<std::mutex> lock(M().mutex);
    M().contexts.insert(c);
    return c;
}

bool ImmDestroyContext(ImeContext context) {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Valid(context) || context->owned) return false;
    for (auto& [w, c] : M().associated) {
        // Set to null, not erased: the window now has no context, whereas a missing entry would
        // get a new one on next use.
        if (c == context) c = nullptr;
    }
    M().contexts.erase(context);
    delete context;
    return true;
}

ImeContext ImmGetContext(WindowHandle window) {
    if (!IsWindow(window)) return nullptr;
    std::lock_guard<std::mutex> lock(M().mutex);
    PurgeLocked();
    return ContextOfLocked(window);
}

bool ImmReleaseContext(WindowHandle window, ImeContext context) {
    std::lock_guard<std::mutex> lock(M().mutex);
    return IsWindow(window) && Valid(context);
}

ImeContext ImmAssociateContext(WindowHandle window, ImeContext context) {
    if (!IsWindow(window)) return nullptr;
    ImeContext old;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        if (context && !Valid(context)) return nullptr;
        // Makes the window's own context if it had none yet, so the caller gets a handle it can
        // associate again later.
        old = ContextOfLocked(window);
        M().associated[window] = context;
    }
    // Outside the lock, because ImeFocusChanged locks the table itself. Without the focus, the
    // service is not told.
    if (GetFocus() == window) detail::ImeFocusChanged(window);
    return old;
}

bool ImmSetCompositionWindow(ImeContext context, const CompositionForm* form) {
    WindowHandle window;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        if (!Valid(context) || !form) return false;
        context->form = *form;
        window = WindowOfLocked(context);
    }
    if (window) Service().CompositionMoved(window, form->currentPos);
    return true;
}

bool ImmGetCompositionWindow(ImeContext context, CompositionForm* form) {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Valid(context) || !form) return false;
    *form = context->form;
    return true;
}

bool ImmSetCompositionFont(ImeContext context, const void* logFont) {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Valid(context) || !logFont) return false;
    const auto* p = static_cast<const uint8_t*>(logFont);
    context->font.assign(p, p + kLogFontSize);
    // Taken inside the table's mutex. No code here nests the two the other way round, and that
    // order must be kept.
    std::lock_guard<std::mutex> record(M().headless.mutex);
    M().headless.state.fontBytes = context->font.size();
    return true;
}

bool ImmSetOpenStatus(ImeContext context, bool open) {
    WindowHandle window;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        if (!Valid(context)) return false;
        context->open = open;
        window = WindowOfLocked(context);
    }
    if (window && GetFocus() == window) Service().FocusChanged(window, open);
    return true;
}

bool ImmGetOpenStatus(ImeContext context) {
    std::lock_guard<std::mutex> lock(M().mutex);
    return Valid(context) && context->open;
}

int32_t ImmGetCompositionStringW(ImeContext context, uint32_t index, void* buffer,
                                 uint32_t bytes) {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (!Valid(context)) return kImmErrorGeneral;
    // Text still being composed is not kept, so its length is 0; other indexes are errors.
    if (index != kGcsResultStr) return index == kGcsCompStr ? 0 : kImmErrorGeneral;
    if (context->result.empty()) return kImmErrorNoData;
    const uint32_t have = static_cast<uint32_t>(context->result.size() * sizeof(char16_t));
    if (!buffer || bytes == 0) return static_cast<int32_t>(have);
    // Rounds an odd size down to whole units: with 6 bytes of text and a 5-byte buffer, 4 bytes
    // are copied. No terminator is added.
    const uint32_t n = std::min(have, bytes & ~1u);
    std::memcpy(buffer, context->result.data(), n);
    return static_cast<int32_t>(n);
}

void SetImeService(ImeService* service) {
    std::lock_guard<std::mutex> lock(M().mutex);
    M().service = service;
}

namespace {

// The focus window of the thread in front when it has a context.
WindowHandle CompositionTarget() {
    WindowHandle target;
    {
        std::lock_guard<std::mutex> lock(detail::TheCore().mutex);
        target = detail::KeyTargetLocked();
    }
    if (!target) return nullptr;
    std::lock_guard<std::mutex> lock(M().mutex);
    // May create the window's own context, which SendResult later finds by plain lookup.
    return ContextOfLocked(target) ? target : nullptr;
}

// On the window's thread: the composition message with the result text,
// which ImmGetCompositionStringW answers while it is handled.
void SendResult(WindowHandle target, const std::u16string& text) {
    ImeContext c;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        auto it = M().associated.find(target);
        c = it == M().associated.end() ? nullptr : it->second;
        if (!c) return;  // the window gave up its context meanwhile
        c->result = text;
    }
    // Sent with the table unlocked, because handlers read the text through
    // ImmGetCompositionStringW, which locks it. wParam carries the first unit.
    SendMessage(target, kWmImeComposition, text.empty() ? 0 : text[0], kGcsResultStr);
    std::lock_guard<std::mutex> lock(M().mutex);
    // A handler may have destroyed the context, so it is looked up again before it is touched.
    if (Valid(c)) c->result.clear();
}

bool SendToTarget(uint32_t message) {
    WindowHandle target = CompositionTarget();
    return target && detail::RunOnWindowThread(target, [target, message] {
               SendMessage(target, message, 0, 0);
           });
}

// Sends the committed text to the target on its thread, the composition
// messages around it when `whole`.
bool SendText(const std::string& utf8, bool whole) {
    WindowHandle target = CompositionTarget();
    if (!target) return false;
    std::u16string text = Utf8ToUtf16Lenient(utf8, kMaxCommitUnits);
    if (text.empty()) return false;
    // The task owns the text, so it does not depend on this call's locals. With `whole`, start,
    // result and end run in one task.
    return detail::RunOnWindowThread(target, [target, whole, text = std::move(text)] {
        if (whole) SendMessage(target, kWmImeStartComposition, 0, 0);
        SendResult(target, text);
        if (whole) SendMessage(target, kWmImeEndComposition, 0, 0);
    });
}

}  // namespace

bool DeliverImeCommit(const std::string& utf8) {
    return SendText(utf8, true);
}

bool DeliverImeCompositionStart() {
    return SendToTarget(kWmImeStartComposition);
}

bool DeliverImeCompositionResult(const std::string& utf8) {
    return SendText(utf8, false);
}

bool DeliverImeCompositionEnd() {
    return SendToTarget(kWmImeEndComposition);
}

HeadlessImeState HeadlessIme() {
    // Answers a copy made under the lock, so focus and open come from the same change.
    std::lock_guard<std::mutex> lock(M().headless.mutex);
    return M().headless.state;
}

}  // namespace plat
