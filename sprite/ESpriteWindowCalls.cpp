/*
 * Runs functions on the thread that owns a window and lets other threads wait for them. A call
 * becomes a record in a mutex-guarded map, and the message carries the record's address and
 * serial. RunCall takes the matching record out of the map and executes it on the receiving
 * thread. Posted records live on the heap and belong to whoever takes them out of the map, while
 * sent records stay on the sender's stack.
 */
#include "sprite/ESpriteWindowCalls.h"

#include <atomic>

#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"

ESpriteWindowCalls::~ESpriteWindowCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [call, serial] : m_calls)
        if (call->posted) delete call;
}

void ESpriteWindowCalls::Register(Call* call, plat::WParam* wParam, plat::LParam* lParam) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A record's address can be used again later by another call. The fresh serial keeps an old
    // message from matching the new record.
    call->serial = ++m_serial;
    m_calls[call] = call->serial;
    *wParam = reinterpret_cast<plat::WParam>(call);
    *lParam = static_cast<plat::LParam>(call->serial);
}

bool ESpriteWindowCalls::Unregister(Call* call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.erase(call) != 0;
}

size_t ESpriteWindowCalls::GetPendingCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

plat::LResult ESpriteWindowCalls::RunCall(plat::WParam wParam, plat::LParam lParam) {
    Call* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The address alone is looked up, never followed, until it is found
        // registered with the same serial.
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
            if (reinterpret_cast<plat::WParam>(it->first) == wParam &&
                static_cast<plat::LParam>(it->second) == lParam) {
                call = it->first;
                // Erasing under the lock gives the record to one taker: a second message with the
                // same words finds nothing, and a later Unregister returns false.
                m_calls.erase(it);
                break;
            }
        }
    }
    if (!call) return 0;
    // The mutex is free here because the call may dispatch further messages, as the pump does, and
    // these can come back into RunCall; the mutex isn't recursive.
    const uint32_t r = call->run();
    if (call->posted) delete call;
    return static_cast<plat::LResult>(r);
}

int32_t ESpriteWindowCalls::CallInWindowThread(plat::WindowHandle window,
                                               ESpriteWindowFunction function, void* parameter,
                                               uint32_t* result, bool post) {
    if (!window || !function) return 1;
    if (plat::GetWindowThreadProcessId(window, nullptr) == plat::GetCurrentThreadId()) {
        const uint32_t r = function(parameter);
        if (result) *result = r;
        return 0;
    }
    plat::WParam wParam = 0;
    plat::LParam lParam = 0;
    if (post) {
        auto* call = new Call;
        call->run = [function, parameter] { return function(parameter); };
        call->posted = true;
        Register(call, &wParam, &lParam);
        if (!plat::PostMessage(window, kCallMessage, wParam, lParam)) {
            // False means RunCall has already taken the record and deletes it itself.
            if (Unregister(call)) delete call;
            return 1;
        }
        if (result) *result = 1;
        return 0;
    }
    // This record can live on the stack since SendMessage returns only when the window has
    // answered or is gone; posted stays false, so RunCall doesn't delete it.
    Call call;
    call.run = [function, parameter] { return function(parameter); };
    Register(&call, &wParam, &lParam);
    const plat::LResult r = plat::SendMessage(window, kCallMessage, wParam, lParam);
    // A window that went away never ran it.
    Unregister(&call);
    if (result) *result = static_cast<uint32_t>(r);
    return 0;
}

void ESpriteWindowCalls::WaitWindowThread(plat::WindowHandle window, int32_t count,
                                          uint32_t timeoutMs) {
    if (!window) return;
    // Shared with the posted pump, which may run after this call gave up.
    struct Pump {
        std::atomic<int32_t> count;
        std::atomic<bool> done{false};
    };
    auto pump = std::make_shared<Pump>();
    pump->count = count;
    auto* call = new Call;
    call->posted = true;
    call->run = [pump] {
        plat::Msg m;
        while (pump->count.load() > 0) {
            pump->count.fetch_sub(1);
            if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) break;
            plat::TranslateMessage(&m);
            plat::DispatchMessage(&m);
        }
        // done is set before the notification so that a woken waiter finds it true.
        pump->done = true;
        plat::NotifyClockWaiters();
        return 0u;
    };
    plat::WParam wParam = 0;
    plat::LParam lParam = 0;
    Register(call, &wParam, &lParam);
    if (!plat::PostMessage(window, kCallMessage, wParam, lParam)) {
        if (Unregister(call)) delete call;
        return;
    }
    if (plat::WaitForClockWith(timeoutMs, [&](plat::ClockWaitHint*) { return pump->done.load(); }))
        return;
    // Zero ends the loop at its next test. If it lands between the pump's test and its fetch_sub,
    // the count becomes -1 and the loop still ends, after at most one more message.
    pump->count = 0;
    // Only while the window lives can the pump still run. (The window is
    // looked at outside the clock's test, which must not call into the
    // window layer.)
    while (plat::IsWindow(window)) {
        if (plat::WaitForClockWith(10, [&](plat::ClockWaitHint*) { return pump->done.load(); }))
            return;
    }
}
