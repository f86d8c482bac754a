/*
 * Runs the desktop backend's display, message box and file chooser services against a test X
 * display and real GTK dialogs. The display tests compare monitors and modes with a 1280x1024
 * screen, and the one that changes the mode also puts it back. The dialog calls hold the test
 * until they are answered, so the answer comes through a hook that is handed the GtkDialog: it
 * responds itself, starts a watch that responds later, or publishes the dialog for the owner's
 * timer. The backend is installed once for the process, while the hook is cleared after each test.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework, whose names the X macros would take.
#include <X11/extensions/Xrandr.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Chooser.h"
#include "platform/Dialog.h"
#include "platform/Display.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        dpy_ = testing::TestDisplay(&error);
        ASSERT_NE(dpy_, nullptr) << error;
        // Set only after the backend is in place: a failed ASSERT returns from SetUp first, and
        // the next test tries again.
        static bool installed = false;
        if (!installed) {
            auto backend = CreateDesktopBackend();
            ASSERT_NE(backend, nullptr);
            UseBackend(std::move(backend));
            installed = true;
        }
    }
    // The hook is not tied to the fixture, so one left set would answer the dialogs of a later
    // test.
    void TearDown() override { SetDialogTestHook(nullptr); }

    Display* dpy_ = nullptr;
};

TEST_F(DesktopServicesTest, MonitorsComeFromTheDisplay) {
    DisplayFunctions f = LookUpDisplayFunctions();
    ASSERT_NE(f.monitorFromRect, nullptr);
    ASSERT_NE(f.getMonitorInfo, nullptr);
    // The first lies within the 1280x1024 screen, the second far beyond it. As there is one
    // monitor, nearest and primary must both give the handle found for the first.
    DisplayRect inside{10, 10, 20, 20}, far{5000, 5000, 5010, 5010};
    MonitorHandle m = f.monitorFromRect(&inside, kMonitorDefaultToNull);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(f.monitorFromRect(&far, kMonitorDefaultToNull), nullptr);
    EXPECT_EQ(f.monitorFromRect(&far, kMonitorDefaultToNearest), m);
    EXPECT_EQ(f.monitorFromRect(&far, kMonitorDefaultToPrimary), m);
    MonitorInfo info{};
    // The caller states which record it passes; this size is the one with room for deviceName. The
    // size of 12 tried below must be refused.
    info.size = kMonitorInfoExSize;
    ASSERT_TRUE(f.getMonitorInfo(m, &info));
    EXPECT_EQ(info.monitor.right - info.monitor.left, 1280);
    EXPECT_EQ(info.monitor.bottom - info.monitor.top, 1024);
    EXPECT_EQ(info.flags, kMonitorInfoPrimary);
    EXPECT_STREQ(info.deviceName, "\\\\.\\DISPLAY1");
    info.size = 12;
    EXPECT_FALSE(f.getMonitorInfo(m, &info));
    EXPECT_EQ(GetScreenBitsPerPixel(), 32u);
}

TEST_F(DesktopServicesTest, ModesComeFromXRandRAndBadChangesFailWithTheirCodes) {
    DisplayMode current{};
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &current));
    EXPECT_EQ(current.width, 1280u);
    EXPECT_EQ(current.height, 1024u);
    EXPECT_EQ(current.bitsPerPixel, 32u);
    DisplayMode first{};
    ASSERT_TRUE(EnumDisplaySettings(nullptr, 0, &first));
    EXPECT_EQ(first.bitsPerPixel, 32u);
    DisplayMode stored{};
    ASSERT_TRUE(EnumDisplaySettings("\\\\.\\DISPLAY1", kEnumRegistrySettings, &stored));
    EXPECT_EQ(stored.width, 1280u);
    EXPECT_FALSE(EnumDisplaySettings("\\\\.\\DISPLAY9", 0, &first));

    DisplayMode odd = current;
    // The fields say which members are being asked for, so the depth copied from the current mode
    // plays no part here. 1234x567 is refused because the display offers no such mode.
    odd.fields = kDmPelsWidth | kDmPelsHeight;
    odd.width = 1234;
    odd.height = 567;
    EXPECT_EQ(ChangeDisplaySettings(&odd, 0), kDispChangeBadMode);
    DisplayMode deep = current;
    deep.fields = kDmBitsPerPel;
    deep.bitsPerPixel = 16;
    EXPECT_EQ(ChangeDisplaySettings(&deep, 0), kDispChangeBadMode);
    // The mode itself is good, so only the flags can be the reason for the failure.
    EXPECT_EQ(ChangeDisplaySettings(&current, 0x100), kDispChangeBadFlags);
    EXPECT_EQ(ChangeDisplaySettings(&current, kCdsTest), kDispChangeSuccessful);
    EXPECT_EQ(ChangeDisplaySettings(&current, 0), kDispChangeSuccessful);
    EXPECT_EQ(ChangeDisplaySettings(nullptr, 0), kDispChangeSuccessful);
    DisplayFunctions f = LookUpDisplayFunctions();
    ASSERT_NE(f.changeDisplaySettingsEx, nullptr);
    // An unknown device is reported as a bad parameter, even with a mode that the real display
    // accepts.
    EXPECT_EQ(f.changeDisplaySettingsEx("\\\\.\\DISPLAY7", &current, 0), kDispChangeBadParam);
}

// Adds a mode to the first output, as a user's mode line would.
void AddMode(Display* dpy, const char* name, unsigned w, unsigned h) {
    ::Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->noutput, 0);
    XRRModeInfo mode{};
    // XRRModeInfo wants a writable char pointer, so the name is copied into a string that lives
    // until the mode has been created.
    std::string n = name;
    mode.name = n.data();
    mode.nameLength = static_cast<unsigned>(n.size());
    mode.width = w;
    mode.height = h;
    // The totals equal the visible size, which leaves no blanking, so the refresh rate is the dot
    // clock over width times height: 800 * 600 * 60 = 28,800,000 gives 60 Hz. The cast comes first
    // so that the product is worked out as unsigned long.
    mode.hTotal = w;
    mode.vTotal = h;
    mode.dotClock = static_cast<unsigned long>(w) * h * 60;
    // Creating the mode only makes it known to the server; it must also be added to an output
    // before that output can use it.
    XRRAddOutputMode(dpy, res->outputs[0], XRRCreateMode(dpy, root, &mode));
    XSync(dpy, False);
    XRRFreeScreenResources(res);
}

// Flags only width and height, so a change made with this record asks for no particular depth.
DisplayMode Size(uint32_t w, uint32_t h) {
    DisplayMode m{};
    m.size = kDisplayModeRecordSize;
    m.fields = kDmPelsWidth | kDmPelsHeight;
    m.width = w;
    m.height = h;
    return m;
}

bool Listed(uint32_t w, uint32_t h) {
    DisplayMode m{};
    // The indices run from 0, and the first failing call marks the end of the list.
    for (uint32_t i = 0; EnumDisplaySettings(nullptr, i, &m); i++) {
        if (m.width == w && m.height == h) return true;
    }
    return false;
}

TEST_F(DesktopServicesTest, ModesChangeAndRestore) {
    AddMode(dpy_, "pel-800", 800, 600);
    // The new mode may take a moment to appear in the list, and changing to it before then could
    // fail.
    ASSERT_TRUE(testing::WaitForX(dpy_, [] { return Listed(800, 600); }));
    DisplayMode want = Size(800, 600);
    EXPECT_EQ(ChangeDisplaySettings(&want, kCdsTest), kDispChangeSuccessful);
    ASSERT_EQ(ChangeDisplaySettings(&want, 0), kDispChangeSuccessful);
    DisplayMode now{};
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &now));
    EXPECT_EQ(now.width, 800u);
    EXPECT_EQ(now.height, 600u);
    // Null returns to the mode the session started with.
    ASSERT_EQ(ChangeDisplaySettings(nullptr, 0), kDispChangeSuccessful);
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &now));
    EXPECT_EQ(now.width, 1280u);
    EXPECT_EQ(now.height, 1024u);
}

// Counts the owner's timer messages, as proof that its loop keeps running while a message box is
// open.
int g_ticks = 0;
// Set last in the hook, so a timer that finds a dialog here also finds its title and text
// recorded.
std::atomic<GtkDialog*> g_shown{nullptr};
std::mutex g_shownMutex;
std::string g_shownTitle, g_shownText;
int g_button = 0;  // what the owner's timer answers: a response, 0 closes

LResult TickingProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    if (message == kWmTimer) g_ticks++;
    return DefWindowProc(w, message, wParam, lParam);
}

// Answers the dialog from the owner's own loop, three ticks after it shows.
void AnswerWhenTicked(WindowHandle w, uint32_t, uintptr_t id, uint32_t) {
    GtkDialog* d = g_shown.load();
    // Waiting for three ticks makes sure the owner's loop ran with the box pending; an answer at
    // the first chance would not show that.
    if (g_ticks < 3 || !d) return;
    KillTimer(w, id);
    const int button = g_button;
    // This runs in the owner's loop, while GTK widgets belong to the GTK thread, so the answer is
    // handed over. The button is captured by value so that the handed-over work does not read the
    // global later.
    RunOnGtk([d, button] {
        if (button) {
            // The lookup works because the box uses the kId values as its GTK response numbers.
            gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, button)));
        } else {
            gtk_window_close(GTK_WINDOW(d));
        }
    });
}

TEST_F(DesktopServicesTest, MessageBoxesAreAnsweredWhileTheOwnerTicks) {
    WindowClass wc{};
    wc.proc = TickingProc;
    wc.className = "PelDialogOwner";
    RegisterClass(&wc);
    WindowHandle owner = CreateWindowEx(0, "PelDialogOwner", "owner",
                                        kWsOverlappedWindow | kWsVisible, 0, 0, 200, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Timer 1 has no callback, so its messages reach TickingProc and are counted. Timer 2, set for
    // each case below, gives the answer.
    SetTimer(owner, 1, 10, nullptr);
    SetDialogTestHook([](GtkDialog* d) {
        gchar* text = nullptr;
        // g_object_get hands out a copy of the text, which has to be freed here.
        g_object_get(d, "text", &text, nullptr);
        std::lock_guard<std::mutex> lock(g_shownMutex);
        g_shownTitle = gtk_window_get_title(GTK_WINDOW(d));
        g_shownText = text ? text : "";
        g_free(text);
        g_shown = d;
    });
    // Each row is a style, the button to press and the expected answer. In the rows with button 0
    // the window is closed instead, which must count as No for a Yes/No box and as Cancel for an
    // OK/Cancel box.
    const struct {
        uint32_t style;
        int button;
        int answer;
    } cases[] = {
        {kMbYesNoCancel | kMbIconQuestion, kIdNo, kIdNo},
        {kMbOkCancel, kIdOk, kIdOk},
        {kMbAbortRetryIgnore | kMbIconError, kIdIgnore, kIdIgnore},
        {kMbYesNo, 0, kIdNo},  // closed without a button: the safe one
        {kMbOkCancel, 0, kIdCancel},
    };
    for (const auto& c : cases) {
        g_ticks = 0;
        // Clears the previous case's dialog, which is finished; the timer would otherwise answer
        // that one instead of the new box.
        g_shown = nullptr;
        g_button = c.button;
        SetTimer(owner, 2, 10, AnswerWhenTicked);
        EXPECT_EQ(ShowMessageBox(owner, plat::testing::Sjis("本文").c_str(), "a caption", c.style),
                  c.answer);
        EXPECT_GE(g_ticks, 3);
        std::lock_guard<std::mutex> lock(g_shownMutex);
        EXPECT_EQ(g_shownTitle, "a caption");
        EXPECT_EQ(g_shownText, "本文");
    }
    DestroyWindow(owner);
}

TEST_F(DesktopServicesTest, TheSaveChooserAnswersTheChosenPath) {
    char folder[] = "/tmp/pel-save-XXXXXX";
    // mkdtemp writes the real name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    SetDialogTestHook([](GtkDialog* d) {
        // The name is given without an extension. The dialog's default "txt" must be added, so
        // "chosen" comes back as "chosen.txt" in the folder of the initial path.
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "chosen");
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    });
    SaveFileDialog dialog{"text (*.txt)", "*.txt", "Save as", "txt", kOfnOverwritePrompt};
    char path[256];
    snprintf(path, sizeof path, "%s/initial.txt", folder);
    // The same buffer carries the initial path in and the chosen path out.
    ASSERT_TRUE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(folder) + "/chosen.txt");
    SetDialogTestHook([](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    // rmdir takes only an empty folder, which this still is, because choosing a name to save under
    // creates no file.
    rmdir(folder);
}

// The path the user picks in the chooser tests.
std::string g_choose;

// A chooser takes a file to select or a folder to open only once it has
// read the folder, and until then it may turn an accept away. So the user's
// click comes when the chooser shows g_choose through `shown` (its file or
// its folder), looked at every 10 ms. A chooser that never gets there is
// cancelled after ten seconds, so that the test fails rather than hangs.
void AcceptWhenShown(GtkDialog* d, gchar* (*shown)(GtkFileChooser*)) {
    // Lives on the heap because the looks go on after AcceptWhenShown has returned; the last look
    // deletes it.
    struct Watch {
        GtkDialog* dialog;
        gchar* (*shown)(GtkFileChooser*);
        int looks;
    };
    // Keeps the dialog valid for the looks, even if it is closed in the meantime; the last look
    // drops the reference.
    g_object_ref(d);
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            gchar* now = w->shown(GTK_FILE_CHOOSER(w->dialog));
            // The chooser returns null while it has nothing to show, which counts as not there
            // yet.
            const bool there = now && g_choose == now;
            g_free(now);
            // A thousand looks at 10 ms each make the ten seconds. A look that finds the path is
            // not counted and goes straight on to accept.
            if (!there && ++w->looks < 1000) return G_SOURCE_CONTINUE;
            if (!there) ADD_FAILURE() << "the chooser never showed what it was asked to";
            gtk_dialog_response(w->dialog, there ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            g_object_unref(w->dialog);
            delete w;
            // Ends the timeout. The watch has just been deleted, so another call would use freed
            // memory.
            return G_SOURCE_REMOVE;
        },
        new Watch{d, shown, 0});
}

TEST_F(DesktopServicesTest, OpenAndFolderChoosersAnswerThePathChosen) {
    char folder[] = "/tmp/pel-open-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/picture.bmp";
    // The chooser is asked for a file that must exist, so an empty one is made first.
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    g_choose = file;
    // The user picks the file in the folder the chooser opened in.
    SetDialogTestHook([](GtkDialog* d) {
        // The watch only begins looking once the GTK loop runs again, so it can be set up before
        // the selection is asked for.
        AcceptWhenShown(d, gtk_file_chooser_get_filename);
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), g_choose.c_str());
    });
    OpenFileChooser open{"bitmap (*.bmp)", "*.bmp", "Open", kOfnFileMustExist};
    char path[256];
    snprintf(path, sizeof path, "%s", file.c_str());
    ASSERT_TRUE(ShowOpenFileChooser(nullptr, open, path, sizeof path));
    EXPECT_EQ(std::string(path), file);
    SetDialogTestHook([](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(ShowOpenFileChooser(nullptr, open, path, sizeof path));

    // The watch compares with g_choose at each look, so it is changed only now that the file
    // choosers have returned.
    g_choose = folder;
    // The chooser takes a new folder when it has read it.
    SetDialogTestHook([](GtkDialog* d) {
        AcceptWhenShown(d, gtk_file_chooser_get_current_folder);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), g_choose.c_str());
    });
    // Starts somewhere other than the expected folder, so the right answer can only come from the
    // choice.
    char chosen[256] = "/";
    ASSERT_TRUE(ShowFolderChooser(nullptr, "Folder", chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), std::string(folder));
    // The file goes first, as rmdir would fail on a folder that still holds it.
    unlink(file.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace plat::desktop
