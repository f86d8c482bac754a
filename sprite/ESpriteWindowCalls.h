// Calls into a window's thread.
//
// A call from another thread travels as the message WM_USER+1 to the window.
// The message names a call record registered here (its address in wParam,
// its serial in lParam), never a function: the window procedure hands every
// WM_USER+1 to RunCall, which runs only a record it finds registered (and
// forgets it), and answers 0 to any other. So a message posted by anyone
// else cannot make the window thread jump anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Types.h"
#include "platform/WindowTypes.h"

using ESpriteWindowFunction = uint32_t (*)(void* parameter);

class ESpriteWindowCalls {
public:
    static constexpr uint32_t kCallMessage = 0x401;  // WM_USER+1

    ESpriteWindowCalls() = default;
    // Posted calls that never ran are dropped.
    ~ESpriteWindowCalls();
    ESpriteWindowCalls(const ESpriteWindowCalls&) = delete;
    ESpriteWindowCalls& operator=(const ESpriteWindowCalls&) = delete;

    // 1 without window or function, or when the post fails; else 0. On the
    // window's thread the function runs at once (even when posting);
    // otherwise it is sent (the caller waits for the result) or posted (the
    // result is then the post's). The result goes through `result` when
    // given.
    int32_t CallInWindowThread(plat::WindowHandle window, ESpriteWindowFunction function,
                               void* parameter, uint32_t* result, bool post);
    // Lets the window thread dispatch up to `count` of its pending messages
    // and waits for that, at most `timeoutMs`; after the time-out the pump
    // is told to stop and waited for as long as the window exists.
    void WaitWindowThread(plat::WindowHandle window, int32_t count, uint32_t timeoutMs);

    // The window procedure's answer to WM_USER+1.
    plat::LResult RunCall(plat::WParam wParam, plat::LParam lParam);

    // Calls registered and not yet run, for tests.
    size_t GetPendingCount();

private:
    struct Call {
        std::function<uint32_t()> run;
        uint64_t serial = 0;
        bool posted = false;
    };
    // Registers the call; the message words that name it.
    void Register(Call* call, plat::WParam* wParam, plat::LParam* lParam);
    bool Unregister(Call* call);

    std::mutex m_mutex;
    std::unordered_map<Call*, uint64_t> m_calls;
    uint64_t m_serial = 0;
};
