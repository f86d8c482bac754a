/*
 * Keeps the tree of windows and runs their life: classes, creation, position and stacking,
 * painting, focus, activation and destruction. The tables in TheCore are shared by the threads and
 * guarded by one mutex. The usual pattern is to change or copy state under the lock, release it,
 * then call the backend and send messages, because window procedures call back into these
 * functions. After a message has been sent a window may be gone, so it is looked up again by
 * handle. Position, stacking and visibility changes mostly pass through SetWindowPos, whose
 * closing message makes DefWindowProc send the move and size messages.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/Ime.h"
#include "platform/Input.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/WindowBackend.h"
#include "platform/WindowInternal.h"

namespace plat {
namespace detail {

// Rectangles are relative to the parent, so the screen origin is the sum up the chain. A child at
// (10, 20) in a child at (5, 5) of a top-level window at (100, 50) starts at (115, 75). The walk
// ends when the parent handle finds no window.
Point ClientOriginLocked(const WindowData* w) {
    Point p{0, 0};
    for (; w; w = FindWindow(w->parent)) {
        p.x += w->rect.left;
        p.y += w->rect.top;
    }
    return p;
}

// A window counts as visible only when it and each of its parents carry kWsVisible. Owners are not
// looked at, and message-only windows are not visible whatever their style says.
bool IsVisibleLocked(const WindowData* w) {
    if (w->messageOnly) return false;
    for (; w; w = FindWindow(w->parent)) {
        if (!(w->style & kWsVisible)) return false;
    }
    return true;
}

// Strict: a window is not its own ancestor, which is why callers compare the handles as well. Only
// parent links are followed, not owner links.
bool IsAncestorLocked(WindowHandle ancestor, WindowHandle window) {
    WindowData* w = FindWindow(window);
    while (w && w->parent) {
        if (w->parent == ancestor) return true;
        w = FindWindow(w->parent);
    }
    return false;
}

// Gives the window itself when it has no parent, and null when the handle is unknown.
WindowHandle RootLocked(WindowHandle window) {
    WindowData* w = FindWindow(window);
    while (w && w->parent) w = FindWindow(w->parent);
    return w ? w->handle : nullptr;
}

}  // namespace detail

using namespace detail;

namespace {

bool IsAncestor(WindowHandle ancestor, WindowHandle window);
bool ShowWindowAlone(WindowHandle window, int command);

// Returns a copy of the handles, so the caller can hide or destroy the windows without holding the
// lock. Windows already being destroyed are left out.
std::vector<WindowHandle> OwnedWindows(WindowHandle owner) {
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    std::vector<WindowHandle> out;
    for (auto& [k, w] : TheCore().windows) {
        if (w->owner == owner && !w->destroying) out.push_back(w->handle);
    }
    return out;
}

// A plain, non-recursive mutex. Functions ending in Locked expect it to be held and do not take
// it; Send and the public functions take it themselves or run code that does, so calling them with
// it held would deadlock.
std::mutex& Lock() {
    return TheCore().mutex;
}

// Ignores case for A to Z only; other bytes must match exactly. A null name matches nothing.
bool SameName(const std::string& a, const char* b) {
    if (!b) return false;
    size_t n = std::strlen(b);
    if (n != a.size()) return false;
    for (size_t i = 0; i < n; i++) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::shared_ptr<ClassData> FindClassLocked(const char* name) {
    for (auto& c : TheCore().classes) {
        if (SameName(c->name, name)) return c;
    }
    return nullptr;
}

// Snapshot for the backend, taken under the lock so that the backend can be called after it is
// released. The rectangle is turned from parent-relative to screen coordinates.
NativeWindowState NativeStateLocked(const WindowData* w) {
    Point origin = ClientOriginLocked(w);
    return NativeWindowState{
        w->parent,
        w->owner,
        w->cls->name.c_str(),
        w->style,
        w->exStyle,
        Rect{origin.x, origin.y, origin.x + w->rect.Width(), origin.y + w->rect.Height()},
        IsVisibleLocked(w),
        w->messageOnly};
}

// The list that holds the window's place in the stacking order, front first. Message-only windows
// are in no list and give null, so callers must check.
std::vector<WindowHandle>* SiblingsLocked(WindowData* w) {
    if (w->messageOnly) return nullptr;
    if (!w->parent) return &TheCore().topLevel;
    WindowData* p = FindWindow(w->parent);
    return p ? &p->children : nullptr;
}

bool IsTopmostLocked(WindowHandle h) {
    WindowData* w = FindWindow(h);
    return w && (w->exStyle & kWsExTopmost);
}

// Places a window in its sibling list: at the front of its band (topmost
// windows before the others), at the back, or just behind another.
void RestackLocked(WindowData* w, WindowHandle after) {
    auto* list = SiblingsLocked(w);
    if (!list) return;
    // Taken out first, so the window cannot be listed twice. A window asked to go behind itself is
    // then not found below and goes to the front of its band.
    list->erase(std::remove(list->begin(), list->end(), w->handle), list->end());
    const bool top = !w->parent;
    // Bands exist among top-level windows only; children and topmost windows start at the very
    // front. With T1 and T2 topmost in the list T1, T2, A, B, raising B finds A as the first
    // window that is not topmost and gives T1, T2, B, A.
    auto bandStart = [&]() {
        if (!top || (w->exStyle & kWsExTopmost)) return list->begin();
        return std::find_if(list->begin(), list->end(),
                            [](WindowHandle h) { return !IsTopmostLocked(h); });
    };
    if (after == HwndBottom()) {
        list->push_back(w->handle);
    } else if (after && after != HwndTop() && after != HwndTopmost() && after != HwndNoTopmost()) {
        auto it = std::find(list->begin(), list->end(), after);
        if (it == list->end()) {
            list->insert(bandStart(), w->handle);
        } else {
            list->insert(it + 1, w->handle);
        }
    } else {
        list->insert(bandStart(), w->handle);
    }
}

// A null rectangle means the whole client area. The request is clipped to the client area, and if
// nothing is left neither the update area nor the erase mark changes.
void ApplyInvalidateLocked(WindowData* w, const Rect* rect, bool erase) {
    Rect client{0, 0, w->rect.Width(), w->rect.Height()};
    Rect r = rect ? IntersectRect(*rect, client) : client;
    if (r.IsEmpty()) return;
    // The update area is a single rectangle, so it grows to the bounds of both: {0,0,10,10} joined
    // with {50,50,60,60} becomes {0,0,60,60}. The erase mark is only set here; a later request
    // without erase does not clear it.
    w->update = UnionRect(w->update, r);
    if (erase) w->erase = true;
}

// Passes on changes only for windows whose native flag is set, which CreateWindowEx does after
// kWmCreate has succeeded. The backend is called without the lock, on a copy of the state.
void NotifyBackend(WindowHandle h, uint32_t changed) {
    NativeWindowState state;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(h);
        if (!w || !w->native) return;
        state = NativeStateLocked(w);
    }
    ActiveBackend().UpdateNativeWindow(h, state, changed);
}

LResult Send(WindowHandle h, uint32_t message, WParam wParam, LParam lParam) {
    return SendMessage(h, message, wParam, lParam);
}

// Sends kWmDestroy from the top down, while the windows are all still in the tables and can be
// queried. RemoveTree later goes the other way.
void SendDestroyTree(WindowHandle h) {
    Send(h, kWmDestroy, 0, 0);
    std::vector<WindowHandle> children;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Read after the message, because the handler may have destroyed or added children.
        if (WindowData* w = FindWindow(h)) children = w->children;
    }
    for (WindowHandle c : children) {
        {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* cw = FindWindow(c);
            // A child that is already on its way out is skipped, so it does not get kWmDestroy a
            // second time from here.
            if (!cw || cw->destroying) continue;
            cw->destroying = true;
        }
        SendDestroyTree(c);
    }
}

// Removes the window and its children from every table, children first.
void RemoveTree(WindowHandle h, bool sendNcDestroy, std::vector<WindowHandle>* natives) {
    std::vector<WindowHandle> children;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (WindowData* w = FindWindow(h)) children = w->children;
    }
    for (WindowHandle c : children) RemoveTree(c, sendNcDestroy, natives);
    // Sent while the window is still in the tables, so its procedure can read its data one last
    // time. The handler may remove the window itself, hence the fresh lookup below.
    if (sendNcDestroy) Send(h, kWmNcDestroy, 0, 0);
    // Holds the data alive after it leaves the map, since the steps below still read it. Declared
    // outside the locked block, so its release comes after the lock is dropped.
    std::shared_ptr<WindowData> gone;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Core& core = TheCore();
        auto it = core.windows.find(HandleKey(h));
        if (it == core.windows.end()) return;
        gone = it->second;
        if (auto* list = SiblingsLocked(gone.get())) {
            list->erase(std::remove(list->begin(), list->end(), h), list->end());
        }
        core.windows.erase(it);
        ForgetWindowLocked(h, gone->threadId);
        // The handle is cleared wherever it may be remembered, in its thread's queue and in the
        // core, so that nothing is later sent to or compared with a window that no longer exists.
        if (ThreadQueue* q = FindQueue(gone->threadId)) {
            if (q->focus == h) q->focus = nullptr;
            if (q->active == h) q->active = nullptr;
            if (q->capture == h) q->capture = nullptr;
        }
        if (core.foreground == h) core.foreground = nullptr;
        if (core.capture == h) core.capture = nullptr;
        if (core.lastDownWindow == h) core.lastDownWindow = nullptr;
        // Windows that outlive their owner become unowned instead of keeping a dead handle.
        for (auto& [k, other] : core.windows) {
            if (other->owner == h) other->owner = nullptr;
        }
        // Balances the count raised in CreateWindowEx; UnregisterClass refuses while it is above
        // zero.
        gone->cls->windows--;
        // Only noted here because the lock is held. Children were removed first, so they also come
        // first in the list.
        if (gone->native) natives->push_back(h);
    }
}

void DestroyNatives(const std::vector<WindowHandle>& natives) {
    for (WindowHandle h : natives) ActiveBackend().DestroyNativeWindow(h);
}

// Visibility is not part of the test: a hidden top-level window can still be activated.
bool IsActivatable(WindowHandle h) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(h);
    return w && !w->parent && !w->messageOnly && !(w->exStyle & kWsExNoActivate);
}

}  // namespace

namespace detail {

// With orderly set, each window goes through DestroyWindow and gets its messages; this must run on
// the owning thread, as DestroyWindow refuses others. Without it the windows just leave the tables
// and no procedure is called.
void DestroyWindowsOfThread(uint32_t threadId, bool orderly) {
    std::vector<WindowHandle> roots;
    {
        std::lock_guard<std::mutex> lock(Lock());
        for (auto& [key, w] : TheCore().windows) {
            if (w->threadId != threadId) continue;
            WindowData* p = FindWindow(w->parent);
            // Only the topmost window of each tree on this thread is taken, as its children go
            // with it. The handles are collected first because destroying changes the map being
            // walked. One that vanishes before its turn, for example with its owner, is simply not
            // found.
            if (!p || p->threadId != threadId) roots.push_back(w->handle);
        }
    }
    for (WindowHandle h : roots) {
        if (orderly) {
            DestroyWindow(h);
        } else {
            std::vector<WindowHandle> natives;
            RemoveTree(h, false, &natives);
        }
    }
}

}  // namespace detail

// What a window does with messages its own procedure passes on. Several messages that
// SetWindowPos, SetActiveWindow and BeginPaint send get their usual effect here, so a procedure
// that keeps one to itself also gives up what follows from it. Unknown messages answer 0.
LResult DefWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmNcCreate: {
            auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
            // The title is taken here and not by CreateWindowEx, so a procedure that answers
            // kWmNcCreate without coming here leaves it unset.
            if (cs && cs->name) {
                std::lock_guard<std::mutex> lock(Lock());
                if (WindowData* w = FindWindow(window)) w->title = cs->name;
            }
            // Must not be 0: CreateWindowEx takes 0 as a refusal and removes the window.
            return 1;
        }
        case kWmClose:
            DestroyWindow(window);
            return 0;
        // Painting nothing still needs the pair of calls, since BeginPaint is what empties the
        // update area. Without it the window would remain due for painting.
        case kWmPaint: {
            PaintStruct ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case kWmEraseBkgnd: {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* w = FindWindow(window);
            // BeginPaint reads this answer: 0 makes it set paint->erase, leaving the background to
            // the painter.
            return w && w->cls->info.background ? 1 : 0;
        }
        case kWmSetIcon: {
            IconHandle old, icon = reinterpret_cast<IconHandle>(lParam);
            bool tell;
            {
                std::lock_guard<std::mutex> lock(Lock());
                WindowData* w = FindWindow(window);
                if (!w) return 0;
                IconHandle& slot = wParam == kIconBig ? w->bigIcon : w->smallIcon;
                old = slot;
                slot = icon;
                // Only the big icon is passed to the backend, and only once the window has a
                // native one. The small icon is just kept for kWmGetIcon.
                tell = wParam == kIconBig && w->native;
            }
            if (tell) {
                IconImage image;
                ActiveBackend().SetNativeIcon(window, IconImageOf(icon, &image));
            }
            return reinterpret_cast<LResult>(old);
        }
        case kWmGetIcon: {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* w = FindWindow(window);
            if (!w) return 0;
            return reinterpret_cast<LResult>(wParam == kIconBig ? w->bigIcon : w->smallIcon);
        }
        case kWmSetText:
            // SetWindowText changes the title directly and sends no message, so this does not
            // loop.
            return SetWindowText(window, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
        case kWmGetText:
            return GetWindowText(window, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case kWmGetTextLength: {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* w = FindWindow(window);
            return w ? static_cast<LResult>(w->title.size()) : 0;
        }
        case kWmNcHitTest:
            return kHtClient;
        case kWmSetCursor: {
            // A parent may choose for its children; else the class cursor.
            WindowHandle parent = GetParent(window);
            // The parent's own default does the same, so the question climbs to the outermost
            // parent first. The first one to answer nonzero settles it, and this window's class
            // cursor is not used.
            if (parent && SendMessage(parent, kWmSetCursor, wParam, lParam)) return 1;
            // The low word is the hit-test code. Outside the client area the cursor is left alone
            // and 0 tells the sender so.
            if (static_cast<LResult>(LowWord(static_cast<uintptr_t>(lParam))) != kHtClient)
                return 0;
            CursorHandle cursor;
            {
                std::lock_guard<std::mutex> lock(Lock());
                WindowData* w = FindWindow(window);
                cursor = w ? w->cls->info.cursor : nullptr;
            }
            if (!cursor) return 0;
            SetCursor(cursor);
            return 1;
        }
        case kWmImeComposition:
            return detail::DefaultImeComposition(window, lParam);
        case kWmMouseActivate:
            return kMaActivate;
        case kWmNcActivate:
            return 1;
        case kWmActivate:
            // The high word is 1 when the window is minimised, as SetActiveWindow packs it; such a
            // window is activated without getting the keyboard focus.
            if (LowWord(wParam) != kWaInactive && HighWord(wParam) == 0) SetFocus(window);
            return 0;
        case kWmSysCommand:
            // The low four bits are masked off before comparing, so a value of 0xF062 is treated
            // as 0xF060.
            if ((wParam & 0xFFF0) == kScClose) Send(window, kWmClose, 0, 0);
            if ((wParam & 0xFFF0) == kScMinimize) ShowWindow(window, kSwMinimize);
            if ((wParam & 0xFFF0) == kScMaximize) ShowWindow(window, kSwShowMaximized);
            if ((wParam & 0xFFF0) == kScRestore) ShowWindow(window, kSwRestore);
            return 0;
        // The usual source of kWmMove and kWmSize. SetWindowPos sets the kSwpNoMove and kSwpNoSize
        // flags when the position or size did not really change, so an unchanged part is not
        // announced. A procedure that handles this message alone gets neither.
        case kWmWindowPosChanged: {
            auto* wp = reinterpret_cast<const WindowPos*>(lParam);
            if (!wp) return 0;
            if (!(wp->flags & kSwpNoMove)) Send(window, kWmMove, 0, MakeLParam(wp->x, wp->y));
            if (!(wp->flags & kSwpNoSize)) {
                // Read from the show state, which ShowWindowAlone sets before it moves the window;
                // otherwise a maximised window would be reported as restored.
                WParam kind = IsZoomed(window)   ? kSizeMaximized
                              : IsIconic(window) ? kSizeMinimized
                                                 : kSizeRestored;
                Send(window, kWmSize, kind, MakeLParam(wp->cx, wp->cy));
            }
            return 0;
        }
        default:
            return 0;
    }
}

LResult CallWindowProc(WindowProc proc, WindowHandle window, uint32_t message, WParam wParam,
                       LParam lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// Answers 0 on failure, else the new atom. The procedure and a non-empty name are required, and
// extra space is limited to 40 bytes for the class and 320 for each window.
uint16_t RegisterClass(const WindowClass* windowClass) {
    if (!windowClass || !windowClass->proc || !windowClass->className || !*windowClass->className ||
        windowClass->classExtra < 0 || windowClass->windowExtra < 0 ||
        windowClass->classExtra > 40 || windowClass->windowExtra > 40 * 8) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(Lock());
    // Names are compared without regard to ASCII case, so "Main" cannot be registered beside
    // "MAIN".
    if (FindClassLocked(windowClass->className)) return 0;
    auto c = std::make_shared<ClassData>();
    c->info = *windowClass;
    c->name = windowClass->className;
    // The caller's strings may go away after the call, so their text is copied and the borrowed
    // pointers are cleared. GetClassInfo fills them in again from the copies.
    c->info.className = nullptr;
    if (windowClass->menuName) c->menuName = windowClass->menuName;
    c->info.menuName = nullptr;
    c->extra.assign(static_cast<size_t>(windowClass->classExtra), 0);
    c->atom = TheCore().nextAtom++;
    TheCore().classes.push_back(c);
    return c->atom;
}

// Refuses while windows of the class exist. The instance is ignored: classes are found by name
// alone.
bool UnregisterClass(const char* className, InstanceHandle) {
    std::lock_guard<std::mutex> lock(Lock());
    auto& classes = TheCore().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (SameName((*it)->name, className)) {
            if ((*it)->windows > 0) return false;
            classes.erase(it);
            return true;
        }
    }
    return false;
}

// The two names point into the class's own strings, so they must not be used after the class is
// gone. A class without a menu name gives null.
bool GetClassInfo(InstanceHandle, const char* className, WindowClass* out) {
    std::lock_guard<std::mutex> lock(Lock());
    auto c = FindClassLocked(className);
    if (!c || !out) return false;
    *out = c->info;
    out->className = c->name.c_str();
    out->menuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
    return true;
}

// Creation runs in stages: the window is entered in the tables hidden, its procedure is asked with
// kWmNcCreate and kWmCreate, the native window is made, and only then is it shown. The procedure
// can refuse or destroy the window on the way, and the answer is then null.
WindowHandle CreateWindowEx(uint32_t exStyle, const char* className, const char* title,
                            uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent, MenuHandle menu, InstanceHandle instance,
                            void* createParams) {
    WindowBackend& backend = ActiveBackend();
    const Rect work = backend.WorkArea();
    WindowHandle h;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Core& core = TheCore();
        auto cls = FindClassLocked(className);
        if (!cls) return nullptr;
        // The special parent is only a marker. It is replaced by null, and the flag keeps the
        // window out of the sibling lists.
        const bool messageOnly = parent == MessageOnlyParent();
        if (messageOnly) parent = nullptr;
        if (parent && !FindWindow(parent)) return nullptr;
        if ((style & kWsChild) && !parent) return nullptr;
        // A top-level window given a parent is owned by that window's root.
        WindowHandle owner = nullptr;
        if (!(style & kWsChild) && parent) {
            owner = RootLocked(parent);
            parent = nullptr;
        }

        auto w = std::make_shared<WindowData>();
        // The handle is a counter shifted left by four, so 5 gives 0x50. It is a key for the
        // table, not the address of a WindowData, and must not be dereferenced; a stale one is
        // simply not found.
        w->handle = h = reinterpret_cast<WindowHandle>(core.nextWindowId++ << 4);
        w->threadId = CurrentQueueLocked()->threadId;
        w->cls = cls;
        // Each window has its own copy of the procedure, so changing the class's later does not
        // affect windows that already exist.
        w->proc = cls->info.proc;
        // kWsVisible is held back, so the window stays hidden during its creation messages and
        // ShowWindow at the end sees a real change.
        w->style = style & ~kWsVisible;
        w->exStyle = exStyle;
        // The menu argument is kept as the window's identifier, which kGwlpId reads and writes.
        w->id = reinterpret_cast<intptr_t>(menu);
        w->instance = instance;
        w->extra.assign(static_cast<size_t>(cls->info.windowExtra), 0);
        w->parent = parent;
        w->messageOnly = messageOnly;
        w->owner = owner;
        w->bigIcon = nullptr;
        const size_t n = core.topLevel.size();
        // Default positions step down and right from the work area's corner and start over after
        // eight. With 9 top-level windows, 9 % 8 is 1, so the new one goes 32 right and 24 down. A
        // top-level window with a default x also gets a default y, whatever y was given.
        if (x == kCwUseDefault) {
            x = parent ? 0 : work.left + 32 * static_cast<int32_t>(n % 8);
            if (y == kCwUseDefault || !(style & kWsChild)) {
                y = parent ? 0 : work.top + 24 * static_cast<int32_t>(n % 8);
            }
        }
        // A default width decides the height too, and the given height is then ignored: half the
        // work area for a top-level window, nothing for a child.
        if (width == kCwUseDefault) {
            width = parent ? 0 : work.Width() / 2;
            height = parent ? 0 : work.Height() / 2;
        }
        if (width < 0) width = 0;
        if (height < 0) height = 0;
        w->rect = Rect{x, y, x + width, y + height};
        w->normalRect = w->rect;
        // Entered before the first message, so the procedure can already use the handle in every
        // function here.
        core.windows[HandleKey(h)] = w;
        cls->windows++;
        RestackLocked(w.get(), HwndTop());
    }

    // Carries the worked-out position and size rather than the default markers. The style is as
    // the caller asked, so it may show kWsVisible though the window does not have it yet. An owned
    // window shows a null parent here.
    CreateStruct cs{createParams, instance, menu,      parent, height, width, y, x,
                    style,        title,    className, exStyle};
    // A refusal at this stage skips kWmDestroy: the window is removed with kWmNcDestroy only. A
    // refusal from kWmCreate below takes the full path through DestroyWindow.
    if (CallProcHere(h, kWmNcCreate, 0, reinterpret_cast<LParam>(&cs)) == 0) {
        std::vector<WindowHandle> natives;
        RemoveTree(h, true, &natives);
        return nullptr;
    }
    if (CallProcHere(h, kWmCreate, 0, reinterpret_cast<LParam>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    NativeWindowState state;
    std::string titleNow;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(h);
        if (!w) return nullptr;  // destroyed while being created
        // From here on NotifyBackend and SetWindowText reach the backend. Changes made by the
        // procedure during kWmCreate were not passed on, so the snapshot and the title are read
        // now and not taken from the arguments.
        w->native = true;
        state = NativeStateLocked(w);
        titleNow = w->title;
    }
    backend.CreateNativeWindow(h, state);
    if (!titleNow.empty()) backend.SetNativeTitle(h, titleNow.c_str());
    // Sent by hand, because the first rectangle was stored directly and not set through
    // SetWindowPos.
    Send(h, kWmSize, kSizeRestored, MakeLParam(width, height));
    Send(h, kWmMove, 0, MakeLParam(x, y));
    // The handlers of the two messages above may have destroyed the window.
    if (!IsWindow(h)) return nullptr;
    if (style & kWsVisible) {
        // When both styles are given, maximised wins over minimised.
        ShowWindow(h, (style & kWsMaximize)   ? kSwShowMaximized
                      : (style & kWsMinimize) ? kSwShowMinimized
                                              : kSwShow);
    }
    return IsWindow(h) ? h : nullptr;
}

// Works only on the thread that created the window and answers false elsewhere. The order is owned
// windows, hiding, capture, activation, focus, messages, tables and last the native windows.
bool DestroyWindow(WindowHandle window) {
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w || w->threadId != GetCurrentThreadId()) return false;
        // A handler that calls this again during destruction gets true and nothing runs twice. The
        // mark also makes SetWindowPos and SetActiveWindow refuse the window.
        if (w->destroying) return true;
        w->destroying = true;
    }
    // Owned windows go before their owner, each on its own thread.
    for (WindowHandle owned : OwnedWindows(window)) {
        if (!DestroyWindow(owned)) {
            // A refused window normally belongs to another thread, which has to destroy it itself.
            RunOnWindowThread(owned, [owned] { DestroyWindow(owned); });
        }
    }
    bool wasVisible;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        wasVisible = w->style & kWsVisible;
        // The bit is cleared directly because SetWindowPos no longer accepts this window; the
        // backend is therefore told separately.
        w->style &= ~kWsVisible;
    }
    if (wasVisible) NotifyBackend(window, kNativeChangedVisible);

    WindowHandle capture, focus, active;
    {
        std::lock_guard<std::mutex> lock(Lock());
        ThreadQueue* q = CurrentQueueLocked();
        capture = q->capture;
        focus = q->focus;
        active = q->active;
    }
    // Capture, activation and focus are given up while the window still exists, so its procedure
    // gets the matching messages. A child that holds capture or focus counts as well.
    if (capture && (capture == window || IsAncestor(window, capture))) ReleaseCapture();
    if (active == window) SetActiveWindow(nullptr);
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Read again, since ending the activation above can already have dropped the focus, and
        // its handlers may have moved it.
        focus = CurrentQueueLocked()->focus;
    }
    if (focus && (focus == window || IsAncestor(window, focus))) SetFocus(nullptr);

    SendDestroyTree(window);
    std::vector<WindowHandle> natives;
    // First kWmDestroy for the whole tree, then removal with kWmNcDestroy, children first. The
    // native windows go after both, without the lock.
    RemoveTree(window, true, &natives);
    DestroyNatives(natives);
    NotifyClockWaiters();
    return true;
}

bool IsWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    return FindWindow(window) != nullptr;
}

namespace {
bool IsAncestor(WindowHandle ancestor, WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    return IsAncestorLocked(ancestor, window);
}
}  // namespace

bool IsWindowVisible(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    return w && IsVisibleLocked(w);
}

bool IsIconic(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    return w && w->show == ShowState::kMinimized;
}

bool IsZoomed(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    return w && w->show == ShowState::kMaximized;
}

// Gives the parent of a child only. An owned top-level window answers null here; its owner comes
// from GetWindow with kGwOwner.
WindowHandle GetParent(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    return w ? w->parent : nullptr;
}

// For an unknown window the answer is 0 and processId is left untouched.
uint32_t GetWindowThreadProcessId(WindowHandle window, uint32_t* processId) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return 0;
    if (processId) *processId = static_cast<uint32_t>(getpid());
    return w->threadId;
}

// Index is either one of the named values or a byte offset into the window's extra space. 0 also
// stands for an unknown window or a bad index, so it cannot be told from a stored 0.
intptr_t GetWindowLongPtr(WindowHandle window, int index) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return 0;
    switch (index) {
        case kGwlpWndProc:
            return reinterpret_cast<intptr_t>(w->proc);
        case kGwlpHInstance:
            return reinterpret_cast<intptr_t>(w->instance);
        case kGwlpHwndParent:
            return reinterpret_cast<intptr_t>(w->parent);
        case kGwlpId:
            return w->id;
        case kGwlStyle:
            return static_cast<intptr_t>(w->style);
        case kGwlExStyle:
            return static_cast<intptr_t>(w->exStyle);
        case kGwlpUserData:
            return w->userData;
        default:
            break;
    }
    // The whole value must fit. With 16 extra bytes and 8-byte values, offset 8 is the last one
    // accepted and 9 is refused. Copied with memcpy because the offset need not be aligned.
    if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) return 0;
    intptr_t v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// Answers the previous value, or 0 on failure. Only the two style values concern the backend, so
// they leave the switch and are announced after the lock is released; the others return at once.
intptr_t SetWindowLongPtr(WindowHandle window, int index, intptr_t value) {
    intptr_t old = 0;
    uint32_t changed = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return 0;
        switch (index) {
            case kGwlpWndProc:
                // A null procedure is refused, so the window keeps the one it has.
                if (!value) return 0;
                old = reinterpret_cast<intptr_t>(w->proc);
                w->proc = reinterpret_cast<WindowProc>(value);
                return old;
            case kGwlpHInstance:
                old = reinterpret_cast<intptr_t>(w->instance);
                w->instance = reinterpret_cast<InstanceHandle>(value);
                return old;
            case kGwlpId:
                old = w->id;
                w->id = value;
                return old;
            case kGwlpUserData:
                old = w->userData;
                w->userData = value;
                return old;
            case kGwlStyle:
                old = static_cast<intptr_t>(w->style);
                w->style = static_cast<uint32_t>(value);
                changed = kNativeChangedStyle;
                // The exclusive or leaves the bits that differ, so visibility is announced only
                // when that bit was really flipped.
                if ((old ^ value) & kWsVisible) changed |= kNativeChangedVisible;
                break;
            case kGwlExStyle:
                old = static_cast<intptr_t>(w->exStyle);
                // Topmost is changed through SetWindowPos only.
                w->exStyle =
                    (static_cast<uint32_t>(value) & ~kWsExTopmost) | (w->exStyle & kWsExTopmost);
                changed = kNativeChangedStyle;
                break;
            default:
                if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size())
                    return 0;
                std::memcpy(&old, w->extra.data() + index, sizeof old);
                std::memcpy(w->extra.data() + index, &value, sizeof value);
                return old;
        }
    }
    if (changed) NotifyBackend(window, changed);
    return old;
}

// Reads values shared by every window of the class; the window only serves to find the class.
intptr_t GetClassLongPtr(WindowHandle window, int index) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return 0;
    const WindowClass& c = w->cls->info;
    switch (index) {
        case kGclpMenuName:
            return reinterpret_cast<intptr_t>(w->cls->menuName.c_str());
        case kGclpHbrBackground:
            return reinterpret_cast<intptr_t>(c.background);
        case kGclpHCursor:
            return reinterpret_cast<intptr_t>(c.cursor);
        case kGclpHIcon:
            return reinterpret_cast<intptr_t>(c.icon);
        case kGclpHIconSm:
            return reinterpret_cast<intptr_t>(c.smallIcon);
        case kGclpWndProc:
            return reinterpret_cast<intptr_t>(c.proc);
        case kGclStyle:
            return static_cast<intptr_t>(c.style);
        default:
            break;
    }
    auto& extra = w->cls->extra;
    if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > extra.size()) return 0;
    intptr_t v;
    std::memcpy(&v, extra.data() + index, sizeof v);
    return v;
}

// Acts on the class, not on one window. DefWindowProc reads the cursor and background from the
// class when needed, so existing windows follow at once, while a new procedure is used only by
// windows created later.
intptr_t SetClassLongPtr(WindowHandle window, int index, intptr_t value) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return 0;
    WindowClass& c = w->cls->info;
    intptr_t old = 0;
    // Works for the handle and pointer fields, whatever their type. The style is a number, not a
    // pointer, and is exchanged by hand below.
    auto swap = [&](auto& field) {
        old = reinterpret_cast<intptr_t>(field);
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(value);
    };
    switch (index) {
        case kGclpHbrBackground:
            swap(c.background);
            return old;
        case kGclpHCursor:
            swap(c.cursor);
            return old;
        case kGclpHIcon:
            swap(c.icon);
            return old;
        case kGclpHIconSm:
            swap(c.smallIcon);
            return old;
        case kGclpWndProc:
            if (!value) return 0;
            swap(c.proc);
            return old;
        case kGclStyle:
            old = static_cast<intptr_t>(c.style);
            c.style = static_cast<uint32_t>(value);
            return old;
        default:
            break;
    }
    auto& extra = w->cls->extra;
    if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > extra.size()) return 0;
    std::memcpy(&old, extra.data() + index, sizeof old);
    std::memcpy(extra.data() + index, &value, sizeof value);
    return old;
}

// Null text means an empty title. No message is sent, so the window's procedure does not learn of
// the change.
bool SetWindowText(WindowHandle window, const char* text) {
    bool native;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        w->title = text ? text : "";
        native = w->native;
    }
    if (native) ActiveBackend().SetNativeTitle(window, text ? text : "");
    return true;
}

int GetWindowText(WindowHandle window, char* buffer, int size) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w || !buffer || size <= 0) return 0;
    // Leaves room for the closing zero: the title "Hello" with a size of 4 gives "Hel" and the
    // answer 3. Both are counted in bytes.
    size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, w->title.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// The common path for moving, sizing, stacking, showing and hiding. The request is completed,
// offered to the window, applied under the lock, and then announced to the backend and the window.
bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                  int32_t cy, uint32_t flags) {
    WindowPos wp{window, insertAfter, x, y, cx, cy, flags};
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w || w->destroying) return false;
        // Parts not asked for are filled with the current values, so the window sees a complete
        // proposal and the rectangle built below is right even when only the position or only the
        // size changes.
        if (flags & kSwpNoMove) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & kSwpNoSize) {
            wp.cx = w->rect.Width();
            wp.cy = w->rect.Height();
        }
    }
    if (!(flags & kSwpNoSendChanging)) {
        // The procedure may rewrite the proposal, its flags included. From here on the code
        // therefore reads wp and wp.flags, not the arguments.
        Send(window, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&wp));
    }
    if (wp.cx < 0) wp.cx = 0;
    if (wp.cy < 0) wp.cy = 0;

    uint32_t changed = 0;
    bool activate = false, shown = false;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Looked up again, as the handler may have destroyed the window.
        WindowData* w = FindWindow(window);
        if (!w) return false;
        const Rect old = w->rect;
        Rect r{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
        if (!(wp.flags & kSwpNoMove) || !(wp.flags & kSwpNoSize)) w->rect = r;
        // The flags are corrected to what really happened: moving a window to where it already is
        // turns into kSwpNoMove, and DefWindowProc then sends no kWmMove. The size below is
        // treated alike.
        if (!(old.left == w->rect.left && old.top == w->rect.top))
            changed |= kNativeChangedRect;
        else
            wp.flags |= kSwpNoMove;
        if (old.Width() != w->rect.Width() || old.Height() != w->rect.Height()) {
            changed |= kNativeChangedRect;
            // A new size makes the whole client area due for painting; a move alone does not.
            if (!(wp.flags & kSwpNoRedraw)) ApplyInvalidateLocked(w, nullptr, true);
        } else {
            wp.flags |= kSwpNoSize;
        }
        // Followed only in the normal state, so that the maximised rectangle does not replace the
        // one to restore to.
        if (w->show == ShowState::kNormal && (changed & kNativeChangedRect)) {
            w->normalRect = w->rect;
        }
        if (!(wp.flags & kSwpNoZOrder)) {
            // The topmost mark must change before restacking, because RestackLocked chooses the
            // band by it. Children have no bands and do not get the mark.
            if (!w->parent) {
                if (wp.insertAfter == HwndTopmost()) w->exStyle |= kWsExTopmost;
                if (wp.insertAfter == HwndNoTopmost()) w->exStyle &= ~kWsExTopmost;
            }
            RestackLocked(w, wp.insertAfter);
            changed |= kNativeChangedZOrder;
        }
        if ((wp.flags & kSwpShowWindow) && !(w->style & kWsVisible)) {
            w->style |= kWsVisible;
            changed |= kNativeChangedVisible;
            shown = true;
            if (!(wp.flags & kSwpNoRedraw)) ApplyInvalidateLocked(w, nullptr, true);
        }
        if ((wp.flags & kSwpHideWindow) && (w->style & kWsVisible)) {
            w->style &= ~kWsVisible;
            changed |= kNativeChangedVisible;
        }
        // Judged by the final style, so a window that is hidden after this call is not activated.
        activate = !(wp.flags & kSwpNoActivate) && !w->parent && !w->messageOnly &&
                   (w->style & kWsVisible) && !(w->exStyle & kWsExNoActivate);
    }
    if (changed) NotifyBackend(window, changed);
    if (changed & kNativeChangedZOrder) {
        WindowHandle behind = nullptr;
        {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* w = FindWindow(window);
            if (w && !w->parent) {
                auto& list = TheCore().topLevel;
                auto it = std::find(list.begin(), list.end(), window);
                // The list runs front to back, so the window before this one lies directly in
                // front of it. It stays null when this window is frontmost or is a child.
                if (it != list.end() && it != list.begin()) behind = *(it - 1);
            }
        }
        ActiveBackend().RestackNativeWindow(window, behind);
    }
    // Activation comes first, so the window hears kWmActivate before kWmWindowPosChanged.
    if (activate) SetActiveWindow(window);
    // Sent even when nothing changed; the corrected flags then tell the window so.
    Send(window, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&wp));
    if (shown) NotifyClockWaiters();
    return true;
}

// Keeps the stacking order and activation as they are. Without repaint, a new size does not mark
// the client area for painting.
bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                bool repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        kSwpNoZOrder | kSwpNoActivate | (repaint ? 0 : kSwpNoRedraw));
}

namespace {
// Owned windows hide while their owner is hidden or minimised and come back
// with it.
void FollowOwner(WindowHandle owner) {
    bool ownerShown;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* o = FindWindow(owner);
        if (!o) return;
        ownerShown = (o->style & kWsVisible) && o->show != ShowState::kMinimized;
    }
    for (WindowHandle h : OwnedWindows(owner)) {
        bool hide = false, show = false;
        {
            std::lock_guard<std::mutex> lock(Lock());
            WindowData* w = FindWindow(h);
            if (!w) continue;
            if (!ownerShown && (w->style & kWsVisible)) {
                // Marks only windows that were visible and are hidden because of the owner. One
                // the program had hidden itself has no mark and does not appear when the owner
                // returns.
                w->hiddenWithOwner = hide = true;
            } else if (ownerShown && w->hiddenWithOwner) {
                w->hiddenWithOwner = false;
                show = true;
            }
        }
        if (hide || show) {
            SetWindowPos(h, nullptr, 0, 0, 0, 0,
                         (hide ? kSwpHideWindow : kSwpShowWindow) | kSwpNoMove | kSwpNoSize |
                             kSwpNoZOrder | kSwpNoActivate);
        }
    }
}
}  // namespace

// The answer tells whether the window was visible before, not whether the command succeeded.
bool ShowWindow(WindowHandle window, int command) {
    bool answer = ShowWindowAlone(window, command);
    FollowOwner(window);
    return answer;
}

namespace {
bool ShowWindowAlone(WindowHandle window, int command) {
    bool wasVisible, child;
    ShowState state;
    // Asked for before the lock is taken, as with the other backend calls.
    Rect normal, work = ActiveBackend().WorkArea();
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        wasVisible = w->style & kWsVisible;
        state = w->show;
        normal = w->normalRect;
        child = w->parent != nullptr;
    }
    uint32_t noActivate = 0;
    ShowState target = state;
    switch (command) {
        case kSwHide:
            // A window that is already hidden gets no messages.
            if (!wasVisible) return false;
            Send(window, kWmShowWindow, 0, 0);
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         kSwpHideWindow | kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
            // A hidden window must not stay active, so the thread is left with no active window
            // and its focus is dropped too.
            if (GetActiveWindow() == window) SetActiveWindow(nullptr);
            return wasVisible;
        case kSwShowMinNoActive:
        case kSwMinimize:
            noActivate = kSwpNoActivate;
            [[fallthrough]];
        case kSwShowMinimized:
            target = ShowState::kMinimized;
            break;
        case kSwShowMaximized:
            target = ShowState::kMaximized;
            break;
        case kSwShowNormal:
        case kSwRestore:
            target = ShowState::kNormal;
            break;
        case kSwShowNoActivate:
        case kSwShowNa:
            // Changes only whether the window is activated; the target stays the present state, so
            // a maximised window is shown maximised.
            noActivate = kSwpNoActivate;
            break;
        case kSwShow:
        default:
            break;
    }
    // Showing a child does not activate anything, whatever the command.
    if (child) noActivate = kSwpNoActivate;
    if (!wasVisible) Send(window, kWmShowWindow, 1, 0);
    const uint32_t flags = kSwpShowWindow | noActivate;
    if (target != state) {
        {
            std::lock_guard<std::mutex> lock(Lock());
            // Set before the move: SetWindowPos then leaves normalRect alone for a maximised
            // window, and DefWindowProc reports the right kind in kWmSize.
            if (WindowData* w = FindWindow(window)) w->show = target;
        }
        // A window at {100,100,500,400} fills the work area when maximised while its normal
        // rectangle is kept; restoring it moves it back to (100, 100) with size 400 by 300.
        Rect r = target == ShowState::kMaximized ? work : normal;
        if (target == ShowState::kMinimized) {
            SetWindowPos(window, nullptr, 0, 0, 0, 0, flags | kSwpNoMove | kSwpNoSize);
            // Minimising keeps the rectangle, so SetWindowPos sees no new size and DefWindowProc
            // would send nothing. The message is sent by hand with a size of zero.
            Send(window, kWmSize, kSizeMinimized, 0);
        } else {
            SetWindowPos(window, nullptr, r.left, r.top, r.Width(), r.Height(), flags);
        }
    } else {
        // The flags leave out kSwpNoZOrder, so with a null insertAfter the window also comes to
        // the front of its band.
        SetWindowPos(window, nullptr, 0, 0, 0, 0, flags | kSwpNoMove | kSwpNoSize);
    }
    return wasVisible;
}

}  // namespace

bool GetWindowPlacement(WindowHandle window, WindowPlacement* placement) {
    if (!placement) return false;
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return false;
    placement->length = sizeof(WindowPlacement);
    placement->flags = 0;
    placement->showCmd = w->show == ShowState::kMinimized   ? kSwShowMinimized
                         : w->show == ShowState::kMaximized ? kSwShowMaximized
                                                            : kSwShowNormal;
    placement->minPosition = w->minPosition;
    placement->maxPosition = w->maxPosition;
    // While maximised or minimised, this is the rectangle the window returns to, not the one it
    // has now.
    placement->normalPosition = w->show == ShowState::kNormal ? w->rect : w->normalRect;
    return true;
}

bool SetWindowPlacement(WindowHandle window, const WindowPlacement* placement) {
    if (!placement) return false;
    ShowState state;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        // Stored before ShowWindow runs, because that is where it reads the rectangle to restore
        // to.
        w->normalRect = placement->normalPosition;
        w->minPosition = placement->minPosition;
        w->maxPosition = placement->maxPosition;
        state = w->show;
    }
    const Rect& r = placement->normalPosition;
    // Only a window in its normal state is moved at once. Otherwise the new rectangle waits in
    // normalRect until the window is restored.
    if (state == ShowState::kNormal) {
        SetWindowPos(window, nullptr, r.left, r.top, r.Width(), r.Height(),
                     kSwpNoZOrder | kSwpNoActivate);
    }
    ShowWindow(window, static_cast<int>(placement->showCmd));
    return true;
}

// In screen coordinates, also for a child. Windows have no frame here, so the size equals that of
// the client area.
bool GetWindowRect(WindowHandle window, Rect* rect) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w || !rect) return false;
    Point o = ClientOriginLocked(w);
    *rect = Rect{o.x, o.y, o.x + w->rect.Width(), o.y + w->rect.Height()};
    return true;
}

bool GetClientRect(WindowHandle window, Rect* rect) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w || !rect) return false;
    *rect = Rect{0, 0, w->rect.Width(), w->rect.Height()};
    return true;
}

// Adds the window's screen origin: with the origin at (115, 75), the client point (3, 4) becomes
// (118, 79). ScreenToClient subtracts the same origin.
bool ClientToScreen(WindowHandle window, Point* point) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w || !point) return false;
    Point o = ClientOriginLocked(w);
    point->x += o.x;
    point->y += o.y;
    return true;
}

bool ScreenToClient(WindowHandle window, Point* point) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w || !point) return false;
    Point o = ClientOriginLocked(w);
    point->x -= o.x;
    point->y -= o.y;
    return true;
}

namespace {
// Lists run front to back, so the first window containing the point wins, and its children are
// then searched the same way. A child is reached only through its parent, so a part of it that
// sticks out cannot be hit.
WindowHandle HitLocked(const std::vector<WindowHandle>& list, Point p, Point origin) {
    for (WindowHandle h : list) {
        WindowData* w = FindWindow(h);
        // Skipping a hidden or transparent window skips its children too, and the search goes on
        // with what lies behind it.
        if (!w || !(w->style & kWsVisible) || (w->exStyle & kWsExTransparent)) continue;
        Rect r{origin.x + w->rect.left, origin.y + w->rect.top, origin.x + w->rect.right,
               origin.y + w->rect.bottom};
        if (!r.Contains(p)) continue;
        WindowHandle child = HitLocked(w->children, p, Point{r.left, r.top});
        return child ? child : h;
    }
    return nullptr;
}
}  // namespace

// Null matches anything. The class name ignores ASCII case, the title must match exactly, and the
// frontmost match is returned. Children and message-only windows are not searched.
WindowHandle FindWindow(const char* className, const char* title) {
    {
        std::lock_guard<std::mutex> lock(Lock());
        for (WindowHandle h : TheCore().topLevel) {
            WindowData* w = FindWindow(h);
            if (!w || w->destroying) continue;
            if (className && !SameName(w->cls->name, className)) continue;
            if (title && w->title != title) continue;
            return h;
        }
    }
    // Another program's, when the desktop shows such windows.
    return ActiveBackend().FindForeignWindow(className, title);
}

WindowHandle WindowFromPoint(Point screenPoint) {
    std::lock_guard<std::mutex> lock(Lock());
    return HitLocked(TheCore().topLevel, screenPoint, Point{0, 0});
}

// Next goes towards the back and previous towards the front, with null past either end: in the
// list A, B, C the next of A is B and the previous of A is null. kGwChild gives the frontmost
// child.
WindowHandle GetWindow(WindowHandle window, uint32_t command) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return nullptr;
    if (command == kGwChild) return w->children.empty() ? nullptr : w->children.front();
    if (command == kGwOwner) return w->owner;
    auto* list = SiblingsLocked(w);
    if (!list || list->empty()) return nullptr;
    auto it = std::find(list->begin(), list->end(), window);
    switch (command) {
        case kGwHwndFirst:
            return list->front();
        case kGwHwndLast:
            return list->back();
        case kGwHwndNext:
            return (it == list->end() || it + 1 == list->end()) ? nullptr : *(it + 1);
        case kGwHwndPrev:
            return (it == list->end() || it == list->begin()) ? nullptr : *(it - 1);
        default:
            return nullptr;
    }
}

// A null rectangle invalidates the whole client area. Nothing is painted here; UpdateWindow does
// that at once if wanted.
bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        ApplyInvalidateLocked(w, rect, erase);
    }
    NotifyClockWaiters();
    return true;
}

bool ValidateRect(WindowHandle window, const Rect* rect) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    if (!w) return false;
    // One rectangle holds the update area, so only a validation that covers
    // all of it empties it.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                  rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
        w->update = Rect{0, 0, 0, 0};
        w->erase = false;
    }
    return true;
}

// Only reports the area and does not empty it; BeginPaint or ValidateRect must do that.
bool GetUpdateRect(WindowHandle window, Rect* rect, bool erase) {
    bool sendErase = false;
    bool any;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        if (rect) *rect = w->update.IsEmpty() ? Rect{0, 0, 0, 0} : w->update;
        any = !w->update.IsEmpty();
        if (erase && w->erase && any) {
            // Cleared before the message is sent, so BeginPaint does not have the background
            // erased again.
            w->erase = false;
            sendErase = true;
        }
    }
    if (sendErase) Send(window, kWmEraseBkgnd, 0, 0);
    return any;
}

// Sends kWmPaint directly instead of waiting for the message loop. A window that is hidden, or has
// a hidden parent, is not painted and keeps its update area for later.
bool UpdateWindow(WindowHandle window) {
    bool paint;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        paint = !w->update.IsEmpty() && IsVisibleLocked(w);
    }
    if (paint) Send(window, kWmPaint, 0, 0);
    return true;
}

DcHandle BeginPaint(WindowHandle window, PaintStruct* paint) {
    bool erase;
    Rect area;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w || !paint) return nullptr;
        area = w->update.IsEmpty() ? Rect{0, 0, 0, 0} : w->update;
        erase = w->erase;
        // Emptied before any drawing, so what is invalidated while the window paints is kept for
        // the next paint and not lost.
        w->update = Rect{0, 0, 0, 0};
        w->erase = false;
    }
    DcHandle dc = BeginPaintSurface(window, area);
    paint->dc = dc;
    paint->paint = area;
    // True only when an erase was due and the window answered 0, which leaves the background to
    // the caller. The surface is begun first because the message carries its dc.
    paint->erase =
        erase ? Send(window, kWmEraseBkgnd, reinterpret_cast<WParam>(dc), 0) == 0 : false;
    return dc;
}

// A window destroyed during its own painting gives false, and EndPaintSurface is then not called.
bool EndPaint(WindowHandle window, const PaintStruct* paint) {
    return IsWindow(window) && paint && EndPaintSurface(window, paint->dc);
}

// The capture is held twice, per thread in its queue and once for all in the core. Only a window
// of the calling thread is accepted. Null answers both a refusal and the lack of an earlier
// capture.
WindowHandle SetCapture(WindowHandle window) {
    WindowHandle old;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (window && (!w || w->threadId != GetCurrentThreadId())) return nullptr;
        ThreadQueue* q = CurrentQueueLocked();
        old = q->capture;
        q->capture = window;
        TheCore().capture = window;
    }
    ActiveBackend().SetNativeCapture(window);
    // The loser is told only when the capture really moves to another window.
    if (old && old != window) Send(old, kWmCaptureChanged, 0, reinterpret_cast<LParam>(window));
    return old;
}

bool ReleaseCapture() {
    WindowHandle old;
    {
        std::lock_guard<std::mutex> lock(Lock());
        ThreadQueue* q = CurrentQueueLocked();
        old = q->capture;
        q->capture = nullptr;
        // Another thread may have taken the capture since; its claim in the core must not be
        // cleared by this one.
        if (old && TheCore().capture == old) TheCore().capture = nullptr;
    }
    if (old) {
        ActiveBackend().SetNativeCapture(nullptr);
        Send(old, kWmCaptureChanged, 0, 0);
    }
    return true;
}

WindowHandle GetCapture() {
    std::lock_guard<std::mutex> lock(Lock());
    return CurrentQueueLocked()->capture;
}

WindowHandle SetFocus(WindowHandle window) {
    if (window) {
        if (!IsWindow(window)) return nullptr;
        WindowHandle root;
        {
            std::lock_guard<std::mutex> lock(Lock());
            root = RootLocked(window);
        }
        // The focus belongs in the active window, so the root is activated first. DefWindowProc
        // may then give the focus to the root itself, and the code below moves it on to the window
        // asked for.
        if (GetActiveWindow() != root && IsActivatable(root)) SetActiveWindow(root);
    }
    WindowHandle old;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Looked up again because activation ran handlers that may have destroyed the window.
        // Windows of other threads are refused here.
        WindowData* w = FindWindow(window);
        if (window && (!w || w->threadId != GetCurrentThreadId())) return nullptr;
        ThreadQueue* q = CurrentQueueLocked();
        old = q->focus;
        if (old == window) return old;
        // Stored before the messages, so GetFocus already answers the new window while the old one
        // handles kWmKillFocus.
        q->focus = window;
    }
    if (old) Send(old, kWmKillFocus, reinterpret_cast<WParam>(window), 0);
    if (window) Send(window, kWmSetFocus, reinterpret_cast<WParam>(old), 0);
    ImeFocusChanged(window);
    return old;
}

WindowHandle GetFocus() {
    std::lock_guard<std::mutex> lock(Lock());
    return CurrentQueueLocked()->focus;
}

// A child is replaced by its top-level window. Null leaves the thread without an active window.
// Only windows of the calling thread are accepted; SetForegroundWindow is the way to reach others.
WindowHandle SetActiveWindow(WindowHandle window) {
    WindowHandle old;
    bool iconic = false;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (window) {
            window = RootLocked(window);
            WindowData* w = FindWindow(window);
            if (!w || w->messageOnly || w->destroying || w->threadId != GetCurrentThreadId())
                return nullptr;
            iconic = w->show == ShowState::kMinimized;
            RestackLocked(w, HwndTop());
        }
        ThreadQueue* q = CurrentQueueLocked();
        old = q->active;
        Core& core = TheCore();
        if (window) {
            // Set, like the restacking above, before the test for no change: a window that is
            // active in its thread but behind another thread's comes forward again, without new
            // messages.
            core.foreground = window;
        } else if (old && core.foreground == old) {
            core.foreground = nullptr;
        }
        if (old == window) return old;
        // Must be set before the messages go out. The kWmActivate default calls SetFocus, which
        // would otherwise find the root inactive and activate it again.
        q->active = window;
    }
    if (window && !t_activationFromDesktop) ActiveBackend().ActivateNativeWindow(window);
    if (old) {
        Send(old, kWmNcActivate, 0, 0);
        Send(old, kWmActivate, kWaInactive, reinterpret_cast<LParam>(window));
    }
    if (window) {
        Send(window, kWmNcActivate, 1, 0);
        // The high word tells whether the window is minimised; DefWindowProc then leaves the focus
        // alone.
        Send(window, kWmActivate, MakeWParam(kWaActive, iconic ? 1 : 0),
             reinterpret_cast<LParam>(old));
    } else {
        // With no active window there is no focus either. In the other case the focus moves
        // through kWmActivate.
        WindowHandle focus = GetFocus();
        if (focus) SetFocus(nullptr);
    }
    return old;
}

WindowHandle GetActiveWindow() {
    std::lock_guard<std::mutex> lock(Lock());
    return CurrentQueueLocked()->active;
}

bool SetForegroundWindow(WindowHandle window) {
    uint32_t thread = 0;
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (WindowData* w = FindWindow(window)) {
            thread = w->threadId;
            ours = true;
        }
    }
    // A handle that is not in the tables is taken for another program's window and left to the
    // backend.
    if (!ours) return ActiveBackend().ActivateForeignWindow(window);
    if (thread == GetCurrentThreadId()) {
        SetActiveWindow(window);
        return true;
    }
    // Another thread's window is activated on its own thread.
    return RunOnWindowThread(window, [window] { SetActiveWindow(window); });
}

WindowHandle GetForegroundWindow() {
    std::lock_guard<std::mutex> lock(Lock());
    return TheCore().foreground;
}

// Answers whether the window was disabled before, not whether the call worked.
bool EnableWindow(WindowHandle window, bool enable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowData* w = FindWindow(window);
        if (!w) return false;
        wasDisabled = w->style & kWsDisabled;
        // Already in the wanted state: no message is sent. For example, enabling an enabled window
        // compares false with false and returns false.
        if (wasDisabled == !enable) return wasDisabled;
        if (enable) {
            w->style &= ~kWsDisabled;
        } else {
            w->style |= kWsDisabled;
        }
    }
    if (!enable) {
        WindowHandle f = GetFocus();
        // A disabled window must not keep the keyboard, so the focus is dropped, also from a
        // child, before kWmEnable is sent.
        if (f && (f == window || IsAncestor(window, f))) SetFocus(nullptr);
    }
    Send(window, kWmEnable, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool IsWindowEnabled(WindowHandle window) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowData* w = FindWindow(window);
    return w && !(w->style & kWsDisabled);
}

// Answers the position kept in the core and does not ask the backend.
bool GetCursorPos(Point* point) {
    if (!point) return false;
    std::lock_guard<std::mutex> lock(Lock());
    *point = TheCore().cursor;
    return true;
}

bool SetCursorPos(int32_t x, int32_t y) {
    {
        std::lock_guard<std::mutex> lock(Lock());
        // The kept position is held within the cursor clip, so GetCursorPos may answer a different
        // point from the one given here.
        TheCore().cursor = ClampToCursorClip(Point{x, y});
    }
    ActiveBackend().SetNativeCursorPos(Point{x, y});
    return true;
}

Rect GetScreenRect() {
    return ActiveBackend().ScreenRect();
}

Rect GetWorkArea() {
    return ActiveBackend().WorkArea();
}

}  // namespace plat
