/*
 * Drives modeless dialogs on the headless backend, from a layout in dialog units to recorded
 * snapshots. Scripted user steps act on the controls as messages are handled, and the dialog
 * procedure logs the commands they cause. The log, the scripted steps and the recorded dialogs are
 * global, so the fixture clears them before each test. Calls on items may come from another
 * thread, but the dialog's own thread has to be handling messages for them to finish.
 */
#include "platform/DialogForm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace plat {
namespace {

// The commands the procedure saw, as "id/notification".
std::vector<std::string> g_commands;
// The last argument of CreateModelessDialog, as the procedure received it with kWmInitDialog.
LParam g_initParameter = 0;

intptr_t Proc(WindowHandle, uint32_t message, WParam wParam, LParam lParam) {
    if (message == kWmInitDialog) g_initParameter = lParam;
    if (message == kWmCommand)
        g_commands.push_back(std::to_string(LowWord(wParam)) + "/" +
                             std::to_string(HighWord(wParam)));
    return 0;
}

// Sizes and rectangles are in dialog units, not pixels. The tests address controls by id: 10 is
// the edit, 11 the check box, 12 the progress bar.
DialogLayout Layout() {
    return DialogLayout{"title",
                        "face",
                        9,
                        100,
                        80,
                        {{10, DialogItemKind::kEdit, "start", {5, 5, 65, 17}},
                         {11, DialogItemKind::kCheckBox, "box", {5, 20, 65, 30}},
                         {kIdOk, DialogItemKind::kDefaultButton, "OK", {5, 60, 45, 74}},
                         {kIdCancel, DialogItemKind::kPushButton, "Cancel", {50, 60, 90, 74}},
                         {-1, DialogItemKind::kGroupBox, "group", {2, 2, 98, 35}},
                         {12, DialogItemKind::kProgress, "", {5, 40, 95, 50}}}};
}

// Runs until the queue is empty, which also works through the pending user steps.
void Pump() {
    Msg msg;
    while (PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) DispatchMessage(&msg);
}

class DialogFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_commands.clear();
        ClearDialogUserSteps();
        ClearRecordedDialogs();
    }
    void TearDown() override {
        // A test may have destroyed its dialog already, so the handle is checked before it is used
        // again.
        if (dialog_ && IsDialog(dialog_)) DestroyDialog(dialog_);
    }
    WindowHandle dialog_ = nullptr;
};

TEST_F(DialogFormTest, ControlsAreRecordedByDialogUnitsAndCentred) {
    dialog_ = CreateModelessDialog(Layout(), nullptr, Proc, 77);
    ASSERT_NE(dialog_, nullptr);
    // Holds without any pumping: the init message is handled before CreateModelessDialog returns.
    EXPECT_EQ(g_initParameter, 77);
    ASSERT_TRUE(ShowDialog(dialog_, true));
    DialogSnapshot s;
    ASSERT_TRUE(GetDialogSnapshot(dialog_, &s));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, "title");
    EXPECT_EQ(s.thread, GetCurrentThreadId());
    // The headless face: 6 pixels per 4 units across, 12 per 8 down.
    EXPECT_EQ(s.rect.Width(), 150);
    // 100 units across give 100 * 6 / 4 = 150 pixels, and 80 down give 80 * 12 / 8 = 120.
    EXPECT_EQ(s.rect.Height(), 120);
    const Rect screen = GetScreenRect();
    EXPECT_EQ(s.rect.left, screen.left + (screen.Width() - 150) / 2);
    ASSERT_EQ(s.items.size(), 6u);
    EXPECT_EQ(s.Find(10)->item.text, "start");
    EXPECT_EQ(s.Find(12)->item.kind, DialogItemKind::kProgress);

    ASSERT_TRUE(MoveDialog(dialog_, 3, 4));
    ASSERT_TRUE(SetDialogProgressRange(dialog_, 12, 0, 1000));
    ASSERT_TRUE(SetDialogProgressPos(dialog_, 12, 1500));  // kept inside the range
    ASSERT_TRUE(SetDialogItemText(dialog_, 10, "new"));
    ASSERT_TRUE(EnableDialogItem(dialog_, 11, false));
    EXPECT_FALSE(SetDialogItemText(dialog_, 99, "none"));
    char text[3];
    // Three bytes hold two characters and the terminator, which the returned count leaves out; -1
    // below tells a missing control from an empty text.
    EXPECT_EQ(GetDialogItemText(dialog_, 10, text, sizeof text), 2);  // cut to fit
    EXPECT_STREQ(text, "ne");
    EXPECT_EQ(GetDialogItemText(dialog_, 99, text, sizeof text), -1);

    ASSERT_TRUE(DestroyDialog(dialog_));
    EXPECT_FALSE(IsDialog(dialog_));
    // The record outlives the dialog and keeps the last state of its controls.
    const std::vector<DialogSnapshot> recorded = RecordedDialogs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].destroyed);
    // The move keeps the size: 3 + 150 = 153 and 4 + 120 = 124.
    EXPECT_EQ(recorded[0].rect, (Rect{3, 4, 153, 124}));
    EXPECT_EQ(recorded[0].Find(12)->position, 1000);
    EXPECT_EQ(recorded[0].Find(10)->item.text, "new");
    EXPECT_FALSE(recorded[0].Find(11)->enabled);
}

TEST_F(DialogFormTest, ScriptedStepsRunOneForEachMessageHandled) {
    PushDialogUserStep({DialogUserStep::kType, 10, "typed"});
    PushDialogUserStep({DialogUserStep::kCheck, 11, {}});
    PushDialogUserStep({DialogUserStep::kClick, kIdOk, {}});
    dialog_ = CreateModelessDialog(Layout(), nullptr, Proc, 0);
    ASSERT_NE(dialog_, nullptr);
    Msg msg;
    // A single message is taken here, so just the first of the three steps may have run.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, kPmRemove));
    DispatchMessage(&msg);
    // Typing notifies with 768 in the high word; the check box and the button below notify with 0.
    EXPECT_EQ(g_commands, (std::vector<std::string>{"10/768"}));
    Pump();
    EXPECT_EQ(g_commands, (std::vector<std::string>{"10/768", "11/0", "1/0"}));
    EXPECT_TRUE(IsDialogButtonChecked(dialog_, 11));
    char text[16];
    GetDialogItemText(dialog_, 10, text, sizeof text);
    EXPECT_STREQ(text, "typed");

    // A step pushed while the dialog is open goes to it; a disabled control
    // takes nothing.
    EnableDialogItem(dialog_, 11, false);
    // Box 11 is checked at this point, so a click that got through would clear it and add a
    // command.
    PushDialogUserStep({DialogUserStep::kClick, 11, {}});
    PushDialogUserStep({DialogUserStep::kType, 11, "not an edit"});
    Pump();
    EXPECT_EQ(g_commands.size(), 3u);
    EXPECT_TRUE(IsDialogButtonChecked(dialog_, 11));
}

TEST_F(DialogFormTest, ClosingIsCancelWhileCancelIsEnabled) {
    dialog_ = CreateModelessDialog(Layout(), nullptr, Proc, 0);
    ASSERT_NE(dialog_, nullptr);
    PushDialogUserStep({DialogUserStep::kClose, 0, {}});
    Pump();
    EXPECT_EQ(g_commands, (std::vector<std::string>{"2/0"}));
    EnableDialogItem(dialog_, kIdCancel, false);
    // The close is tried both as a sent message and as a user step; with Cancel disabled, neither
    // may produce a command.
    SendMessage(dialog_, kWmClose, 0, 0);
    PushDialogUserStep({DialogUserStep::kClose, 0, {}});
    Pump();
    EXPECT_EQ(g_commands.size(), 1u);
    EXPECT_TRUE(IsDialog(dialog_));  // a close never destroys it
}

TEST_F(DialogFormTest, ItemCallsFromAnotherThreadRunOnTheDialogsThread) {
    dialog_ = CreateModelessDialog(Layout(), nullptr, Proc, 0);
    ASSERT_NE(dialog_, nullptr);
    Handle done = CreateEvent(true, false);
    std::thread other([&] {
        SetDialogProgressRange(dialog_, 12, 0, 1000);
        SetDialogProgressPos(dialog_, 12, 250);
        SetDialogItemText(dialog_, 10, "from afar");
        // Set after the last call has returned, so once the wait ends all three changes are in
        // place.
        SetEvent(done);
    });
    // The calls are sent: they are handled while this thread waits for
    // messages.
    while (MsgWaitForMultipleObjects(1, &done, false, kInfinite, kQsAllInput) != kWaitObject0)
        Pump();
    // Joining before the loop would hang both threads: the other waits for its calls to be handled
    // here, and this one would wait for it to end.
    other.join();
    CloseHandle(done);
    DialogSnapshot s;
    ASSERT_TRUE(GetDialogSnapshot(dialog_, &s));
    EXPECT_EQ(s.Find(12)->position, 250);
    EXPECT_EQ(s.Find(10)->item.text, "from afar");
}

}  // namespace
}  // namespace plat
