// Helpers shared by the network tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/AxoError.h"
#include "platform/CodePage.h"
#include "platform/Time.h"
#include "platform/testing/TestSupport.h"

namespace nettest {

// Runs `call` with the virtual clock on, moved forward in small steps by
// another thread until the call returns; `elapsed` gets the virtual time it
// took. The clock stands still while `ready` (when given) answers false, so
// that real work such as a loopback connect is not outrun by virtual time.
template <class F>
auto UnderVirtualTime(F call, uint32_t* elapsed = nullptr, bool (*ready)(void*) = nullptr,
                      void* context = nullptr) {
    plat::UseVirtualClock(true, 5000);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            if (!ready || ready(context)) plat::AdvanceVirtualClock(1);
            std::this_thread::yield();
        }
    });
    const uint32_t start = plat::TickCount();
    auto result = call();
    if (elapsed) *elapsed = plat::TickCount() - start;
    done = true;
    clock.join();
    plat::UseVirtualClock(false);
    return result;
}

// A signal that one thread gives and another waits for: a server kept
// silent until the test is done, however slowly the machine runs. The bound
// of the wait only keeps a broken test from hanging.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // True once open; false when the bound ran out first.
    bool Wait(std::chrono::seconds bound = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, bound, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The text of a failure, in UTF-8 terms of the test source ("" for 0).
inline bool IsText(AxoError e, const char* utf8) {
    return AxoErrorIsText(e) && std::string(AxoErrorText(e)) == plat::testing::Sjis(utf8);
}

// A failure as a message can show it: its text in UTF-8, else its number.
inline std::string Describe(AxoError e) {
    if (AxoErrorIsText(e)) return plat::SjisToUtf8(AxoErrorText(e));
    return std::to_string(static_cast<long long>(e));
}

}  // namespace nettest
