/*
 * Runs a property sheet as a modal loop on the calling thread: it asks a service for one user
 * action at a time, turns that into window messages for the page procedures and hands the
 * resulting state back to the service. PropertySheet keeps its state in a Session on its own stack
 * and points t_session at it. The window procedures find it there, so Changed can report controls
 * and SheetProc can track the changed marks. Pages are built at their first activation. With no
 * service installed, a headless one plays a script and records what happened.
 */
#include "platform/PropertySheet.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/Chooser.h"
#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace plat {
namespace {

// Control styles, as the platform numbers them.
constexpr uint32_t kWsGroup = 0x00020000;
constexpr uint32_t kBsAutoCheckBox = 0x3;
constexpr uint32_t kBsAutoRadioButton = 0x9;
// kSsIcon and kBsAutoCheckBox share the value 3 because the low style bits are read by control
// kind; EnsurePage adds at most one of them to a control.
constexpr uint32_t kSsIcon = 0x3;
constexpr uint32_t kEsAutoHScroll = 0x80;

// Calls come from the sheet's thread while scripts may be pushed from another, so each override
// takes the mutex. An action is recorded one step late, when the next one is asked for or the
// sheet closes, because its effect on the active page and the Apply state is complete only then.
class HeadlessSheets : public SheetService {
public:
    void Open(WindowHandle, const std::string& caption,
              const std::vector<std::string>& pages) override {
        std::lock_guard<std::mutex> lock(mutex);
        ShownSheet sheet{caption, pages, {}};
        // One empty list per page lets the later calls index by page number, and leaves the list
        // empty for a page that is not shown.
        sheet.controls.resize(pages.size());
        shown.push_back(std::move(sheet));
        active = 0;
        apply = false;
        last = 0;
    }
    void PageFonts(const std::vector<PageFont>& fonts) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!shown.empty()) shown.back().fonts = fonts;
    }
    void ShowPage(int32_t page, const std::vector<ControlView>& controls) override {
        std::lock_guard<std::mutex> lock(mutex);
        active = page;
        // The record can be gone while a sheet is still open, since TakeShownSheets empties the
        // list; the active page is noted before this check all the same.
        if (shown.empty() || page < 0 || page >= static_cast<int32_t>(shown.back().controls.size()))
            return;
        if (shown.back().startPage < 0) shown.back().startPage = page;
        shown.back().controls[page] = controls;
    }
    void ControlChanged(int32_t page, const ControlView& control) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (shown.empty() || page < 0 || page >= static_cast<int32_t>(shown.back().controls.size()))
            return;
        for (ControlView& v : shown.back().controls[page]) {
            if (v.id == control.id) v = control;
        }
    }
    void ApplyEnabled(bool enabled) override {
        std::lock_guard<std::mutex> lock(mutex);
        apply = enabled;
    }
    void NextAction(ModalAnswer* answer) override {
        std::lock_guard<std::mutex> lock(mutex);
        // This closes the step before. For a script of a click and then OK, the first call records
        // nothing, the second records the click, and Close records the OK.
        RecordLocked();
        // Cancel is the default, so a script that has run out ends the sheet instead of leaving it
        // waiting.
        SheetAction a{kSheetCancel};
        // Answers for the choosers to come are handed on as they are reached.
        while (!script.empty() && script.front().action == kSheetAnswerChooser) {
            PushChooserAnswer(script.front().text, script.front().delayMs);
            script.pop_front();
        }
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        last = a.action;
        ModalReply r;
        r.value = a.action;
        r.page = a.page;
        r.control = a.control;
        r.text = a.text;
        answer->Give(std::move(r), a.delayMs);
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(mutex);
        RecordLocked();
    }
    // Needs the mutex held. Zero in last means that nothing is pending; the action values start at
    // 1, and resetting it keeps an action from being recorded twice.
    void RecordLocked() {
        if (last && !shown.empty()) shown.back().steps.push_back(SheetStep{last, active, apply});
        last = 0;
    }
    std::mutex mutex;
    std::deque<SheetAction> script;
    std::vector<ShownSheet> shown;
    int32_t active = 0;
    bool apply = false;
    int64_t last = 0;
};

struct Sheets {
    // Guards service and registered. The headless service has a mutex of its own, so its script
    // and record can be used without this one.
    std::mutex mutex;
    SheetService* service = nullptr;
    HeadlessSheets headless;
    bool registered = false;
};

Sheets& S() {
    // Allocated at first use and not freed, so it stays valid for code that still runs while
    // static objects are being destroyed.
    static Sheets* s = new Sheets;
    return *s;
}

// The sheet that runs on this thread (sheets nest only through their pages).
struct Session {
    SheetService* service = nullptr;
    WindowHandle sheet = nullptr;
    // These point into the caller's page array, which therefore has to stay in place until
    // PropertySheet returns.
    std::vector<const PropertyPageTemplate*> templates;
    std::vector<WindowHandle> pages;  // null until first shown
    std::vector<bool> changed;
    // -1 until the first Activate, which is how that call knows there is no page to ask for
    // permission to leave.
    int32_t active = -1;
    // The session that was running when this one started; PropertySheet puts it back in t_session
    // at the end.
    Session* outer = nullptr;
};
// Null when no sheet runs on this thread. Window procedures receive no session argument, so this
// is their way to it.
thread_local Session* t_session = nullptr;

// A window's whole text.
std::string TextOf(WindowHandle w) {
    std::string text(256, '\0');
    for (;;) {
        const int n = GetWindowText(w, text.data(), static_cast<int>(text.size()));
        // A result that fills the buffer may have been cut short, so the text is taken only when
        // there is room to spare. A text of 255 bytes fills the 256 byte buffer, so it is read
        // again with 512.
        if (static_cast<size_t>(n) + 1 < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// The kind lives in the first extra slot of the window, where EnsurePage puts it after creating
// the control.
ControlKind KindOf(WindowHandle control) {
    return static_cast<ControlKind>(GetWindowLongPtr(control, 0));
}

ControlView ViewOf(WindowHandle control) {
    ControlView v{};
    v.kind = KindOf(control);
    v.id = static_cast<int32_t>(GetWindowLongPtr(control, kGwlpId));
    v.text = TextOf(control);
    Rect r;
    GetWindowRect(control, &r);
    Point o{0, 0};
    ClientToScreen(GetParent(control), &o);
    // Turns screen coordinates into page coordinates by subtracting the page's client origin: with
    // the origin at (100, 50), a control at screen position (120, 80) comes out at (20, 30).
    v.rect = Rect{r.left - o.x, r.top - o.y, r.right - o.x, r.bottom - o.y};
    v.checked = GetWindowLongPtr(control, sizeof(intptr_t)) == kBstChecked;
    v.enabled = IsWindowEnabled(control);
    v.visible = GetWindowLongPtr(control, kGwlStyle) & kWsVisible;
    v.groupStart = GetWindowLongPtr(control, kGwlStyle) & kWsGroup;
    v.icon = reinterpret_cast<IconHandle>(GetWindowLongPtr(control, 2 * sizeof(intptr_t)));
    v.style = static_cast<uint32_t>(GetWindowLongPtr(control, 3 * sizeof(intptr_t)));
    return v;
}

// Answers -1 for a window that is no page of this session, such as a page of the outer sheet when
// sheets are nested.
int32_t PageIndex(Session* s, WindowHandle page) {
    for (size_t i = 0; i < s->pages.size(); i++) {
        if (s->pages[i] == page) return static_cast<int32_t>(i);
    }
    return -1;
}

// Reports a control's present state to the service. It must run after the new state is stored, as
// ViewOf reads it back from the window. Outside a sheet, or for a page of another session, it does
// nothing.
void Changed(WindowHandle control) {
    Session* s = t_session;
    if (!s) return;
    const int32_t page = PageIndex(s, GetParent(control));
    if (page >= 0) s->service->ControlChanged(page, ViewOf(control));
}

LResult ControlProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    switch (m) {
        case kBmGetCheck:
            return GetWindowLongPtr(w, sizeof(intptr_t));
        case kBmSetCheck:
            // There are just two states: a value other than kBstChecked is stored as unchecked.
            SetWindowLongPtr(w, sizeof(intptr_t), wp == kBstChecked ? kBstChecked : kBstUnchecked);
            Changed(w);
            return 0;
        case kStmSetIcon:
            SetWindowLongPtr(w, 2 * sizeof(intptr_t), lp);
            Changed(w);
            return 0;
        case kWmSetText: {
            // The default procedure stores the text first; Changed and the page's kEnChange
            // handler both read it back from the window.
            LResult r = DefWindowProc(w, m, wp, lp);
            Changed(w);
            // An edit field tells its page of every new text, the program's too.
            if (KindOf(w) == ControlKind::kEdit) {
                const int32_t id = static_cast<int32_t>(GetWindowLongPtr(w, kGwlpId));
                // The message is sent, not posted, so the page's handler has finished before the
                // setter returns. A handler that sets the same field's text comes back through
                // here.
                SendMessage(GetParent(w), kWmCommand,
                            MakeWParam(id, static_cast<int32_t>(kEnChange)),
                            reinterpret_cast<LParam>(w));
            }
            return r;
        }
        case kWmEnable:
        case kWmShowWindow:
            Changed(w);
            return 0;
        default:
            return DefWindowProc(w, m, wp, lp);
    }
}

LResult PageProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    // The slot is filled after CreateWindowEx returns, so messages that arrive during creation
    // find no procedure and get the default handling.
    auto proc = reinterpret_cast<DialogProc>(GetWindowLongPtr(w, 0));
    const intptr_t r = proc ? proc(w, m, wp, lp) : 0;
    // For these two a zero is a real answer, for example leave granted to kPsnKillActive, and is
    // passed on. For other messages zero means not handled and leads to the default procedure.
    if (m == kWmNotify || m == kWmInitDialog) return r;
    return r ? r : DefWindowProc(w, m, wp, lp);
}

LResult SheetProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    Session* s = t_session;
    // Marks count only for the innermost sheet running on this thread. Otherwise the message falls
    // through to the default procedure.
    if ((m == kPsmChanged || m == kPsmUnchanged) && s && s->sheet == w) {
        const int32_t page = PageIndex(s, reinterpret_cast<WindowHandle>(wp));
        if (page < 0) return 0;
        bool before = false, after = false;
        for (bool c : s->changed) before |= c;
        s->changed[page] = m == kPsmChanged;
        for (bool c : s->changed) after |= c;
        // Apply is enabled while at least one page is marked, so the service hears only of a flip.
        // Marking page 0 calls it; marking page 1 as well does not; clearing both calls it once,
        // at the second.
        if (before != after) s->service->ApplyEnabled(after);
        return 1;
    }
    return DefWindowProc(w, m, wp, lp);
}

void RegisterClassesOnce() {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().registered) return;
    // Set under the mutex, so two threads opening their first sheets together register the classes
    // once.
    S().registered = true;
    WindowClass c{};
    c.proc = &SheetProc;
    c.className = "PellamorSheet";
    RegisterClass(&c);
    c.proc = &PageProc;
    c.windowExtra = sizeof(intptr_t);
    c.className = "PellamorSheetPage";
    RegisterClass(&c);
    c.proc = &ControlProc;
    c.windowExtra = 4 * sizeof(intptr_t);  // kind, check state, icon, style
    c.className = "PellamorSheetControl";
    RegisterClass(&c);
}

// The page must have been created, which callers check or ensure first. The header lives on this
// stack frame, so a page procedure may use its address only while it handles the message.
LResult Notify(Session* s, int32_t page, uint32_t code) {
    NotifyHeader h{s->sheet, 0, code};
    return SendMessage(s->pages[page], kWmNotify, 0, reinterpret_cast<LParam>(&h));
}

// Makes the page's window and controls and initialises it, once.
void EnsurePage(Session* s, int32_t page) {
    if (s->pages[page]) return;
    const PropertyPageTemplate& t = *s->templates[page];
    WindowHandle w = CreateWindowEx(0, "PellamorSheetPage", t.caption, kWsChild | kWsVisible, 0, 0,
                                    400, 300, s->sheet, nullptr, nullptr, nullptr);
    // Stored before kWmInitDialog is sent, so that controls the page changes while initialising
    // can be traced to their page by PageIndex.
    s->pages[page] = w;
    SetWindowLongPtr(w, 0, reinterpret_cast<intptr_t>(t.proc));
    for (size_t i = 0; i < t.controlCount; i++) {
        const DialogControl& c = t.controls[i];
        uint32_t style = kWsChild | kWsVisible | (c.groupStart ? kWsGroup : 0);
        switch (c.kind) {
            case ControlKind::kCheckBox: style |= kBsAutoCheckBox; break;
            case ControlKind::kRadioButton: style |= kBsAutoRadioButton; break;
            case ControlKind::kIcon: style |= kSsIcon; break;
            case ControlKind::kEdit: style |= kEsAutoHScroll; break;
            default: break;
        }
        // For a child window the menu argument carries the identifier, which GetDlgItem and ViewOf
        // read back through kGwlpId.
        WindowHandle cw = CreateWindowEx(
            0, "PellamorSheetControl", c.text ? c.text : "", style, c.rect.left, c.rect.top,
            c.rect.Width(), c.rect.Height(), w, reinterpret_cast<MenuHandle>(intptr_t{c.id}),
            nullptr, nullptr);
        // The slots are filled before kWmInitDialog, because a text set by the page there reaches
        // ControlProc, which looks at the kind to decide on kEnChange.
        SetWindowLongPtr(cw, 0, static_cast<intptr_t>(c.kind));
        SetWindowLongPtr(cw, 2 * sizeof(intptr_t), reinterpret_cast<intptr_t>(c.icon));
        SetWindowLongPtr(cw, 3 * sizeof(intptr_t), static_cast<intptr_t>(c.style));
    }
    SendMessage(w, kWmInitDialog, 0, t.param);
}

std::vector<ControlView> ControlsOf(WindowHandle page) {
    std::vector<ControlView> out;
    for (WindowHandle c = GetWindow(page, kGwChild); c; c = GetWindow(c, kGwHwndNext)) {
        out.push_back(ViewOf(c));
    }
    // Children are kept front to back, the newest first: back to template order.
    return std::vector<ControlView>(out.rbegin(), out.rend());
}

// Answers false and changes nothing when the page is out of range, already active, or when the
// active page refuses to be left.
bool Activate(Session* s, int32_t page) {
    if (page < 0 || page >= static_cast<int32_t>(s->pages.size()) || page == s->active) {
        return false;
    }
    if (s->active >= 0 && Notify(s, s->active, kPsnKillActive) != 0) return false;
    EnsurePage(s, page);
    s->active = page;
    Notify(s, page, kPsnSetActive);
    // Comes after kPsnSetActive, so the service receives the controls as the page's handler has
    // left them.
    s->service->ShowPage(page, ControlsOf(s->pages[page]));
    return true;
}

void ApplyAll(Session* s) {
    for (size_t i = 0; i < s->pages.size(); i++) {
        // Pages already created are told even when they carry no mark; pages not yet shown have no
        // window to tell.
        if (s->pages[i]) Notify(s, static_cast<int32_t>(i), kPsnApply);
    }
    bool any = false;
    for (size_t i = 0; i < s->changed.size(); i++) {
        any |= s->changed[i];
        // Marks are cleared after the notifications, so one that a page sets while it applies is
        // cleared too.
        s->changed[i] = false;
    }
    if (any) s->service->ApplyEnabled(false);
}

// The radio buttons of a control's group, in template order.
std::vector<WindowHandle> GroupOf(WindowHandle control) {
    WindowHandle page = GetParent(control);
    std::vector<WindowHandle> all;
    for (WindowHandle c = GetWindow(page, kGwChild); c; c = GetWindow(c, kGwHwndNext)) {
        // Inserting at the front reverses the newest-first child order into template order, on
        // which the group borders depend.
        all.insert(all.begin(), c);
    }
    size_t at = 0;
    while (at < all.size() && all[at] != control) at++;
    size_t start = at;
    while (start > 0 && !(GetWindowLongPtr(all[start], kGwlStyle) & kWsGroup)) start--;
    std::vector<WindowHandle> group;
    for (size_t i = start; i < all.size(); i++) {
        // A group runs from its start flag up to the next flag, whatever kind of control carries
        // that. With A (flag), B and C (flag), clicking B walks back to A and stops at C, giving A
        // and B.
        if (i > start && (GetWindowLongPtr(all[i], kGwlStyle) & kWsGroup)) break;
        if (KindOf(all[i]) == ControlKind::kRadioButton) group.push_back(all[i]);
    }
    return group;
}

void Click(Session* s, WindowHandle control) {
    // A click on a disabled or hidden control is dropped, so a script cannot do what a user could
    // not.
    if (!IsWindowEnabled(control) || !(GetWindowLongPtr(control, kGwlStyle) & kWsVisible)) return;
    const ControlKind kind = KindOf(control);
    if (kind == ControlKind::kStatic || kind == ControlKind::kIcon || kind == ControlKind::kEdit ||
        kind == ControlKind::kGroupBox) {
        return;
    }
    if (kind == ControlKind::kCheckBox) {
        // The new check state is set before kBnClicked goes out, so the page's handler reads the
        // state after the click.
        const bool on = SendMessage(control, kBmGetCheck, 0, 0) == kBstChecked;
        SendMessage(control, kBmSetCheck, on ? kBstUnchecked : kBstChecked, 0);
    } else if (kind == ControlKind::kRadioButton) {
        for (WindowHandle r : GroupOf(control)) {
            SendMessage(r, kBmSetCheck, r == control ? kBstChecked : kBstUnchecked, 0);
        }
    }
    const int32_t id = static_cast<int32_t>(GetWindowLongPtr(control, kGwlpId));
    SendMessage(GetParent(control), kWmCommand, MakeWParam(id, static_cast<int32_t>(kBnClicked)),
                reinterpret_cast<LParam>(control));
}

}  // namespace

intptr_t PropertySheet(const PropertySheetHeader& header) {
    if (header.pageCount == 0 || !header.pages) return -1;
    RegisterClassesOnce();
    Session session;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Chosen once per sheet: a service installed while this sheet is open serves later sheets
        // only.
        session.service = S().service ? S().service : &S().headless;
    }
    session.sheet = CreateWindowEx(0, "PellamorSheet", header.caption ? header.caption : "", 0, 0,
                                   0, 0, 0, MessageOnlyParent(), nullptr, nullptr, nullptr);
    if (!session.sheet) return -1;
    for (size_t i = 0; i < header.pageCount; i++) session.templates.push_back(&header.pages[i]);
    session.pages.assign(header.pageCount, nullptr);
    session.changed.assign(header.pageCount, false);
    session.outer = t_session;
    // Set before any page is created, since the procedures of the sheet and its controls look here
    // for the session.
    t_session = &session;
    Session* s = &session;

    std::vector<std::string> captions;
    for (auto* t : session.templates) captions.push_back(t->caption ? t->caption : "");
    s->service->Open(s->sheet, header.caption ? header.caption : "", captions);
    std::vector<PageFont> fonts;
    for (auto* t : session.templates) {
        fonts.push_back(PageFont{t->fontFace ? t->fontFace : "", t->fontFace ? t->fontPoints : 0});
    }
    s->service->PageFonts(fonts);
    Activate(s, header.startPage < header.pageCount ? static_cast<int32_t>(header.startPage) : 0);

    intptr_t result = 0;
    for (bool open = true; open;) {
        ModalAnswer answer;
        s->service->NextAction(&answer);
        // Leaving the loop here keeps result at 0, so the pages get kPsnReset as they do for
        // Cancel.
        if (!RunModalUntil(header.owner, answer)) break;  // a quit message: as Cancel
        ModalReply a = answer.Take();
        auto control = [&]() -> WindowHandle {
            // An action that names a page other than the active one finds no control and is
            // ignored; this test also keeps the index below in range.
            if (a.page != s->active) return nullptr;
            return GetDlgItem(s->pages[a.page], a.control);
        };
        switch (a.value) {
            case kSheetSelectPage:
                Activate(s, a.page);
                break;
            case kSheetClick:
                if (WindowHandle c = control()) Click(s, c);
                break;
            case kSheetSetText:
                if (WindowHandle c = control(); c && KindOf(c) == ControlKind::kEdit &&
                                                IsWindowEnabled(c)) {
                    // The field sends kEnChange itself.
                    const std::string text = Utf16ToSjis(Utf8ToUtf16Lenient(a.text, 1 << 20));
                    SendMessage(c, kWmSetText, 0, reinterpret_cast<LParam>(text.c_str()));
                }
                break;
            case kSheetLeave:
                if (WindowHandle c = control(); c && KindOf(c) == ControlKind::kEdit) {
                    const int32_t id = static_cast<int32_t>(GetWindowLongPtr(c, kGwlpId));
                    SendMessage(s->pages[a.page], kWmCommand,
                                MakeWParam(id, static_cast<int32_t>(kEnKillFocus)),
                                reinterpret_cast<LParam>(c));
                }
                break;
            case kSheetApply: {
                bool any = false;
                for (bool c : s->changed) any |= c;
                // Without a mark, Apply does nothing, as if the button were disabled.
                if (any) ApplyAll(s);
                break;
            }
            case kSheetOk:
                // A refusal leaves the switch with open still true, so the sheet stays up and
                // nothing has been applied.
                if (s->active >= 0 && Notify(s, s->active, kPsnKillActive) != 0) break;
                // Unlike Apply, OK notifies the created pages even when none is marked.
                ApplyAll(s);
                result = 1;
                open = false;
                break;
            // Cancel lands here, and so does an unknown action value; both close the sheet with
            // result 0.
            default:
                open = false;
                break;
        }
    }
    // Runs while the session is still set and the service still open, so changes that pages make
    // on reset are reported.
    if (result == 0) {
        for (size_t i = 0; i < s->pages.size(); i++) {
            if (s->pages[i]) Notify(s, static_cast<int32_t>(i), kPsnReset);
        }
    }
    s->service->Close();
    // Restored before the window is destroyed, so messages sent during destruction do not find the
    // finished session.
    t_session = session.outer;
    DestroyWindow(session.sheet);
    return result;
}

// Answers false when the sheet is not the one running on this thread or the page is not one of its
// pages.
bool PropSheetChanged(WindowHandle sheet, WindowHandle page) {
    return SendMessage(sheet, kPsmChanged, reinterpret_cast<WParam>(page), 0) != 0;
}

bool PropSheetUnchanged(WindowHandle sheet, WindowHandle page) {
    return SendMessage(sheet, kPsmUnchanged, reinterpret_cast<WParam>(page), 0) != 0;
}

WindowHandle GetDlgItem(WindowHandle page, int32_t id) {
    // Children come newest first, so with a repeated identifier the control later in the template
    // is found.
    for (WindowHandle c = GetWindow(page, kGwChild); c; c = GetWindow(c, kGwHwndNext)) {
        if (GetWindowLongPtr(c, kGwlpId) == id) return c;
    }
    return nullptr;
}

bool SetDlgItemText(WindowHandle page, int32_t id, const char* text) {
    WindowHandle c = GetDlgItem(page, id);
    return c && SendMessage(c, kWmSetText, 0, reinterpret_cast<LParam>(text ? text : "")) != 0;
}

int GetDlgItemText(WindowHandle page, int32_t id, char* buffer, int size) {
    WindowHandle c = GetDlgItem(page, id);
    if (!c) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return GetWindowText(c, buffer, size);
}

bool CheckDlgButton(WindowHandle page, int32_t id, uint32_t state) {
    WindowHandle c = GetDlgItem(page, id);
    if (!c) return false;
    // Sets this one control: no kBnClicked is sent, and other radio buttons of the group keep
    // their state.
    SendMessage(c, kBmSetCheck, state, 0);
    return true;
}

uint32_t IsDlgButtonChecked(WindowHandle page, int32_t id) {
    WindowHandle c = GetDlgItem(page, id);
    return c ? static_cast<uint32_t>(SendMessage(c, kBmGetCheck, 0, 0)) : kBstUnchecked;
}

std::string GetDlgItemString(WindowHandle page, int32_t id) {
    WindowHandle c = GetDlgItem(page, id);
    return c ? TextOf(c) : std::string();
}

// Writes value only on success. " 42 " gives 42; "4 2", "-1" and an empty text are refused.
bool ParseDialogUnsigned(const char* text, uint32_t* value) {
    if (!text) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* p = text;
    while (blank(*p)) p++;
    uint64_t n = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after each digit, so n stays far below the 64 bit limit however long the text is;
        // "4294967296" is refused at its last digit.
        if (n > 0xFFFFFFFFu) return false;
        p++;
    }
    if (p == digits) return false;
    while (blank(*p)) p++;
    if (*p) return false;
    if (value) *value = static_cast<uint32_t>(n);
    return true;
}

uint32_t GetDlgItemInt(WindowHandle page, int32_t id, bool* valid) {
    uint32_t n = 0;
    bool ok = false;
    if (WindowHandle c = GetDlgItem(page, id)) ok = ParseDialogUnsigned(TextOf(c).c_str(), &n);
    if (valid) *valid = ok;
    return ok ? n : 0;
}

bool SetDlgItemInt(WindowHandle page, int32_t id, uint32_t value) {
    // Goes the way of any text change, so an edit field sends its page kEnChange for the number
    // too.
    return SetDlgItemText(page, id, std::to_string(value).c_str());
}

bool EnableDlgItem(WindowHandle page, int32_t id, bool enable) {
    WindowHandle c = GetDlgItem(page, id);
    if (!c) return false;
    EnableWindow(c, enable);
    return true;
}

bool ShowDlgItem(WindowHandle page, int32_t id, bool show) {
    WindowHandle c = GetDlgItem(page, id);
    if (!c) return false;
    ShowWindow(c, show ? kSwShow : kSwHide);
    return true;
}

void SetSheetService(SheetService* service) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The pointer is kept without taking ownership, so the service must outlive the sheets that
    // use it.
    S().service = service;
}

void PushSheetActions(const std::vector<SheetAction>& actions) {
    std::lock_guard<std::mutex> lock(S().headless.mutex);
    for (auto& a : actions) S().headless.script.push_back(a);
}

std::vector<ShownSheet> TakeShownSheets() {
    std::lock_guard<std::mutex> lock(S().headless.mutex);
    std::vector<ShownSheet> out;
    // The swap hands over the record and leaves it empty, so a sheet is reported once.
    out.swap(S().headless.shown);
    return out;
}

}  // namespace plat
