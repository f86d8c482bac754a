/*
 * Starts an Xvfb for the test process and gives tests the means to drive and watch it. Start forks
 * the server, reads its display number from a pipe and points $DISPLAY at it, so whatever opens
 * the default display afterwards, the desktop backend and OtherClient included, has to come after
 * TestDisplay. The waiting functions share one pattern: look, then sleep for at most 20 ms or
 * until something arrives, up to a deadline. WaitForX and WaitForXEvent read the test's X
 * connection, while PumpUntil serves the engine's messages.
 */
#include "platform/desktop/testing/XServer.h"

#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/GtkThread.h"
#include "platform/testing/TestMain.h"

namespace plat::desktop::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left, cut off at 0: poll takes a negative timeout as no timeout at all, so a passed
// deadline would otherwise wait forever.
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Display* Start(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return nullptr;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        // Ends with the test process, whatever way it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, in which case no signal would come; a
        // changed parent id shows it.
        if (getppid() != parent) _exit(1);
        // Both pipe ends close on exec, so the server gets a duplicate that stays open, and its
        // number on the command line.
        int fd = dup(fds[1]);  // without close-on-exec
        char fdText[16];
        snprintf(fdText, sizeof fdText, "%d", fd);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-terminate", "+extension", "Composite", "+extension", "RANDR",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, a server that fails to start leaves no writer, and the read
    // below ends at once instead of running into the deadline.
    close(fds[1]);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int left = Remaining(deadline);
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        char c;
        // The server writes its number and a newline: "7\n" becomes display ":7".
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        // Killed and reaped here, so that a server too slow to report is not left behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        *error = "Xvfb did not report its display";
        return nullptr;
    }
    const std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // The private server has no accessibility service to talk to; without
    // this GTK keeps a session-bus connection for the life of the process.
    setenv("NO_AT_BRIDGE", "1", 1);
    // Nor a settings service: what GTK's choosers remember stays in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The server runs with -terminate and exits when its last client leaves, so this connection,
    // held for the life of the process, also keeps it up.
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) *error = "cannot connect to " + name;
    return dpy;
}

}  // namespace

// The static initialiser makes one attempt per process; a failure is kept with its text and
// answered again to later callers. `startError` is declared first because Start writes to it.
Display* TestDisplay(std::string* error) {
    static std::string startError;
    static Display* dpy = Start(&startError);
    if (!dpy && error) *error = startError;
    return dpy;
}

// Events are read and dropped, so one that arrives during this wait is gone for a later
// WaitForXEvent. `done` is asked at least once, even with a timeout of 0, and may itself make
// requests on `dpy`.
bool WaitForX(Display* dpy, const std::function<bool()>& done, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        if (done()) return true;
        const int left = Remaining(deadline);
        if (left == 0) return false;
        // Woken by the next event; the bound only keeps looking while
        // the change comes from another connection.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, left < 20 ? left : 20);
    }
}

// `done` is asked after each message, so the pump stops at the one that fulfils it and leaves
// later messages queued. The 20 ms bound serves conditions that change without a message to this
// thread.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Msg msg;
        while (PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            if (done()) return true;
        }
        if (done()) return true;
        const int left = Remaining(deadline);
        if (left == 0) return false;
        MsgWaitForMultipleObjects(0, nullptr, false, static_cast<uint32_t>(left < 20 ? left : 20),
                                  kQsAllInput);
    }
}

// The display comes first, since it sets the $DISPLAY the backend starts on. `installed` is set
// only after success, so a backend that did not start is tried again by the next call.
Display* UseDesktop(std::string* error) {
    Display* dpy = TestDisplay(error);
    static bool installed = false;
    if (dpy && !installed) {
        auto backend = CreateDesktopBackend();
        if (!backend) {
            if (error) *error = "the desktop backend did not start";
            return nullptr;
        }
        UseBackend(std::move(backend));
        installed = true;
        // The GTK thread ends with the tests: left running, it could still
        // be laying out a window while the exit handlers free what text
        // shaping uses.
        plat::testing::AtEndOfTests(StopGtkThread);
    }
    return dpy;
}

// The class name doubles as the window's title.
WindowHandle MakeWindow(const char* className, WindowProc proc, uint32_t style, const Rect& rect) {
    WindowClass wc{};
    wc.proc = proc;
    wc.className = className;
    RegisterClass(&wc);
    return CreateWindowEx(0, className, className, style, rect.left, rect.top, rect.Width(),
                          rect.Height(), nullptr, nullptr, nullptr, nullptr);
}

NotifyIconData WhiteTrayIcon(WindowHandle owner, uint32_t id, uint32_t callbackMessage,
                             const char* tip) {
    // With every byte 0xFF the picture is opaque white whatever the channel order.
    const std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
    NotifyIconData data{};
    data.size = sizeof data;
    data.window = owner;
    data.id = id;
    data.flags = kNifMessage | kNifIcon | kNifTip;
    data.callbackMessage = callbackMessage;
    data.icon = CreateIconFromPixels(16, 16, pixels.data());
    // Cuts a tip that is too long and still ends it with a zero.
    snprintf(data.tip, sizeof data.tip, "%s", tip);
    return data;
}

bool WaitForXEvent(Display* dpy, int type, const std::function<bool(const XEvent&)>& match,
                   int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        XEvent e;
        // Takes events of this type out of the queue, also those `match` refuses, and leaves other
        // types queued for a later call.
        while (XCheckTypedEvent(dpy, type, &e)) {
            if (match(e)) return true;
        }
        const int left = Remaining(deadline);
        if (left == 0) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, left < 20 ? left : 20);
    }
}

OtherClient::OtherClient() : dpy_(XOpenDisplay(nullptr)) {}

// The thread reads `dpy_`, so it has to end before the connection closes.
OtherClient::~OtherClient() {
    Stop();
    if (dpy_) XCloseDisplay(dpy_);
}

// Events are handed over on the new thread, so what Handle shares with the test needs its own
// locking. The 20 ms bound on the sleep is what lets the loop notice `stop_` when no events come.
void OtherClient::Start() {
    thread_ = std::thread([this] {
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                Handle(e);
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    });
}

// May be called repeatedly: a joined thread is not joined again. Not to be called from Handle,
// which runs on the thread being waited for.
void OtherClient::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Nothing here gives the role up again, so it lasts as long as the connection of `dpy`. Manual
// redirection is granted to one client at a time, and the server then no longer paints the windows
// on the screen itself. The final XSync makes sure the server has carried it all out before the
// caller goes on.
void BecomeCompositor(Display* dpy) {
    ::Window root = DefaultRootWindow(dpy);
    ::Window owner = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    char name[32];
    snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
    XSetSelectionOwner(dpy, XInternAtom(dpy, name, False), owner, CurrentTime);
    XCompositeRedirectSubwindows(dpy, root, CompositeRedirectManual);
    XSync(dpy, False);
}

}  // namespace plat::desktop::testing
