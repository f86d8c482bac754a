/*
 * Runs modeless dialogs as message-only windows: the state of each lives in a Model, and a form
 * service is told by snapshot when it opens, changes and closes. Changes to the title, place and
 * controls travel through Send to the window and are made by Apply; getters read the model
 * directly under g_mutex. User steps wait in the model's queue and run one per posted message,
 * changing the control first and then calling the dialog procedure. Neither the service nor the
 * procedure is called with g_mutex held, because both may come back into these functions.
 */
#include "platform/DialogForm.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace plat {
namespace {

constexpr const char* kDialogClass = "PelModelessDialog";
// The dialog window's own messages.
constexpr uint32_t kMsgRequest = kWmApp + 0x3D0;  // lParam: Request*
constexpr uint32_t kMsgStep = kWmApp + 0x3D1;     // the next user step

// Made by CreateModelessDialog and freed by the window procedure on kWmNcDestroy. The dialog
// procedure may destroy its own dialog, so code that has just called it must not touch the model
// again unless the window is known to exist still.
struct Model {
    WindowHandle handle = nullptr;
    WindowHandle owner = nullptr;
    uint32_t thread = 0;
    DialogProc proc = nullptr;
    LParam parameter = 0;
    intptr_t data = 0;
    std::string title;
    Rect rect{};
    bool visible = false;
    bool destroyed = false;
    std::vector<DialogItemState> items;
    std::deque<DialogUserStep> steps;
    // True while a kMsgStep is under way, so that at most one is. Three steps pushed at once post
    // one message; handling the first and the second posts the next, and handling the third clears
    // the flag.
    bool stepPosted = false;
    // Chosen when the dialog is created and kept until it closes, so a service has to outlive the
    // dialogs opened with it.
    DialogFormService* service = nullptr;
    DialogLayout layout;

    DialogItemState* Find(int32_t id) {
        for (DialogItemState& s : items)
            if (s.item.id == id) return &s;
        return nullptr;
    }
    // Copies the state so that a service can read it without a lock. The caller holds g_mutex.
    DialogSnapshot Snapshot() const {
        DialogSnapshot s;
        s.dialog = handle;
        s.owner = owner;
        s.thread = thread;
        s.title = title;
        s.rect = rect;
        s.visible = visible;
        s.destroyed = destroyed;
        s.items = items;
        return s;
    }
};

// The dialogs by handle. A model is changed only on its own thread, under
// the lock; other threads read copies under it.
std::mutex g_mutex;
std::map<WindowHandle, Model*> g_dialogs;

class HeadlessForm : public DialogFormService {
public:
    void BaseUnits(const DialogLayout&, int32_t* x, int32_t* y) override {
        *x = 6;
        *y = 12;
    }
    void Opened(const DialogSnapshot& dialog, const DialogLayout&) override {
        std::deque<DialogUserStep> pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Record(dialog);
            // Noting the dialog and taking the waiting steps under one lock leaves no gap: a step
            // pushed meanwhile is either in this batch or goes straight to the dialog.
            open = dialog.dialog;
            pending.swap(steps);
        }
        // Posted after the lock is released, since PostDialogUserStep takes g_mutex and the two
        // locks are not nested anywhere.
        for (DialogUserStep& s : pending) PostDialogUserStep(dialog.dialog, std::move(s));
    }
    void Changed(const DialogSnapshot& dialog) override {
        std::lock_guard<std::mutex> lock(mutex);
        Record(dialog);
    }
    void Closed(const DialogSnapshot& dialog) override {
        std::lock_guard<std::mutex> lock(mutex);
        Record(dialog);
        // Another dialog may have opened since; then that one stays the target of pushed steps.
        if (open == dialog.dialog) open = nullptr;
    }

    void Record(const DialogSnapshot& dialog) {
        for (DialogSnapshot& r : recorded) {
            // A live dialog has one entry, which always shows its latest state. Once the entry is
            // marked destroyed it is final, and a new dialog that gets the same handle starts an
            // entry of its own.
            if (r.dialog == dialog.dialog && !r.destroyed) {
                r = dialog;
                return;
            }
        }
        recorded.push_back(dialog);
    }

    std::mutex mutex;
    std::deque<DialogUserStep> steps;
    std::vector<DialogSnapshot> recorded;
    WindowHandle open = nullptr;
};

HeadlessForm& Headless() {
    static HeadlessForm* h = new HeadlessForm;
    return *h;
}

std::mutex g_serviceMutex;
DialogFormService* g_service = nullptr;

DialogFormService* Service() {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    return g_service ? g_service : &Headless();
}

// The caller holds g_mutex, and may use the result only while it does. A dialog between kWmDestroy
// and kWmNcDestroy is still in the map but counts as gone.
Model* Lookup(WindowHandle dialog) {
    auto it = g_dialogs.find(dialog);
    return it == g_dialogs.end() || it->second->destroyed ? nullptr : it->second;
}

struct Request {
    // What a and b mean depends on the operation: a flag in a for kCheck, kEnable and kShow, the
    // position in a for kPos, low and high for kRange, left and top for kMove.
    enum Op : uint8_t { kText, kCheck, kEnable, kRange, kPos, kMove, kTitle, kShow } op;
    int32_t id = 0;
    std::string text;
    int32_t a = 0;
    int32_t b = 0;
};

// On the dialog's thread: applies the request; false when it has no
// control to apply to.
bool Apply(Model* m, const Request& r) {
    DialogSnapshot after;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (r.op == Request::kMove) {
            const int32_t w = m->rect.Width(), h = m->rect.Height();
            // The size is kept: {10, 10, 110, 60} moved to 200, 300 becomes {200, 300, 300, 350}.
            m->rect = {r.a, r.b, r.a + w, r.b + h};
        } else if (r.op == Request::kTitle) {
            m->title = r.text;
        } else if (r.op == Request::kShow) {
            m->visible = r.a != 0;
        } else {
            DialogItemState* s = m->Find(r.id);
            if (!s) return false;
            switch (r.op) {
                case Request::kText: s->item.text = r.text; break;
                case Request::kCheck: s->checked = r.a != 0; break;
                case Request::kEnable: s->enabled = r.a != 0; break;
                case Request::kRange:
                    s->low = r.a;
                    // A reversed range collapses to its low end, because std::clamp needs low <=
                    // high: 10 to 5 becomes 10 to 10, and the position becomes 10.
                    s->high = std::max(r.a, r.b);
                    s->position = std::clamp(s->position, s->low, s->high);
                    break;
                case Request::kPos: s->position = std::clamp(r.a, s->low, s->high); break;
                default: break;
            }
        }
        after = m->Snapshot();
    }
    // The service gets the copy after the lock is released, so it may query the dialog from inside
    // the call.
    m->service->Changed(after);
    return true;
}

// Calls the dialog procedure as a control would, with the id in the low word and the notification
// in the high word. Only 16 bits of the id survive: 70000 arrives as 4464. Call it without
// g_mutex, and as the last use of the model.
void Command(Model* m, int32_t id, uint32_t notification) {
    m->proc(m->handle, kWmCommand,
            MakeWParam(static_cast<int32_t>(static_cast<uint16_t>(id)), static_cast<int32_t>(notification)), 0);
}

// A close by the caption: Cancel, unless a Cancel control is disabled.
void Close(Model* m) {
    bool cancel;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const DialogItemState* s = m->Find(kIdCancel);
        cancel = !s || s->enabled;
    }
    // A dialog without a Cancel control gets the command as well, so its procedure can still react
    // to the close.
    if (cancel) Command(m, kIdCancel, kBnClicked);
}

// On the dialog's thread: what the user did. A disabled control does not
// take it.
void RunStep(Model* m, const DialogUserStep& step) {
    if (step.kind == DialogUserStep::kClose) {
        Close(m);
        return;
    }
    DialogItemKind kind;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const DialogItemState* s = m->Find(step.id);
        // An unknown control drops the step just as a disabled one does. Only user steps are held
        // back here; the program's own requests reach disabled controls through Apply.
        if (!s || !s->enabled) return;
        kind = s->item.kind;
    }
    switch (step.kind) {
        case DialogUserStep::kType:
            if (kind != DialogItemKind::kEdit) return;
            // The text is stored before the notification, so that the procedure reads the new text
            // when it asks for it.
            Apply(m, Request{Request::kText, step.id, step.text});
            Command(m, step.id, kEnChange);
            break;
        case DialogUserStep::kCheck:
        case DialogUserStep::kClick:
            if (kind == DialogItemKind::kCheckBox) {
                // The user's click toggles the box first; the command below then finds the new
                // state. IsDialogButtonChecked takes g_mutex itself, so the lock must be free
                // here.
                Apply(m, Request{Request::kCheck, step.id, {}, !IsDialogButtonChecked(m->handle, step.id)});
            } else if (kind != DialogItemKind::kPushButton &&
                       kind != DialogItemKind::kDefaultButton) {
                return;
            }
            Command(m, step.id, kBnClicked);
            break;
        default: break;
    }
}

LResult DialogWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    Model* m = reinterpret_cast<Model*>(GetWindowLongPtr(window, kGwlpUserData));
    if (message == kWmNcCreate) {
        // The model arrives with the creation parameters and is tied to the window here. A message
        // that finds no model gets the default handling.
        const auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
        m = static_cast<Model*>(cs->createParams);
        m->handle = window;
        SetWindowLongPtr(window, kGwlpUserData, reinterpret_cast<intptr_t>(m));
    }
    if (!m) return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
        case kMsgRequest: return Apply(m, *reinterpret_cast<const Request*>(lParam)) ? 1 : 0;
        case kMsgStep: {
            DialogUserStep step;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (m->steps.empty()) {
                    m->stepPosted = false;
                    return 0;
                }
                step = std::move(m->steps.front());
                m->steps.pop_front();
                m->stepPosted = !m->steps.empty();
            }
            // One step for each message handled: the next one waits in the
            // queue behind what came meanwhile.
            if (m->stepPosted) PostMessage(window, kMsgStep, 0, 0);
            RunStep(m, step);
            return 0;
        }
        // The default handling is not reached: whether the dialog goes away is up to its
        // procedure.
        case kWmClose: Close(m); return 0;
        case kWmDestroy: {
            // The procedure hears of the end while the dialog still counts as one, so it can read
            // its controls and data for the last time.
            m->proc(window, message, wParam, lParam);
            DialogSnapshot last;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                // From here on Lookup no longer finds the dialog, and requests to it fail.
                m->destroyed = true;
                m->visible = false;
                last = m->Snapshot();
            }
            m->service->Closed(last);
            return 0;
        }
        case kWmNcDestroy: {
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                // Taken off the map before it is freed, so that no other thread can look up a dead
                // model. Clearing the window's pointer sends later messages to the default
                // handling.
                g_dialogs.erase(window);
            }
            SetWindowLongPtr(window, kGwlpUserData, 0);
            delete m;
            return DefWindowProc(window, message, wParam, lParam);
        }
        default: break;
    }
    if (message == kWmInitDialog || message == kWmCommand || message >= kWmUser) {
        // The results of kWmInitDialog and kWmCommand are final, zero included. For the other
        // messages from kWmUser up, zero means not handled and leads to the default.
        const intptr_t r = m->proc(window, message, wParam, lParam);
        if (r != 0 || message == kWmCommand || message == kWmInitDialog) return r;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

bool EnsureClass() {
    // Registered on the first call, and the outcome is kept: after a failure every later dialog
    // fails as well.
    static const bool ok = [] {
        WindowClass wc{};
        wc.proc = DialogWindowProc;
        wc.className = kDialogClass;
        return RegisterClass(&wc) != 0;
    }();
    return ok;
}

bool Send(WindowHandle dialog, Request r) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The lock covers just this test. Holding it across SendMessage would deadlock, as Apply
        // takes it again.
        if (!Lookup(dialog)) return false;
    }
    // The request lies in this frame and is passed by address, so it must be sent and not posted:
    // it has to stay alive until it is handled. Zero means that the control was not found.
    return SendMessage(dialog, kMsgRequest, 0, reinterpret_cast<LParam>(&r)) != 0;
}

// Dialog units to pixels, rounded to nearest for sizes that are not negative: a width of 101 with
// base 6 and 4 units per base gives (606 + 2) / 4 = 152.
int32_t Scale(int32_t units, int32_t base, int32_t per) {
    return (units * base + per / 2) / per;
}

}  // namespace

const DialogItemState* DialogSnapshot::Find(int32_t id) const {
    for (const DialogItemState& s : items)
        if (s.item.id == id) return &s;
    return nullptr;
}

WindowHandle CreateModelessDialog(const DialogLayout& layout, WindowHandle owner, DialogProc proc,
                                  LParam parameter) {
    if (!proc || !EnsureClass()) return nullptr;
    auto* m = new Model;
    m->owner = owner;
    m->thread = GetCurrentThreadId();
    m->proc = proc;
    m->parameter = parameter;
    m->title = layout.title;
    m->layout = layout;
    m->service = Service();
    for (const DialogItem& item : layout.items) m->items.push_back(DialogItemState{item});
    int32_t bx = 6, by = 12;
    m->service->BaseUnits(layout, &bx, &by);
    const int32_t w = Scale(layout.width, bx, 4), h = Scale(layout.height, by, 8);
    const Rect screen = GetScreenRect();
    // Centred on the screen: a dialog 150 wide on a screen from 0 to 800 starts at 325.
    const int32_t left = screen.left + (screen.Width() - w) / 2;
    const int32_t top = screen.top + (screen.Height() - h) / 2;
    m->rect = {left, top, left + w, top + h};
    const WindowHandle handle = CreateWindowEx(0, kDialogClass, layout.title.c_str(), 0, 0, 0, 0,
                                               0, MessageOnlyParent(), nullptr, nullptr, m);
    if (!handle) {
        delete m;
        return nullptr;
    }
    DialogSnapshot opened;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Entered in the map before the service and the procedure are called, since both may use
        // the handle at once and would otherwise find no dialog.
        g_dialogs[handle] = m;
        opened = m->Snapshot();
    }
    m->service->Opened(opened, layout);
    proc(handle, kWmInitDialog, 0, parameter);
    // The model may be freed by now, so the handle is asked and not the model.
    if (!IsWindow(handle)) return nullptr;  // the procedure destroyed it
    return handle;
}

bool DestroyDialog(WindowHandle dialog) {
    // Keeps other windows from being destroyed by this call. The lock is released again before
    // DestroyWindow, whose messages take it.
    if (!IsDialog(dialog)) return false;
    return DestroyWindow(dialog);
}

bool IsDialog(WindowHandle dialog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Lookup(dialog) != nullptr;
}

bool ShowDialog(WindowHandle dialog, bool show) {
    return Send(dialog, Request{Request::kShow, 0, {}, show ? 1 : 0});
}

intptr_t GetDialogData(WindowHandle dialog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    return m ? m->data : 0;
}

void SetDialogData(WindowHandle dialog, intptr_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Written in place and not through Send: the value is not part of a snapshot, so the service
    // has nothing to learn from it.
    if (Model* m = Lookup(dialog)) m->data = value;
}

bool GetDialogRect(WindowHandle dialog, Rect* rect) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    if (!m || !rect) return false;
    *rect = m->rect;
    return true;
}

bool MoveDialog(WindowHandle dialog, int32_t left, int32_t top) {
    return Send(dialog, Request{Request::kMove, 0, {}, left, top});
}

bool SetDialogTitle(WindowHandle dialog, const char* title) {
    return Send(dialog, Request{Request::kTitle, 0, title ? title : ""});
}

bool SetDialogItemText(WindowHandle dialog, int32_t id, const char* text) {
    return Send(dialog, Request{Request::kText, id, text ? text : ""});
}

int32_t GetDialogItemText(WindowHandle dialog, int32_t id, char* buffer, int32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    const DialogItemState* s = m ? m->Find(id) : nullptr;
    // -1 tells a missing dialog or control from an empty text, which gives 0.
    if (!s) return -1;
    if (!buffer || size <= 0) return 0;
    // Cut on a whole character of the system code page.
    const std::string& t = s->item.text;
    size_t n = 0;
    while (n < t.size()) {
        const auto c = static_cast<uint8_t>(t[n]);
        // These ranges are the lead bytes of two-byte characters. With a size of 4, a one-byte
        // character followed by two two-byte ones is cut to 3 bytes and the terminator; the last
        // character is left out whole.
        const size_t len = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        if (n + len > t.size() || n + len + 1 > static_cast<size_t>(size)) break;
        n += len;
    }
    std::memcpy(buffer, t.data(), n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

bool CheckDialogButton(WindowHandle dialog, int32_t id, bool checked) {
    return Send(dialog, Request{Request::kCheck, id, {}, checked ? 1 : 0});
}

bool IsDialogButtonChecked(WindowHandle dialog, int32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    const DialogItemState* s = m ? m->Find(id) : nullptr;
    return s && s->checked;
}

bool EnableDialogItem(WindowHandle dialog, int32_t id, bool enabled) {
    return Send(dialog, Request{Request::kEnable, id, {}, enabled ? 1 : 0});
}

bool IsDialogItemEnabled(WindowHandle dialog, int32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    const DialogItemState* s = m ? m->Find(id) : nullptr;
    return s && s->enabled;
}

bool SetDialogProgressRange(WindowHandle dialog, int32_t id, int32_t low, int32_t high) {
    return Send(dialog, Request{Request::kRange, id, {}, low, high});
}

bool SetDialogProgressPos(WindowHandle dialog, int32_t id, int32_t position) {
    return Send(dialog, Request{Request::kPos, id, {}, position});
}

bool GetDialogSnapshot(WindowHandle dialog, DialogSnapshot* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    if (!m || !out) return false;
    *out = m->Snapshot();
    return true;
}

void PostDialogUserStep(WindowHandle dialog, DialogUserStep step) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Model* m = Lookup(dialog);
    if (!m) return;
    m->steps.push_back(std::move(step));
    // Queue and flag change under one lock, so a step cannot slip in unseen while the handler
    // finds the queue empty. If the post fails the flag stays false, and the next step tries
    // again.
    if (!m->stepPosted) m->stepPosted = PostMessage(dialog, kMsgStep, 0, 0);
}

void SetDialogFormService(DialogFormService* service) {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    // Dialogs that are already open keep the service they were created with.
    g_service = service;
}

void PushDialogUserStep(DialogUserStep step) {
    WindowHandle open;
    {
        std::lock_guard<std::mutex> lock(Headless().mutex);
        open = Headless().open;
        // With no dialog open the step waits for the next one, whose Opened call posts it.
        if (!open) {
            Headless().steps.push_back(std::move(step));
            return;
        }
    }
    PostDialogUserStep(open, std::move(step));
}

void ClearDialogUserSteps() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    // Drops only the steps that wait for a dialog; those already handed to an open one still run.
    Headless().steps.clear();
}

std::vector<DialogSnapshot> RecordedDialogs() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    // Returns a copy and keeps the record, so repeated calls show the same dialogs with their
    // later changes.
    return Headless().recorded;
}

void ClearRecordedDialogs() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    // A dialog that is still open gets a new entry at its next change or when it closes.
    Headless().recorded.clear();
}

}  // namespace plat
