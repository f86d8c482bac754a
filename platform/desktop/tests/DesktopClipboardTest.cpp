/*
 * Tests the clipboard against a real X server, in both directions. In one, the program sets text
 * through the Win32-style calls and ReadAsAnotherProgram fetches it the way a foreign X client
 * would, with a selection request. In the other, ClipboardOwner holds the CLIPBOARD selection and
 * the program reads from it, or gives up when the owner stays silent. The clipboard belongs to the
 * whole server, so each test takes it over before reading it.
 */
#include <gtest/gtest.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/testing/XServer.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

// Another program on the desktop that owns the clipboard: it answers
// requests for UTF-8 text with what it is given, or, when silent, never.
class ClipboardOwner : public testing::OtherClient {
public:
    // The window is never mapped; it exists because X selections are owned by windows. XSync has
    // the server process the claim before the constructor returns, so a following Owns() gives a
    // settled answer. Start comes last because Handle and Answer use the window and the atoms set
    // above.
    explicit ClipboardOwner(bool silent) : silent_(silent) {
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        targets_ = XInternAtom(dpy_, "TARGETS", False);
        XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
        XSync(dpy_, False);
        Start();
    }
    // Stop has to run here and not be left to the base class: by the time a base destructor runs,
    // text_ and mutex_ are gone and Handle no longer dispatches to this class.
    ~ClipboardOwner() override {
        Stop();
        XDestroyWindow(dpy_, window_);
    }
    bool Owns() const { return XGetSelectionOwner(dpy_, clipboard_) == window_; }
    // Replaces the text for later requests only. The selection is not claimed again, so a reader
    // gets no sign from X that the contents changed.
    void Serve(const std::string& utf8) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = utf8;
    }

private:
    void Handle(const XEvent& e) override {
        if (e.type == SelectionRequest && !silent_) Answer(e.xselectionrequest);
    }
    // Follows the selection protocol: the reply repeats the selection, target and time of the
    // request, so that the requestor can match them. A property of None in the reply means the
    // conversion was refused.
    void Answer(const XSelectionRequestEvent& r) {
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        n.property = r.property;
        if (r.target == utf8_) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The length is that of the string, not up to the first zero, so "cut\0here" goes out
            // as all 8 bytes.
            XChangeProperty(dpy_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
        } else if (r.target == targets_) {
            // Xlib takes format 32 data as an array of long, whatever the size of a long. Atom is
            // an unsigned long, so the list can be passed as it is.
            Atom list[2] = {targets_, utf8_};
            XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
        } else {
            n.property = None;
        }
        // Sent only after the property is written, since the requestor reads the property as soon
        // as it is notified. With an event mask of 0 the event goes to the client that created the
        // requestor window.
        XSendEvent(dpy_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
        XFlush(dpy_);
    }

    bool silent_;
    ::Window window_;
    Atom clipboard_, utf8_, targets_;
    // Guards text_, which Serve replaces while Answer may be sending it.
    std::mutex mutex_;
    std::string text_;
};

class DesktopClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        dpy_ = testing::UseDesktop(&error);
        ASSERT_NE(dpy_, nullptr) << error;
        // A loaded machine may be slow to answer; the bound is for owners
        // that never do.
        SetClipboardReadLimit(60000);
    }
    void TearDown() override { SetClipboardReadLimit(0); }

    // The clipboard as another program reads it (UTF-8).
    bool ReadAsAnotherProgram(std::string* text) {
        // Returns false when nobody owns the clipboard in time, no reply comes, or the owner
        // refuses. An empty window made for this one read receives the text and is destroyed
        // afterwards.
        Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        Atom property = XInternAtom(dpy_, "PEL_TEST_PASTE", False);
        // A request made while there is no owner would be refused at once, so the owner is awaited
        // first.
        if (!testing::WaitForX(dpy_, [&] { return XGetSelectionOwner(dpy_, clipboard) != None; })) {
            return false;
        }
        ::Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(dpy_, clipboard, utf8, property, w, CurrentTime);
        XFlush(dpy_);
        XEvent notify{};
        // Only a reply addressed to this call's own window counts. The event is copied out because
        // its property field is needed after the wait.
        bool ok = testing::WaitForXEvent(dpy_, SelectionNotify, [&](const XEvent& e) {
            notify = e;
            return e.xselection.requestor == w;
        });
        ok = ok && notify.xselection.property != None;
        if (ok) {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            // The length is in units of 32 bits, so up to 4 MiB are read. True deletes the
            // property once it is read to the end. For format 8, n counts bytes, and the data is
            // Xlib's to free with XFree.
            XGetWindowProperty(dpy_, w, property, 0, 1 << 20, True, AnyPropertyType, &type,
                               &format, &n, &after, &data);
            ok = data != nullptr;
            if (data) {
                text->assign(reinterpret_cast<char*>(data), n);
                XFree(data);
            }
        }
        XDestroyWindow(dpy_, w);
        return ok;
    }

    Display* dpy_ = nullptr;
};

// Copies the bytes into a new moveable block for SetClipboardData. The size is taken literally, so
// text must be passed with its terminating zero counted in.
GlobalHandle Block(const void* data, size_t bytes) {
    GlobalHandle h = GlobalAlloc(kGmemMoveable, bytes);
    memcpy(GlobalLock(h), data, bytes);
    GlobalUnlock(h);
    return h;
}

// The text goes in as CP932 and must come out as UTF-8 for the other program.
TEST_F(DesktopClipboardTest, TextSetByTheProgramIsPastedElsewhere) {
    const std::string sjis = plat::testing::Sjis("時計 clock");
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(kCfText, Block(sjis.c_str(), sjis.size() + 1)), nullptr);
    ASSERT_TRUE(CloseClipboard());
    FlushGtkThread();
    std::string pasted;
    ASSERT_TRUE(ReadAsAnotherProgram(&pasted));
    EXPECT_EQ(pasted, "時計 clock");
    // The program reads its own text back.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Only kCfText was set, so asking for kCfUnicodeText also checks the conversion between the
    // two formats.
    GlobalHandle h = GetClipboardData(kCfUnicodeText);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(h))), u"時計 clock");
    GlobalUnlock(h);
    CloseClipboard();
}

TEST_F(DesktopClipboardTest, TextOfAnotherProgramIsReadInBothFormats) {
    ClipboardOwner owner(false);
    ASSERT_TRUE(owner.Owns());
    // Each row gives the bytes served and what both formats must make of them. An invalid byte
    // becomes U+FFFD in the wide text, and "?" in the narrow text.
    const struct {
        std::string served;
        std::string sjis;  // UTF-8 here, converted for the comparison
        std::u16string wide;
    } cases[] = {
        {"plain", "plain", u"plain"},
        {"日本語", "日本語", u"日本語"},
        {"bad \xff byte", "bad ? byte", u"bad \uFFFD byte"},  // invalid UTF-8
        {"caf\xc3\xa9", "caf?", u"caf\u00e9"},                 // no CP932 form
        {std::string("cut\0here", 8), "cut", u"cut"},          // a zero ends it
    };
    for (const auto& c : cases) {
        // The owner stays the same from row to row, so a row passes only if the text is fetched
        // anew and not kept from the row before.
        owner.Serve(c.served);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(IsClipboardFormatAvailable(kCfText));
        GlobalHandle narrow = GetClipboardData(kCfText);
        GlobalHandle wide = GetClipboardData(kCfUnicodeText);
        ASSERT_NE(narrow, nullptr);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(narrow))),
                  plat::testing::Sjis(c.sjis.c_str()))
            << c.sjis;
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(wide))), c.wide)
            << c.sjis;
        GlobalUnlock(narrow);
        GlobalUnlock(wide);
        CloseClipboard();
    }
}

TEST_F(DesktopClipboardTest, AnOwnerThatNeverAnswersCostsTheReadLimit) {
    ClipboardOwner owner(true);
    ASSERT_TRUE(owner.Owns());
    // Replaces the 60000 of SetUp, so that the wait for the silent owner ends soon.
    SetClipboardReadLimit(200);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(kCfText), nullptr);
    CloseClipboard();
    // An owner that does not answer must also make the format count as unavailable, here with the
    // clipboard already closed.
    EXPECT_FALSE(IsClipboardFormatAvailable(kCfUnicodeText));
}

}  // namespace
}  // namespace plat::desktop
