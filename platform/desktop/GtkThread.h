// The one thread that runs GTK. Every GTK, GDK and X call of the desktop
// backend runs on it; engine threads hand it work and may wait for answers,
// but it never waits for an engine thread.
#pragma once

#include <functional>
#include <future>
#include <utility>

namespace plat::desktop {

// Sets the environment GDK reads when it starts (X11 at scale 1, the core
// pointer, no OpenGL), once per process. Setting the environment races with
// every other thread's reading of it, so the desktop does this while the
// program is still single-threaded, when it registers; starting the GTK
// thread calls it too, then doing nothing.
void SetGtkEnvironment();

// Starts the thread and GTK on the X display of $DISPLAY (once per
// process); false when no display could be opened. Later calls answer the
// first result.
bool StartGtkThread();

bool OnGtkThread();

// Ends the GTK loop after the work handed to it so far and waits for its
// thread; from then on the calling thread is the GTK thread. For the end of
// a program, before its exit handlers free what the loop may still be
// using (text shaping tables, for one); the process's exit handlers call it
// too, registered when the thread starts. A loop that does not end within
// a few seconds is left running. Does nothing when the thread never started
// or on the GTK thread itself.
void StopGtkThread();

// Runs `work` on the GTK thread, in the order given; at once when called
// there.
void RunOnGtk(std::function<void()> work);

// Runs `work` on the GTK thread and answers its result.
template <typename F>
auto CallOnGtk(F work) -> decltype(work()) {
    using R = decltype(work());
    if (OnGtkThread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> result = task->get_future();
    RunOnGtk([task] { (*task)(); });
    return result.get();
}

}  // namespace plat::desktop
