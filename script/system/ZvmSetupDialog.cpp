// The installation dialog of the Setup object: it asks for the destination
// folder and two options, then shows the progress of the run until the
// script closes it. Cancel stays usable throughout; the script polls it.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/EWindow.h"
#include "platform/Chooser.h"
#include "platform/Dialog.h"
#include "platform/DialogForm.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "script/bind/ZvmWindowCalls.h"
#include "script/system/ZvmSetup.h"

namespace {

// The ids link the layout to InstallationDialogProc, which tells commands apart by them. Controls
// that the code does not address carry -1 instead.
constexpr int32_t kItemDestination = 1000;
constexpr int32_t kItemBrowse = 1001;
constexpr int32_t kItemDesktop = 1002;
constexpr int32_t kItemStartMenu = 1003;
constexpr int32_t kItemOverall = 1004;
constexpr int32_t kItemFile = 1005;
constexpr int32_t kItemFileText = 1006;
// Both bars run from 0 to 1000, so a position is given in thousandths: 500 puts the bar at its
// middle.
constexpr int32_t kBarRange = 1000;
constexpr int32_t kTextBytes = 1024;  // edit text read back, terminator included
// Milliseconds: the longest sleep of WaitPumping between two looks at the queue, and the time
// slice of PumpDialogMessages.
constexpr uint32_t kPumpMs = 33;

// A null text becomes an empty one, so callers may hand on optional strings unchecked.
EString Sjis(const WChar* text) {
    return EString(text ? text : u"");
}

// The pointer belongs to s. With a temporary it holds until the end of the full expression, so it
// can serve as a call argument but must not be stored.
const char* Text(const EString& s) {
    return s.GetBuffer() ? s.GetBuffer() : "";
}

// Takes a position and a size but stores edges: x 155, y 30, w 25, h 15 become 155, 30, 180, 45.
plat::DialogItem Item(int32_t id, plat::DialogItemKind kind, const WChar* text, int32_t x,
                      int32_t y, int32_t w, int32_t h) {
    return plat::DialogItem{id, kind, Text(Sjis(text)), plat::Rect{x, y, x + w, y + h}};
}

// The dialog: 194 x 205 dialog units in the 9-point face, twelve controls.
const plat::DialogLayout& Layout() {
    using K = plat::DialogItemKind;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const plat::DialogLayout layout{
        Text(Sjis(u"インストール")),
        Text(Sjis(u"ＭＳ Ｐゴシック")),
        9,
        194,
        205,
        {
            Item(kItemDestination, K::kEdit, u"", 20, 30, 130, 15),
            Item(kItemBrowse, K::kPushButton, u"参照", 155, 30, 25, 15),
            Item(kItemDesktop, K::kCheckBox, u"デスクトップにショートカットを作成する", 20, 55,
                 140, 10),
            Item(kItemStartMenu, K::kCheckBox, u"スタートメニューに登録する", 20, 70, 140, 10),
            Item(plat::kIdOk, K::kDefaultButton, u"インストール", 75, 175, 50, 14),
            Item(plat::kIdCancel, K::kPushButton, u"キャンセル", 130, 175, 50, 14),
            Item(-1, K::kGroupBox, u"インストール先", 10, 10, 175, 80),
            Item(-1, K::kStatic, u"全体の進行状況", 15, 110, 55, 10),
            Item(kItemOverall, K::kProgress, u"Progress1", 20, 120, 150, 10),
            Item(kItemFileText, K::kStatic, u"現在のファイル", 15, 135, 155, 8),
            Item(kItemFile, K::kProgress, u"Progress1", 20, 145, 150, 10),
            Item(-1, K::kGroupBox, u"進行状況", 10, 95, 170, 70),
        }};
    return layout;
}

// The window handle of a Window, or null when it has no window object.
plat::WindowHandle WindowHandleOf(ZvmWindowCalls* window) {
    EWindow* object = window ? window->GetWindowObject() : nullptr;
    return object ? object->GetHandle() : nullptr;
}

}  // namespace

// Shared by the thread that calls CreateInstallationDialog and the thread that runs the dialog.
// The folder and options are written before the answer event is set and read after the wait for
// it, so the event orders the two threads. State and dialog are atomic because they are also read
// while the dialog is live.
struct ZvmSetup::InstallationDialogRecord {
    // Needed by DialogHolder, which has the record but not the Setup object.
    ZvmSetup* owner = nullptr;
    ZvmWindowCalls* window = nullptr;
    plat::Handle answer = nullptr;  // Install, Cancel or a failed creation
    plat::Handle ready = nullptr;   // made (or failed), and destroyed
    // 0 no answer yet or Install, 1 cancelled, -1 creation failed.
    std::atomic<int32_t> state{0};
    std::atomic<plat::WindowHandle> dialog{nullptr};
    EWideString destination;
    EWideString title;
    // The kDialog bits: two check marks and two flags that disable the boxes.
    uint32_t options = 0;
};

namespace {

using Record = ZvmSetup::InstallationDialogRecord;

// A read that fails counts as an empty folder.
void ReadDestination(plat::WindowHandle dialog, Record* r) {
    char text[kTextBytes];
    if (plat::GetDialogItemText(dialog, kItemDestination, text, sizeof text) < 0) text[0] = 0;
    r->destination = EWideString(text);
}

intptr_t InstallationDialogProc(plat::WindowHandle dialog, uint32_t message, plat::WParam wParam,
                                plat::LParam lParam) {
    if (message == plat::kWmInitDialog) {
        auto* r = reinterpret_cast<Record*>(lParam);
        // The record arrives as the creation parameter and is kept on the dialog, where later
        // commands find it.
        plat::SetDialogData(dialog, lParam);
        r->dialog = dialog;
        // Centred on the Window's window, else on the screen.
        plat::Rect reference = plat::GetScreenRect();
        // The size is kept and the origin dropped. A screen 1920 wide and a dialog 400 wide give a
        // left edge of 760; over a window at 100 that is 800 wide it is 300.
        reference = {0, 0, reference.Width(), reference.Height()};
        EWindow* object = r->window ? r->window->GetWindowObject() : nullptr;
        if (object) object->GetWindowRect(&reference);
        plat::Rect rect{};
        plat::GetDialogRect(dialog, &rect);
        plat::MoveDialog(dialog, reference.left + (reference.Width() - rect.Width()) / 2,
                         reference.top + (reference.Height() - rect.Height()) / 2);
        if (!r->title.IsEmpty()) plat::SetDialogTitle(dialog, Text(EString(r->title.GetBuffer())));
        plat::SetDialogItemText(dialog, kItemDestination,
                                Text(Sjis(r->destination.GetBuffer())));
        plat::CheckDialogButton(dialog, kItemDesktop, (r->options & ZvmSetup::kDialogDesktop) != 0);
        plat::CheckDialogButton(dialog, kItemStartMenu,
                                (r->options & ZvmSetup::kDialogStartMenu) != 0);
        // Disabling leaves the check mark as it was set, so a disabled box can be checked and is
        // still read back on Install.
        if (r->options & ZvmSetup::kDialogDesktopDisabled)
            plat::EnableDialogItem(dialog, kItemDesktop, false);
        if (r->options & ZvmSetup::kDialogStartMenuDisabled)
            plat::EnableDialogItem(dialog, kItemStartMenu, false);
        plat::SetDialogProgressRange(dialog, kItemOverall, 0, kBarRange);
        plat::SetDialogProgressRange(dialog, kItemFile, 0, kBarRange);
        return 0;
    }
    if (message != plat::kWmCommand) return 0;
    auto* r = reinterpret_cast<Record*>(plat::GetDialogData(dialog));
    // A command can arrive while the controls are being made, before the record is attached.
    if (!r) return 0;
    switch (plat::LowWord(wParam)) {
        case plat::kIdOk: {
            // The check marks are taken anew from the boxes; the other bits go back to the caller
            // as they came.
            uint32_t options = r->options & ~(ZvmSetup::kDialogDesktop | ZvmSetup::kDialogStartMenu);
            if (plat::IsDialogButtonChecked(dialog, kItemDesktop)) options |= ZvmSetup::kDialogDesktop;
            if (plat::IsDialogButtonChecked(dialog, kItemStartMenu))
                options |= ZvmSetup::kDialogStartMenu;
            r->options = options;
            ReadDestination(dialog, r);
            // With the inputs locked, the folder and options in the record stay as the caller
            // reads them. Cancel is left out of the list.
            for (int32_t id : {kItemBrowse, kItemDestination, kItemDesktop, kItemStartMenu,
                               static_cast<int32_t>(plat::kIdOk)})
                plat::EnableDialogItem(dialog, id, false);
            // The state is stored before the event is set, because the waiting thread reads it as
            // soon as it wakes.
            r->state = 0;
            plat::SetEvent(r->answer);
            break;
        }
        case plat::kIdCancel:
            // Cancel only answers: the dialog stays until the script closes it.
            r->state = 1;
            plat::SetEvent(r->answer);
            break;
        case kItemBrowse: {
            // Takes in what was typed, so the chooser starts there and the typed folder survives
            // when nothing is chosen.
            ReadDestination(dialog, r);
            char folder[kTextBytes];
            const EString start = Sjis(r->destination.GetBuffer());
            // At most 1023 bytes are copied, which leaves room for the terminator.
            const size_t n = std::min<size_t>(start.GetLength(), sizeof folder - 1);
            std::memcpy(folder, Text(start), n);
            folder[n] = 0;
            if (plat::ShowFolderChooser(dialog, Text(Sjis(u"インストール先")), folder,
                                        sizeof folder))
                r->destination = EWideString(folder);
            plat::SetDialogItemText(dialog, kItemDestination,
                                    Text(Sjis(r->destination.GetBuffer())));
            break;
        }
        default: break;
    }
    return 0;
}

// Must run on the thread that is to own the dialog, since a window's messages go to the thread
// that created it. By the time creation returns, the kWmInitDialog message has already stored the
// handle in the record.
uint32_t InstallationDialogCreateProc(void* parameter) {
    auto* r = static_cast<Record*>(parameter);
    const plat::WindowHandle owner = WindowHandleOf(r->window);
    const plat::WindowHandle dialog = plat::CreateModelessDialog(
        Layout(), owner, InstallationDialogProc, reinterpret_cast<plat::LParam>(r));
    if (!dialog) {
        // Setting both events keeps a waiter from hanging on a dialog that does not exist; -1 then
        // makes CreateInstallationDialog return 1.
        r->state = -1;
        plat::SetEvent(r->answer);
        plat::SetEvent(r->ready);
        return 0;
    }
    // The owner is locked as under a modal dialog until CloseInstallationDialog enables it again.
    if (owner) plat::EnableWindow(owner, false);
    plat::ShowDialog(dialog, true);
    plat::SetEvent(r->ready);
    return 0;
}

// A window can be destroyed only by the thread that made it, so this is sent to the Window's
// thread.
uint32_t InstallationDialogDestroyProc(void* parameter) {
    auto* r = static_cast<Record*>(parameter);
    plat::DestroyDialog(r->dialog);
    plat::SetEvent(r->ready);
    return 0;
}

// Handles the calling thread's messages until the answer comes. A quit
// message ends the wait as a Cancel would, and is posted again for the
// thread's own loop.
void WaitPumping(Record* r) {
    for (;;) {
        plat::Msg msg;
        while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmRemove)) {
            if (msg.message == plat::kWmQuit) {
                plat::PostQuitMessage(static_cast<int>(msg.wParam));
                // An answer that is already in stands. State 0 alone cannot show that, as it also
                // means no answer yet.
                if (r->state == 0 && plat::WaitForSingleObject(r->answer, 0) != plat::kWaitObject0)
                    r->state = 1;
                return;
            }
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
        }
        // New input or the end of the 33 ms leads round the loop again; the answer ends it.
        if (plat::MsgWaitForMultipleObjects(1, &r->answer, false, kPumpMs, plat::kQsAllInput) ==
            plat::kWaitObject0)
            return;
    }
}

// Lives on the stack of InstallationMessageBox, which therefore waits for the event before it
// returns. The result stays 1 when the call into the Window's thread fails.
struct MessageBoxRequest {
    plat::WindowHandle owner;
    EString text;
    EString caption;
    uint32_t style;
    int32_t result = 1;
    plat::Handle event;
};

uint32_t MessageBoxProc(void* parameter) {
    auto* q = static_cast<MessageBoxRequest*>(parameter);
    q->result = plat::ShowMessageBox(q->owner, Text(q->text), Text(q->caption), q->style);
    plat::SetEvent(q->event);
    return 0;
}

}  // namespace

// Blocks until there is an answer. Install returns 0 with the folder and options written back; the
// other outcomes return 1 and leave both untouched. The record outlives the call either way, and
// until CloseInstallationDialog removes it a second call returns 1.
int ZvmSetup::CreateInstallationDialog(EWideString* destination, uint32_t* options,
                                       const WChar* title, ZvmObject* window) {
    if (m_dialog.record) return 1;
    auto* r = new InstallationDialogRecord;
    r->owner = this;
    r->window = zvmGetWindowCalls(window);
    // Manual-reset events: once set, the answer stays set and can be tested again after the wait.
    r->answer = plat::CreateEvent(true, false);
    r->ready = plat::CreateEvent(true, false);
    if (destination) r->destination = *destination;
    if (title) r->title = title;
    r->options = options ? *options : 0;
    // Stored before the dialog exists, so that after a failure CloseInstallationDialog still finds
    // the record to free.
    m_dialog.record = r;
    if (r->window) {
        // The Window's own thread cannot wait for an answer that only its
        // loop gives: it runs the dialog itself and pumps like a thread
        // without a Window.
        const plat::WindowHandle handle = WindowHandleOf(r->window);
        const bool ownThread =
            handle && plat::GetWindowThreadProcessId(handle, nullptr) == plat::GetCurrentThreadId();
        if (r->window->CallInWindowThread(InstallationDialogCreateProc, r, nullptr, true) != 0)
            return 1;
        if (ownThread)
            WaitPumping(r);
        else
            plat::WaitForSingleObject(r->answer, plat::kInfinite);
    } else {
        InstallationDialogCreateProc(r);
        WaitPumping(r);
    }
    // The event is tested too because state 0 is ambiguous. A Cancel handled after Install but
    // before this thread reads the state counts as a Cancel.
    if (r->state != 0 || plat::WaitForSingleObject(r->answer, 0) != plat::kWaitObject0) return 1;
    if (destination) *destination = r->destination;
    if (options) *options = r->options;
    return 0;
}

int ZvmSetup::CloseInstallationDialog() {
    InstallationDialogRecord* r = m_dialog.record;
    if (!r) return 0;
    const plat::WindowHandle dialog = r->dialog;
    if (dialog && plat::IsDialog(dialog)) {
        if (r->window) {
            // The event has been set since the creation; without the reset the wait would end
            // before the dialog is gone.
            plat::ResetEvent(r->ready);
            if (r->window->CallInWindowThread(InstallationDialogDestroyProc, r, nullptr, true) == 0)
                plat::WaitForSingleObject(r->ready, plat::kInfinite);
            if (const plat::WindowHandle owner = WindowHandleOf(r->window))
                plat::EnableWindow(owner, true);
        } else {
            plat::DestroyDialog(dialog);
        }
    }
    plat::CloseHandle(r->answer);
    plat::CloseHandle(r->ready);
    delete r;
    m_dialog.record = nullptr;
    return 0;
}

bool ZvmSetup::IsInstallationDialogCanceled() const {
    return m_dialog.record && m_dialog.record->state == 1;
}

int ZvmSetup::SetInstallationDialogFileText(const WChar* text) {
    InstallationDialogRecord* r = m_dialog.record;
    if (!r) return 0;
    // Without a Window the dialog belongs to the calling thread and reacts only while that thread
    // handles messages. This is also how a Cancel click gets through during the run.
    if (!r->window) PumpDialogMessages();
    plat::SetDialogItemText(r->dialog, kItemFileText, Text(Sjis(text)));
    return 0;
}

int ZvmSetup::SetInstallationDialogProgress(int32_t filePosition, int32_t overallPosition) {
    InstallationDialogRecord* r = m_dialog.record;
    if (!r) return 0;
    if (!r->window) PumpDialogMessages();
    plat::SetDialogProgressPos(r->dialog, kItemOverall, overallPosition);
    plat::SetDialogProgressPos(r->dialog, kItemFile, filePosition);
    return 0;
}

// The owner is the given Window, else the dialog's Window; the dialog itself takes its place when
// it hangs on that same Window, or when there is no Window at all. A Window without a handle
// counts as none, and the box then runs on the calling thread.
int32_t ZvmSetup::InstallationMessageBox(const WChar* text, const WChar* caption, uint32_t style,
                                         ZvmObject* window) {
    InstallationDialogRecord* r = m_dialog.record;
    ZvmWindowCalls* calls = zvmGetWindowCalls(window);
    if (!calls && r) calls = r->window;
    plat::WindowHandle owner = WindowHandleOf(calls);
    if (!owner) calls = nullptr;
    if (r && r->window == calls && r->dialog) owner = r->dialog;
    if (calls) {
        MessageBoxRequest q{owner, Sjis(text), Sjis(caption), style};
        q.event = plat::CreateEvent(true, false);
        if (calls->CallInWindowThread(MessageBoxProc, &q, nullptr, true) == 0)
            plat::WaitForSingleObject(q.event, plat::kInfinite);
        plat::CloseHandle(q.event);
        return q.result;
    }
    return plat::ShowMessageBox(owner, Text(Sjis(text)), Text(Sjis(caption)), style);
}

// Handles waiting messages for about one slice, judged by the time stamp of the message just
// handled: started at tick 1000, the deadline is 1033, and a message stamped then or later is the
// last of this call.
void ZvmSetup::PumpDialogMessages() {
    const uint32_t deadline = plat::TickCount() + kPumpMs;
    plat::Msg msg;
    while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove)) {
        if (!plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmRemove)) break;
        if (msg.message == plat::kWmQuit) {
            // Left for the thread's own loop.
            plat::PostQuitMessage(static_cast<int>(msg.wParam));
            // Going on would fetch the reposted quit again and again.
            break;
        }
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
        if (plat::TicksUntil(deadline, msg.time) <= 0) break;
    }
}

// Closes a dialog that is still there when the Setup object goes.
ZvmSetup::DialogHolder::~DialogHolder() {
    if (record) record->owner->CloseInstallationDialog();
}
