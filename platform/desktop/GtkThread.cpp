#include "platform/desktop/GtkThread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Debug.h"

namespace plat::desktop {
namespace {

struct Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
    bool stopped = false;  // the loop has ended: work runs where it is given
    std::atomic<std::thread::id> id{};
    std::thread thread;
    // Ready once the loop has returned, before the thread ends.
    std::future<void> ended;
    pid_t process = 0;  // the process that started the thread
};

// How long the end of the process waits for the loop to return. A loop
// that does not (a nested loop of its own still running) is left running,
// and the process ends around it.
constexpr std::chrono::seconds kEndWait{5};

// Never destroyed: the thread runs until StopGtkThread or the end of the
// process.
Loop& TheLoop() {
    static Loop* loop = new Loop;
    return *loop;
}

gboolean Drain(gpointer) {
    Loop& l = TheLoop();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            if (l.work.empty()) {
                l.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            next = std::move(l.work.front());
            l.work.pop_front();
        }
        next();
    }
}

void StopAtExit() {
    // A child forked from this process has the thread's record but not
    // the thread.
    if (getpid() == TheLoop().process) StopGtkThread();
}

bool Start() {
    SetGtkEnvironment();
    gdk_set_allowed_backends("x11");
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    std::promise<void> ended;
    TheLoop().ended = ended.get_future();
    std::thread thread([&started, ended = std::move(ended)]() mutable {
        TheLoop().id = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
            started.set_value(false);
            return;
        }
        started.set_value(true);
        gtk_main();
        ended.set_value();
    });
    bool ok = result.get();
    // A thread that could not start GTK is waited for, so that what it
    // leaves behind is gone before the process looks for leaks.
    if (ok) {
        TheLoop().thread = std::move(thread);
        TheLoop().process = getpid();
        // The loop must not go on handling X events while the exit handlers
        // and the libraries' finalisers tear down what it uses (the X
        // library's own locks among them): the end of the process stops it
        // first.
        atexit(StopAtExit);
    } else {
        thread.join();
    }
    if (!ok) OutputDebugText("desktop backend: no X display could be opened; windows stay headless\n");
    return ok;
}

}  // namespace

void SetGtkEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        // X11 even under Wayland (through XWayland), at scale 1, with the
        // desktop's own decorations.
        g_setenv("GDK_SCALE", "1", TRUE);
        g_setenv("GDK_DPI_SCALE", "1", TRUE);
        g_setenv("GTK_CSD", "0", TRUE);
        // The core pointer: its grabs can confine the pointer (ClipCursor),
        // which the input extension's grabs cannot.
        g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
        // Nothing here draws through OpenGL: without this GDK would load the GL
        // driver (and with a software renderer its compiler) when it opens the
        // display, only to rank the visuals, which costs start-up time and tens
        // of megabytes of resident memory. A value the user set is kept.
        g_setenv("GDK_GL", "disable", FALSE);
    });
}

bool StartGtkThread() {
    static const bool started = Start();
    return started;
}

bool OnGtkThread() {
    return std::this_thread::get_id() == TheLoop().id;
}

void RunOnGtk(std::function<void()> work) {
    if (OnGtkThread()) {
        work();
        return;
    }
    Loop& l = TheLoop();
    std::unique_lock<std::mutex> lock(l.mutex);
    if (l.stopped) {
        // No loop is left to hand it to; the stopping thread took GTK over.
        lock.unlock();
        work();
        return;
    }
    l.work.push_back(std::move(work));
    if (!l.scheduled) {
        l.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, Drain, nullptr, nullptr);
    }
}

void StopGtkThread() {
    Loop& l = TheLoop();
    if (OnGtkThread() || !l.thread.joinable()) return;
    // Work handed over before this runs first: the loop ends after it.
    RunOnGtk([] { gtk_main_quit(); });
    if (l.ended.wait_for(kEndWait) != std::future_status::ready) {
        OutputDebugText("desktop: the GTK loop did not end; it is left running\n");
        return;
    }
    l.thread.join();
    std::deque<std::function<void()>> late;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.stopped = true;
        l.id = std::this_thread::get_id();
        late.swap(l.work);
    }
    // Work handed over while the loop was ending.
    for (auto& work : late) work();
}

}  // namespace plat::desktop
