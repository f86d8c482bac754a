/*
 * Tests the Setup object's installation dialog and message boxes on a simulated platform that
 * replays queued user steps and records what was shown. A test queues the steps and answers first,
 * because CreateInstallationDialog returns only once the user has answered, and then checks the
 * returned values and the recorded dialog. WindowDouble adds a script Window with its own thread,
 * for the cases where the dialog has to run there. The queues and recordings are shared by all
 * tests, so the fixture empties them first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/EWindow.h"
#include "platform/Chooser.h"
#include "platform/Dialog.h"
#include "platform/DialogForm.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "script/bind/ZvmWindowCalls.h"
#include "script/system/ZvmSetup.h"

namespace {

using plat::DialogUserStep;

// A null buffer becomes an empty string. The temporary EString lives until the result has been
// copied from it.
std::string Sjis(const WChar* text) {
    return EString(text).GetBuffer() ? EString(text).GetBuffer() : "";
}

std::string Narrow(const EWideString& s) {
    return Sjis(s.GetBuffer() ? s.GetBuffer() : u"");
}

constexpr uint32_t kCallMessage = 0x401;

// A window that runs the procedure it is sent or posted.
class CallWindow : public EWindow {
public:
    // The function travels in wParam and its parameter in lParam. Its return value becomes the
    // result of SendMessage, which is how CallInWindowThread gets it back.
    plat::LResult WndProc(uint32_t message, plat::WParam wParam, plat::LParam lParam) override {
        if (message == kCallMessage)
            return reinterpret_cast<uint32_t (*)(void*)>(wParam)(reinterpret_cast<void*>(lParam));
        return EWindow::WndProc(message, wParam, lParam);
    }
};

// A script Window stand-in: a window on a thread of its own with a message
// loop, and the Window calls into that thread.
class WindowDouble : public ZvmObject, public ZvmWindowCalls {
public:
    // The thread starts in the body, when all members exist, because it uses some that are
    // declared after thread_. The wait at the end guarantees that the thread id and the window are
    // set before anyone can ask for them.
    explicit WindowDouble(bool withWindow = true) {
        plat::Handle ready = plat::CreateEvent(true, false);
        thread_ = std::thread([this, ready, withWindow] {
            // Being static, the class is registered once, however many doubles a test makes.
            static const uint16_t atom = EWindow::RegisterClass("SetupDialogTestWindow", 0, nullptr,
                                                                nullptr, nullptr, nullptr);
            (void)atom;
            threadId_ = plat::GetCurrentThreadId();
            plat::Msg msg;
            // Peeking makes the system create the message queue of this thread. Without a queue,
            // the quit message the destructor posts could be lost and the join would never return.
            plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);
            if (withWindow)
                window_.Create("SetupDialogTestWindow", "window", plat::kWsPopup, 0, 100, 50, 400,
                               300, nullptr, nullptr, nullptr);
            plat::SetEvent(ready);
            while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) plat::DispatchMessage(&msg);
            // A window has to be destroyed by the thread that created it, so this happens here
            // after the loop and not in the destructor.
            if (window_.GetHandle()) window_.Destroy();
        });
        plat::WaitForSingleObject(ready, plat::kInfinite);
        plat::CloseHandle(ready);
    }
    ~WindowDouble() override {
        // WM_QUIT ends the loop, and the join keeps the members alive until the thread has
        // finished with them.
        plat::PostThreadMessage(threadId_, plat::kWmQuit, 0, 0);
        thread_.join();
    }

    const WChar* GetTypeName() const override { return u"Window"; }
    ZvmObject* Duplicate() override { return nullptr; }
    void* DynamicCast(const char* name) override {
        // The cast matters because ZvmWindowCalls is the second base and lies at another address
        // than the object. A plain "this" turned into void* would point the caller to the wrong
        // part.
        if (std::strcmp(name, kZvmWindowCallsName) == 0) return static_cast<ZvmWindowCalls*>(this);
        return ZvmObject::DynamicCast(name);
    }

    EWindow* GetWindowObject() override { return window_.GetHandle() ? &window_ : nullptr; }
    // Returns 0 when the call was made or queued and 1 when it could not be. On the window's own
    // thread the function runs at once. From another thread, sending waits for the result, while
    // posting returns immediately and leaves *result untouched.
    int32_t CallInWindowThread(uint32_t (*function)(void*), void* parameter, uint32_t* result,
                               bool post) override {
        if (!function || !window_.GetHandle()) return 1;
        if (plat::GetCurrentThreadId() == threadId_) {
            const uint32_t r = function(parameter);
            if (result) *result = r;
            return 0;
        }
        const auto w = reinterpret_cast<plat::WParam>(function);
        const auto l = reinterpret_cast<plat::LParam>(parameter);
        if (post) return window_.PostMessage(kCallMessage, w, l) ? 0 : 1;
        const auto r = static_cast<uint32_t>(window_.SendMessage(kCallMessage, w, l));
        if (result) *result = r;
        return 0;
    }

    uint32_t ThreadId() const { return threadId_; }
    plat::WindowHandle Handle() const { return window_.GetHandle(); }

    // Runs `work` on the Window's thread and waits for it.
    template <class F>
    void RunOnThread(F work) {
        // The record lives on this stack, which is valid because the function waits until the work
        // is done. The call is posted, so the work runs from the message loop and not inside a
        // sent message. A window is needed, since otherwise nothing would set the event.
        struct Call {
            F* work;
            plat::Handle done;
        } call{&work, plat::CreateEvent(true, false)};
        CallInWindowThread(
            [](void* p) -> uint32_t {
                auto* c = static_cast<Call*>(p);
                (*c->work)();
                plat::SetEvent(c->done);
                return 0;
            },
            &call, nullptr, true);
        plat::WaitForSingleObject(call.done, plat::kInfinite);
        plat::CloseHandle(call.done);
    }

private:
    CallWindow window_;
    std::thread thread_;
    // Written by the window's thread and read by others, hence atomic.
    std::atomic<uint32_t> threadId_{0};
};

void Step(DialogUserStep::Kind kind, int32_t id = 0, const std::string& text = {}) {
    // Steps are used up in the order they are queued.
    plat::PushDialogUserStep(DialogUserStep{kind, id, text});
}

// The last state of the only dialog recorded.
plat::DialogSnapshot OnlyDialog() {
    const std::vector<plat::DialogSnapshot> all = plat::RecordedDialogs();
    EXPECT_EQ(all.size(), 1u);
    // EXPECT does not stop the test, so an empty list has to give a blank snapshot instead of
    // reaching back().
    return all.empty() ? plat::DialogSnapshot{} : all.back();
}

class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ClearDialogUserSteps();
        plat::ClearRecordedDialogs();
        plat::ClearDialogAnswers();
        plat::ClearChooserAnswers();
        // The Take calls are made for their effect of emptying the lists; the results are dropped.
        plat::TakeShownDialogs();
        plat::TakeShownChoosers();
    }
    void TearDown() override { plat::ClearDialogUserSteps(); }
};

// Bit 0 of the options is the desktop box 1002, bit 1 is box 1003, and 0x100 disables the desktop
// box. Checking 1003 turns 0x101 into 0x103, so the disabling bit comes back untouched.
TEST_F(SetupDialogTest, InstallAnswersTheEditedDestinationAndKeepsTheOtherBits) {
    ZvmSetup setup;
    EWideString destination(u"C:\\Program Files\\Old");
    uint32_t options = 0x101;  // desktop box checked and disabled
    Step(DialogUserStep::kClick, 1002);  // a disabled box takes no click
    Step(DialogUserStep::kCheck, 1003);
    Step(DialogUserStep::kType, 1000, "D:\\Games\\New");
    Step(DialogUserStep::kClick, plat::kIdOk);
    ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 0);
    EXPECT_EQ(Narrow(destination), "D:\\Games\\New");
    EXPECT_EQ(options, 0x103u);
    EXPECT_FALSE(setup.IsInstallationDialogCanceled());

    const plat::DialogSnapshot d = OnlyDialog();
    EXPECT_FALSE(d.destroyed);  // it stays to show the progress
    EXPECT_TRUE(d.visible);
    EXPECT_EQ(d.thread, plat::GetCurrentThreadId());
    // Still checked: the click on the disabled box had no effect.
    EXPECT_TRUE(d.Find(1002)->checked);
    // Install locks the choices and its own button, and leaves only Cancel to the user during the
    // run.
    for (int32_t id : {1000, 1001, 1002, 1003, 1})
        EXPECT_FALSE(d.Find(id)->enabled) << id;
    EXPECT_TRUE(d.Find(2)->enabled);
    EXPECT_EQ(d.Find(1004)->high, 1000);
    EXPECT_EQ(d.Find(1005)->high, 1000);
    // 194 x 205 units, centred on the screen.
    const plat::Rect screen = plat::GetScreenRect();
    // Dialog units become pixels at 6 per 4 units, with 2 added to round to the nearest: 194 units
    // give 1166 / 4, or 291 pixels.
    EXPECT_EQ(d.rect.Width(), (194 * 6 + 2) / 4);
    EXPECT_EQ(d.rect.left, (screen.Width() - d.rect.Width()) / 2);
    EXPECT_EQ(d.rect.top, (screen.Height() - d.rect.Height()) / 2);
    EXPECT_EQ(setup.CloseInstallationDialog(), 0);
    EXPECT_TRUE(OnlyDialog().destroyed);
}

TEST_F(SetupDialogTest, TheTitleIsTheScriptsOrTheDialogsOwn) {
    // A null title and an empty one both fall back to the dialog's own.
    struct Case {
        const WChar* title;
        const WChar* shown;
    };
    for (const Case& c : {Case{nullptr, u"インストール"}, Case{u"", u"インストール"},
                          Case{u"ゲーム", u"ゲーム"}}) {
        plat::ClearRecordedDialogs();
        // The Setup object is made anew in each pass, so its destructor closes the dialog before
        // the recordings are cleared for the next title.
        ZvmSetup setup;
        EWideString destination(u"C:\\x");
        uint32_t options = 0;
        Step(DialogUserStep::kClick, plat::kIdOk);
        ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, c.title, nullptr), 0);
        EXPECT_EQ(OnlyDialog().title, Sjis(c.shown));
    }  // the Setup object closes its dialog
    EXPECT_TRUE(OnlyDialog().destroyed);
}

TEST_F(SetupDialogTest, CancelAfterInstallKeepsTheDialogAndShowsProgress) {
    ZvmSetup setup;
    EWideString destination(u"C:\\x");
    uint32_t options = 0;
    Step(DialogUserStep::kClick, plat::kIdOk);
    ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 0);
    EXPECT_EQ(setup.SetInstallationDialogProgress(300, 700), 0);
    EXPECT_EQ(setup.SetInstallationDialogFileText(u"ファイル.dat"), 0);
    plat::DialogSnapshot d = OnlyDialog();
    // The first argument drives the file bar 1005 and the second the overall bar 1004.
    EXPECT_EQ(d.Find(1004)->position, 700);
    EXPECT_EQ(d.Find(1005)->position, 300);
    EXPECT_EQ(d.Find(1006)->item.text, Sjis(u"ファイル.dat"));

    // Closed by its caption: Cancel, seen at the next update's pump.
    Step(DialogUserStep::kClose);
    // The close step is only queued here. Nothing handles messages between the updates, so the
    // flag cannot change before the next one.
    EXPECT_FALSE(setup.IsInstallationDialogCanceled());
    setup.SetInstallationDialogProgress(400, 800);
    EXPECT_TRUE(setup.IsInstallationDialogCanceled());
    d = OnlyDialog();
    // Cancelling during the run only raises the flag. The dialog stays and the same update still
    // moves the bar to 800; closing it is left to the caller.
    EXPECT_FALSE(d.destroyed);
    EXPECT_EQ(d.Find(1004)->position, 800);
    setup.CloseInstallationDialog();
    // Closing the dialog also resets the cancel flag, so it has to be read before.
    EXPECT_FALSE(setup.IsInstallationDialogCanceled());
    EXPECT_TRUE(OnlyDialog().destroyed);
    // Without a dialog the updates do nothing.
    EXPECT_EQ(setup.SetInstallationDialogProgress(1, 2), 0);
    EXPECT_EQ(setup.SetInstallationDialogFileText(u"x"), 0);
    EXPECT_EQ(setup.CloseInstallationDialog(), 0);
}

TEST_F(SetupDialogTest, CancelWhileAskingAnswersOneAndASecondDialogIsRefused) {
    ZvmSetup setup;
    EWideString destination(u"C:\\kept");
    uint32_t options = 3;
    Step(DialogUserStep::kType, 1000, "D:\\other");
    Step(DialogUserStep::kClick, plat::kIdCancel);
    // A cancelled question gives 1 and writes nothing back, although another folder had already
    // been typed.
    EXPECT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 1);
    EXPECT_EQ(Narrow(destination), "C:\\kept");
    EXPECT_EQ(options, 3u);
    EXPECT_TRUE(setup.IsInstallationDialogCanceled());

    Step(DialogUserStep::kClick, plat::kIdOk);
    // The first dialog has not been closed with CloseInstallationDialog, so the second request
    // gives 1 at once, even with an Install click waiting.
    EXPECT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 1);
    EXPECT_EQ(plat::RecordedDialogs().size(), 1u);  // nothing else was shown
    // No dialog used up the queued click, so it is removed here.
    plat::ClearDialogUserSteps();
}

TEST_F(SetupDialogTest, BrowseStartsAtTheEditsFolderAndKeepsItWithoutAChoice) {
    struct Case {
        std::string answer;  // empty: the chooser is cancelled
        std::string edit;
    };
    for (const Case& c : {Case{"", "C:\\typed"}, Case{"E:\\chosen", "E:\\chosen"}}) {
        plat::ClearRecordedDialogs();
        plat::PushChooserAnswer(c.answer);
        ZvmSetup setup;
        EWideString destination(u"C:\\start");
        uint32_t options = 0;
        // Typing before browsing makes the edit differ from the given destination, so the folder
        // the chooser starts in shows which of the two it takes.
        Step(DialogUserStep::kType, 1000, "C:\\typed");
        Step(DialogUserStep::kClick, 1001);
        Step(DialogUserStep::kClick, plat::kIdOk);
        ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 0);
        // A cancelled chooser leaves the typed folder in place; a chosen one replaces it.
        EXPECT_EQ(Narrow(destination), c.edit);
        const std::vector<plat::ShownChooser> shown = plat::TakeShownChoosers();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].folder);
        EXPECT_EQ(shown[0].title, "インストール先");  // UTF-8
        EXPECT_EQ(shown[0].initial, "C:\\typed");
    }
}

TEST_F(SetupDialogTest, AWindowRunsTheDialogOnItsThreadForAnotherThread) {
    WindowDouble window;
    ZvmSetup setup;
    EWideString destination(u"C:\\x");
    uint32_t options = 0;
    Step(DialogUserStep::kCheck, 1002);
    Step(DialogUserStep::kClick, plat::kIdOk);
    ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, u"", &window), 0);
    // Checking box 1002 alone turns the options from 0 into 1.
    EXPECT_EQ(options, 1u);
    plat::DialogSnapshot d = OnlyDialog();
    EXPECT_EQ(d.thread, window.ThreadId());
    EXPECT_EQ(d.owner, window.Handle());
    // The owner stays disabled after Install too, as long as the dialog exists, and is enabled
    // again when it closes.
    EXPECT_FALSE(plat::IsWindowEnabled(window.Handle()));
    // Centred on the window (100, 50, 400 x 300).
    EXPECT_EQ(d.rect.left, 100 + (400 - d.rect.Width()) / 2);
    EXPECT_EQ(d.rect.top, 50 + (300 - d.rect.Height()) / 2);
    // Updates from this thread reach the dialog on the Window's.
    setup.SetInstallationDialogProgress(10, 20);
    d = OnlyDialog();
    EXPECT_EQ(d.Find(1004)->position, 20);
    EXPECT_EQ(d.Find(1005)->position, 10);
    EXPECT_EQ(setup.CloseInstallationDialog(), 0);
    EXPECT_TRUE(OnlyDialog().destroyed);
    EXPECT_TRUE(plat::IsWindowEnabled(window.Handle()));
}

TEST_F(SetupDialogTest, OnTheWindowsOwnThreadTheDialogIsPumpedThere) {
    WindowDouble window;
    ZvmSetup setup;
    // A value that CreateInstallationDialog is not seen to return here, so a 0 proves that the
    // call ran.
    int result = -5;
    EWideString destination(u"C:\\x");
    uint32_t options = 0;
    Step(DialogUserStep::kType, 1000, "C:\\own");
    Step(DialogUserStep::kClick, plat::kIdOk);
    // The caller is already on the Window's thread, so the dialog has to handle its messages there
    // itself; waiting for that thread from within it would never end. RunOnThread waits, so the
    // captured locals stay valid.
    window.RunOnThread([&] {
        result = setup.CreateInstallationDialog(&destination, &options, nullptr, &window);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Narrow(destination), "C:\\own");
    EXPECT_EQ(OnlyDialog().thread, window.ThreadId());
    window.RunOnThread([&] { setup.CloseInstallationDialog(); });
    EXPECT_TRUE(OnlyDialog().destroyed);
}

TEST_F(SetupDialogTest, AWindowWithoutAWindowObjectShowsNothing) {
    WindowDouble window(false);
    ZvmSetup setup;
    EWideString destination(u"C:\\x");
    uint32_t options = 0;
    // The object is a Window but has no window behind it, so the call gives 1 like a cancelled
    // question, yet the cancel flag stays clear.
    EXPECT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, &window), 1);
    EXPECT_TRUE(plat::RecordedDialogs().empty());
    EXPECT_FALSE(setup.IsInstallationDialogCanceled());
    // A box for that Window counts as one without a Window.
    plat::PushDialogAnswer(plat::kIdYes);
    EXPECT_EQ(setup.InstallationMessageBox(u"t", u"c", plat::kMbYesNo, &window), plat::kIdYes);
    const std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    // The box is still shown and answered, only without an owner.
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(setup.CloseInstallationDialog(), 0);
}

TEST_F(SetupDialogTest, MessageBoxesAreOwnedByTheDialogInTheSameWindowElseByTheWindow) {
    WindowDouble first, second;
    // kCaller is a dialog made without a Window, on the calling thread; kFirst is one made for the
    // first Window.
    enum DialogIn { kNone, kCaller, kFirst };
    enum Owner { kNoOwner, kDialog, kFirstWindow, kSecondWindow };
    struct Case {
        DialogIn dialog;
        WindowDouble* argument;
        Owner owner;
    };
    // Without an argument the box belongs to the dialog if there is one. With a Window it belongs
    // to that Window, unless the dialog was made for the same one: (kFirst, &first) gives the
    // dialog, (kFirst, &second) the second window.
    const Case cases[] = {
        {kNone, nullptr, kNoOwner},   {kNone, &first, kFirstWindow},  {kCaller, nullptr, kDialog},
        {kCaller, &first, kFirstWindow}, {kFirst, nullptr, kDialog}, {kFirst, &first, kDialog},
        {kFirst, &second, kSecondWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dialog << "/" << c.owner);
        plat::ClearRecordedDialogs();
        ZvmSetup setup;
        if (c.dialog != kNone) {
            EWideString destination(u"C:\\x");
            uint32_t options = 0;
            Step(DialogUserStep::kClick, plat::kIdOk);
            ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr,
                                                     c.dialog == kFirst ? &first : nullptr),
                      0);
        }
        plat::PushDialogAnswer(plat::kIdRetry);
        EXPECT_EQ(setup.InstallationMessageBox(u"本文", u"題", plat::kMbRetryCancel, c.argument),
                  plat::kIdRetry);
        const std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, Sjis(u"本文"));
        EXPECT_EQ(shown[0].caption, Sjis(u"題"));
        EXPECT_EQ(shown[0].style, plat::kMbRetryCancel);
        plat::WindowHandle expected = nullptr;
        // The dialog's handle is known only from the recording, which was cleared at the start of
        // the pass, so the last entry is this pass's dialog.
        if (c.owner == kDialog) expected = plat::RecordedDialogs().back().dialog;
        if (c.owner == kFirstWindow) expected = first.Handle();
        if (c.owner == kSecondWindow) expected = second.Handle();
        EXPECT_EQ(shown[0].owner, expected);
    }
}

}  // namespace
