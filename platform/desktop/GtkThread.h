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
