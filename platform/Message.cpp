/*
 * Gives each thread that uses messaging a queue of posted messages, sent messages and timers, held
 * in one shared core under one mutex. Posting adds to a queue and wakes the waiters; PeekMessage
 * serves sent messages first, then looks for something to return, and GetMessage alternates such
 * peeks with waits. A send to another thread shares a record with it and waits until that thread
 * marks the record done. Functions named Locked need the mutex held. Window procedures and posted
 * actions run without it, because they may call back into this code.
 */
#include "platform/Message.h"

#include <algorithm>

#include "platform/SyncInternal.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/WindowInternal.h"

namespace plat {
namespace detail {

Core& TheCore() {
    // Never destroyed: threads may still use it while the process exits.
    static Core* core = new Core;
    return *core;
}

// Callers hold the core's lock and copy what they need from the window before they release it.
WindowData* FindWindow(WindowHandle window) {
    auto& windows = TheCore().windows;
    auto it = windows.find(HandleKey(window));
    return it == windows.end() ? nullptr : it->second.get();
}

// Gives null for a thread that has no queue yet as well as for one that has ended; it does not
// create a queue.
ThreadQueue* FindQueue(uint32_t threadId) {
    auto& queues = TheCore().queues;
    auto it = queues.find(threadId);
    return it == queues.end() || !it->second->alive ? nullptr : it->second.get();
}

namespace {

// The calling thread's queue once it has one. Only the thread itself takes
// its queue out of the core (EndThreadMessaging), and it clears this then, so
// the pointer is valid whenever it is set.
thread_local ThreadQueue* t_queue = nullptr;

}  // namespace

// The first call on a thread creates its queue, which lets other threads post to it. Later calls
// use the thread-local pointer and skip the map. It stays valid as other entries come and go,
// since the map holds the queue by shared pointer.
ThreadQueue* CurrentQueueLocked() {
    if (t_queue) return t_queue;
    const uint32_t self = GetCurrentThreadId();
    auto& slot = TheCore().queues[self];
    if (!slot) {
        slot = std::make_shared<ThreadQueue>();
        slot->threadId = self;
    }
    t_queue = slot.get();
    return t_queue;
}

Point CursorLocked() {
    return TheCore().cursor;
}

ThreadQueue* QueueOfWindowLocked(WindowHandle window) {
    WindowData* w = FindWindow(window);
    return w ? FindQueue(w->threadId) : nullptr;
}

bool PostToThread(uint32_t threadId, QueuedMessage message, PostMode mode) {
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        ThreadQueue* q = FindQueue(threadId);
        if (!q) return false;
        QueuedMessage* last = q->posted.empty() ? nullptr : &q->posted.back();
        // A move replaces the entry before it only when that is a move for the same window at the
        // very end of the queue. Moves to 10, 20 and 30 leave just 30, but a click between two
        // moves keeps both in order.
        if (mode == PostMode::kMergeMouseMove && last && !last->action &&
            last->msg.message == kWmMouseMove && last->msg.window == message.msg.window) {
            *last = std::move(message);
        } else if (mode == PostMode::kFront) {
            q->posted.push_front(std::move(message));
        } else {
            q->posted.push_back(std::move(message));
        }
    }
    // Comes after the lock is released, because the waiters take the same mutex to test their
    // conditions.
    NotifyClockWaiters();
    return true;
}

LResult CallProcHere(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    WindowProc proc;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        WindowData* w = FindWindow(window);
        if (!w) return 0;
        // The procedure is copied out and called without the lock: it may send, post or look up
        // windows, and the mutex can't be taken twice by one thread.
        proc = w->proc;
    }
    return proc ? proc(window, message, wParam, lParam) : 0;
}

bool RunOnWindowThread(WindowHandle window, std::function<void()> action) {
    uint32_t thread;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        WindowData* w = FindWindow(window);
        if (!w) return false;
        thread = w->threadId;
    }
    QueuedMessage m;
    m.msg.window = window;
    // An action needs no status bit of its own; StatusLocked counts it as a posted message.
    m.status = 0;
    m.action = std::move(action);
    return PostToThread(thread, std::move(m), PostMode::kBack);
}

void ForgetWindowLocked(WindowHandle window, uint32_t threadId) {
    ThreadQueue* q = FindQueue(threadId);
    if (!q) return;
    auto& posted = q->posted;
    // Entries with an action stay, so work queued by RunOnWindowThread still runs after its window
    // has gone. Sent messages stay too: CallProcHere answers 0 for a missing window, which
    // releases the sender.
    posted.erase(
        std::remove_if(posted.begin(), posted.end(),
                       [&](const QueuedMessage& m) { return !m.action && m.msg.window == window; }),
        posted.end());
    auto& timers = q->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TimerData& t) { return t.window == window; }),
                 timers.end());
}

void EndThreadMessaging(bool orderly) {
    const uint32_t self = GetCurrentThreadId();
    // Done while the queue is still in the core and without the lock, so that messages can still
    // reach this thread as its windows go.
    DestroyWindowsOfThread(self, orderly);
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        auto it = TheCore().queues.find(self);
        if (it == TheCore().queues.end()) return;
        // This reference keeps the queue alive after the erase, until its entries have been
        // cleared below.
        q = it->second;
        TheCore().queues.erase(it);
        // A later call on this thread must make a new queue and not follow a pointer to the old
        // one.
        t_queue = nullptr;
        q->alive = false;
        // A sender without a timeout waits for this mark alone, so leaving it out would block that
        // thread for good.
        for (auto& s : q->sends) s->done = true;  // senders get 0
        q->sends.clear();
        q->timers.clear();
    }
    NotifyClockWaiters();
    q->posted.clear();  // outside the lock: actions may own things
}

}  // namespace detail

using namespace detail;

namespace {

// The next message another thread has sent to this thread's windows, taken
// out of the queue; null when there is none.
std::shared_ptr<SendRecord> TakeSendLocked(ThreadQueue* q) {
    if (q->sends.empty()) return nullptr;
    std::shared_ptr<SendRecord> rec = std::move(q->sends.front());
    q->sends.pop_front();
    return rec;
}

// Runs a sent message on this thread and hands the answer to its sender.
void ServeSend(const std::shared_ptr<SendRecord>& rec) {
    LResult r = CallProcHere(rec->msg.window, rec->msg.message, rec->msg.wParam, rec->msg.lParam);
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // Result and mark are set under one lock, so a sender that sees the mark also reads the
        // finished answer.
        rec->result = r;
        rec->done = true;
    }
    NotifyClockWaiters();
}

// Handles every message other threads have sent to this thread's windows.
void ServeSends() {
    for (;;) {
        std::shared_ptr<SendRecord> rec;
        {
            std::lock_guard<std::mutex> lock(TheCore().mutex);
            // Takes one record at a time and runs it unlocked, because its procedure may send
            // messages itself or receive more.
            rec = TakeSendLocked(CurrentQueueLocked());
        }
        if (!rec) return;
        ServeSend(rec);
    }
}

bool InRange(uint32_t message, uint32_t first, uint32_t last) {
    // Two zeros mean no filter. Otherwise both ends belong to the range.
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

bool WindowMatchesLocked(WindowHandle window, WindowHandle filter) {
    if (!filter) return true;
    // This special filter passes messages that have no window. An ordinary one passes its window
    // and the windows below it.
    if (filter == ThreadMessagesOnly()) return window == nullptr;
    return window && (window == filter || IsAncestorLocked(filter, window));
}

// A window of the thread that waits for painting.
WindowData* PaintCandidateLocked(uint32_t threadId, WindowHandle filter) {
    for (auto& [key, w] : TheCore().windows) {
        // Windows being destroyed, hidden, or with nothing to update are passed over; the first
        // one left in the table's order is taken.
        if (w->threadId != threadId || w->destroying || w->update.IsEmpty()) continue;
        if (!IsVisibleLocked(w.get()) || !WindowMatchesLocked(w->handle, filter)) continue;
        return w.get();
    }
    return nullptr;
}

TimerData* DueTimerLocked(ThreadQueue* q, WindowHandle filter, uint32_t now, ClockWaitHint* hint) {
    TimerData* due = nullptr;
    for (auto& t : q->timers) {
        if (!WindowMatchesLocked(t.window, filter)) continue;
        if (TicksUntil(t.due, now) <= 0) {
            // Takes the first due timer in list order, not the one that has been due longest.
            if (!due) due = &t;
        } else if (hint) {
            // Tells the wait when this timer falls due, since nobody announces the mere passing of
            // time.
            hint->PollAt(t.due);
        }
    }
    return due;
}

enum class PeekResult { kNone, kMessage, kAction };

PeekResult PeekLocked(ThreadQueue* q, Msg* msg, WindowHandle filter, uint32_t first, uint32_t last,
                      bool remove, std::function<void()>* action) {
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        // An action is handed over whatever the filter, and even when the caller is not removing
        // messages. PeekMessage runs it and looks again.
        if (it->action) {
            *action = std::move(it->action);
            q->posted.erase(it);
            return PeekResult::kAction;
        }
        if (!WindowMatchesLocked(it->msg.window, filter) ||
            !InRange(it->msg.message, first, last)) {
            continue;
        }
        *msg = it->msg;
        if (remove) {
            // The thread's key states move on when a message is removed, not when it is queued, so
            // GetKeyState agrees with the message being handled.
            if (it->keys) q->keys = *it->keys;
            if (it->status == kQsKey) {
                // Remembers the key for TranslateMessage. A key without text stores an empty
                // string and so clears the text of the key before it.
                q->textKey = it->msg;
                q->keyText = std::move(it->text);
            }
            q->posted.erase(it);
        }
        return PeekResult::kMessage;
    }
    // Quit is a flag and not a queue entry, so matching posted messages come out first, even those
    // posted after it. The message range does not hide it, but a window filter does.
    if (q->quit && (!filter || filter == ThreadMessagesOnly())) {
        *msg =
            Msg{nullptr, kWmQuit, static_cast<WParam>(q->quitCode), 0, TickCount(), CursorLocked()};
        if (remove) q->quit = false;
        return PeekResult::kMessage;
    }
    if (InRange(kWmPaint, first, last)) {
        // A paint message is made from the window's state, so removing it takes nothing away. The
        // window is found again until its update region is empty or it stops qualifying.
        if (WindowData* w = PaintCandidateLocked(q->threadId, filter)) {
            *msg = Msg{w->handle, kWmPaint, 0, 0, TickCount(), CursorLocked()};
            return PeekResult::kMessage;
        }
    }
    if (InRange(kWmTimer, first, last)) {
        const uint32_t now = TickCount();
        if (TimerData* t = DueTimerLocked(q, filter, now, nullptr)) {
            *msg = Msg{t->window, kWmTimer,      t->id, reinterpret_cast<LParam>(t->proc),
                       now,       CursorLocked()};
            // Counts from now and not from the old due time, so a late timer does not catch up.
            // With an interval of 100, one due at 1000 and taken at 1250 is next due at 1350.
            if (remove) t->due = now + t->interval;
            return PeekResult::kMessage;
        }
    }
    return PeekResult::kNone;
}

// The queue-status bits of what waits in the queue.
uint32_t StatusLocked(ThreadQueue* q, ClockWaitHint* hint) {
    uint32_t status = 0;
    for (auto& m : q->posted) status |= m.action ? kQsPostMessage : m.status;
    if (q->quit) status |= kQsPostMessage;
    if (status & kQsPostMessage) status |= kQsAllPostMessage;
    if (!q->sends.empty()) status |= kQsSendMessage;
    if (PaintCandidateLocked(q->threadId, nullptr)) status |= kQsPaint;
    if (DueTimerLocked(q, nullptr, TickCount(), hint)) status |= kQsTimer;
    return status;
}

// Whether a peek with this filter would find something (sent messages count).
bool HasWorkLocked(ThreadQueue* q, WindowHandle filter, uint32_t first, uint32_t last,
                   ClockWaitHint* hint) {
    // These tests must match what PeekLocked finds. A yes with nothing to take would make
    // GetMessage loop without sleeping, and a no would let it sleep past a message.
    if (!q->sends.empty()) return true;
    for (auto& m : q->posted) {
        if (m.action) return true;
        if (WindowMatchesLocked(m.msg.window, filter) && InRange(m.msg.message, first, last))
            return true;
    }
    if (q->quit && (!filter || filter == ThreadMessagesOnly())) return true;
    if (InRange(kWmPaint, first, last) && PaintCandidateLocked(q->threadId, filter)) return true;
    if (InRange(kWmTimer, first, last) && DueTimerLocked(q, filter, TickCount(), hint)) return true;
    return false;
}

bool WaitForWork(WindowHandle filter, uint32_t first, uint32_t last) {
    // The wait has no limit of its own; it ends through a notification or when a timer passed to
    // the hint falls due.
    return WaitForClockWith(kInfinite, [&](ClockWaitHint* hint) {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        return HasWorkLocked(CurrentQueueLocked(), filter, first, last, hint);
    });
}

}  // namespace

void detail::WaitForMessageOr(const std::function<bool(ClockWaitHint*)>& wake) {
    WaitForClockWith(kInfinite, [&](ClockWaitHint* hint) {
        // The caller's test runs before the lock is taken, so it may take the lock itself. Nothing
        // tells the caller which condition ended the wait.
        if (wake(hint)) return true;
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        return HasWorkLocked(CurrentQueueLocked(), nullptr, 0, 0, hint);
    });
}

namespace {

uint32_t StatusOfInput(uint32_t message) {
    if (message >= kWmKeyFirst && message <= kWmKeyLast) return kQsKey;
    // The move is tested before the mouse range so that it gets its own bit and not the one for
    // buttons.
    if (message == kWmMouseMove) return kQsMouseMove;
    if (message >= kWmMouseFirst && message <= kWmMouseLast) return kQsMouseButton;
    return kQsPostMessage;
}

}  // namespace

int16_t GetKeyState(uint32_t virtualKey) {
    if (virtualKey > 0xFF) return 0;
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    uint8_t k = CurrentQueueLocked()->keys[virtualKey];
    // Bit 0x80 means down and becomes 0x8000, which makes the answer negative; bit 0x01 is the
    // toggle. A state of 0x81 gives 0x8001.
    return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

int16_t GetAsyncKeyState(uint32_t virtualKey) {
    if (virtualKey > 0xFF) return 0;
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    // Reads the core's shared key states and not the thread's, so it does not wait for the thread
    // to take its messages. The toggle bit is left out.
    return static_cast<int16_t>((TheCore().keys[virtualKey] & 0x80) ? 0x8000 : 0);
}

bool PeekMessage(Msg* msg, WindowHandle window, uint32_t first, uint32_t last, uint32_t flags) {
    for (;;) {
        // Sent messages are served first, one at a time; the look for a
        // result shares the lock with the look for a sent message, so an
        // empty queue costs one lock.
        std::shared_ptr<SendRecord> send;
        std::function<void()> action;
        Msg found{};
        PeekResult r = PeekResult::kNone;
        {
            std::lock_guard<std::mutex> lock(TheCore().mutex);
            ThreadQueue* q = CurrentQueueLocked();
            send = TakeSendLocked(q);
            if (!send)
                r = PeekLocked(q, &found, window, first, last, (flags & kPmRemove) != 0, &action);
        }
        if (send) {
            ServeSend(send);
            // Serving a message gives the caller nothing to return, but it may have changed the
            // queue, so the look starts afresh.
            continue;
        }
        if (r == PeekResult::kAction) {
            action();
            continue;
        }
        if (r == PeekResult::kNone) return false;
        if (flags & kPmRemove) {
            bool captured;
            {
                std::lock_guard<std::mutex> lock(TheCore().mutex);
                ThreadQueue* q = CurrentQueueLocked();
                // Kept for GetMessagePos and GetMessageTime. A peek that leaves the message in the
                // queue does not change them.
                q->messagePos = found.point;
                q->messageTime = found.time;
                captured = q->capture != nullptr;
            }
            // The window under the mouse chooses the pointer before each
            // mouse message, unless a window holds the capture.
            if (found.window && !captured && found.message >= kWmMouseFirst &&
                found.message <= kWmMouseLast && found.message != kWmMouseWheel) {
                // Sent with the lock released, since SendMessage takes it and runs the procedure
                // before returning.
                SendMessage(found.window, kWmSetCursor, reinterpret_cast<WParam>(found.window),
                            MakeLParam(static_cast<int32_t>(kHtClient),
                                       static_cast<int32_t>(found.message)));
            }
        }
        if (msg) *msg = found;
        return true;
    }
}

uint32_t GetMessagePos() {
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    const Point p = CurrentQueueLocked()->messagePos;
    return static_cast<uint32_t>(MakeLParam(p.x, p.y));
}

uint32_t GetMessageTime() {
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    return CurrentQueueLocked()->messageTime;
}

int GetMessage(Msg* msg, WindowHandle window, uint32_t first, uint32_t last) {
    if (window && window != ThreadMessagesOnly()) {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // The answer -1 sets an unknown window apart from quit, which answers 0. A caller that
        // tests for non-zero alone would take it for a message.
        if (!FindWindow(window)) return -1;
    }
    Msg m{};
    for (;;) {
        if (PeekMessage(&m, window, first, last, kPmRemove)) break;
        // The wait takes nothing out of the queue; the next peek decides, and waits again if what
        // woke it was a sent message or an action.
        WaitForWork(window, first, last);
    }
    if (msg) *msg = m;
    return m.message == kWmQuit ? 0 : 1;
}

bool WaitMessage() {
    // Clears the sent messages already waiting, which would otherwise end the wait at once. One
    // that arrives later ends it and is left for the next peek.
    ServeSends();
    return WaitForWork(nullptr, 0, 0);
}

bool TranslateMessage(const Msg* msg) {
    if (!msg || (msg->message != kWmKeyDown && msg->message != kWmSysKeyDown)) return false;
    const uint32_t vk = static_cast<uint32_t>(msg->wParam);
    bool shift, caps, control;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        ThreadQueue* q = CurrentQueueLocked();
        const Msg& k = q->textKey;
        // The stored text belongs to the last key removed. Window, message, both parameters and
        // time must all agree, or another key message would get that text.
        if (!q->keyText.empty() && k.window == msg->window && k.message == msg->message &&
            k.wParam == msg->wParam && k.lParam == msg->lParam && k.time == msg->time) {
            text = q->keyText;
        }
        const KeyStates& keys = q->keys;
        shift = keys[kVkShift] & 0x80;
        control = keys[kVkControl] & 0x80;
        caps = keys[kVkCapital] & 0x01;
    }
    if (!text.empty()) {
        // The input method's text: one message a byte, a lead byte before
        // its trail byte, ahead of what was queued after the key.
        for (size_t i = text.size(); i-- > 0;) {
            QueuedMessage m;
            m.msg = *msg;
            m.msg.message = msg->message == kWmSysKeyDown ? kWmSysChar : kWmChar;
            // The cast keeps bytes above 0x7F positive: 0x82 stays 0x82 where a signed char would
            // be extended to a huge value.
            m.msg.wParam = static_cast<uint8_t>(text[i]);
            m.status = kQsKey;
            // Each message goes to the front, so the bytes are taken from last to first. For bytes
            // 1 and 2, 2 is put in front and then 1 before it, which leaves 1, 2.
            PostToThread(GetCurrentThreadId(), std::move(m), PostMode::kFront);
        }
        return true;
    }
    uint32_t ch = 0;
    if (vk >= 'A' && vk <= 'Z') {
        if (control) {
            // Control turns letters into the codes 1 to 26: C gives 3, whatever Shift and Caps
            // Lock say.
            ch = vk - 'A' + 1;
        } else {
            // Shift and Caps Lock cancel each other, so a letter is a capital when exactly one of
            // them is on.
            ch = (shift != caps) ? vk : vk - 'A' + 'a';
        }
    } else if (vk >= '0' && vk <= '9' && !shift) {
        ch = vk;
    } else if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) {
        ch = '0' + (vk - kVkNumpad0);
    } else if (vk == kVkSpace || vk == kVkReturn || vk == kVkBack || vk == kVkTab ||
               vk == kVkEscape) {
        ch = vk;
    }
    // Keys without a character here, such as a digit with Shift down, queue nothing.
    if (ch == 0) return false;
    QueuedMessage m;
    m.msg = *msg;
    m.msg.message = msg->message == kWmSysKeyDown ? kWmSysChar : kWmChar;
    m.msg.wParam = ch;
    m.status = kQsKey;
    // Goes to the front so that the character comes right after its key, ahead of keys already
    // queued.
    return PostToThread(GetCurrentThreadId(), std::move(m), PostMode::kFront);
}

LResult DispatchMessage(const Msg* msg) {
    if (!msg) return 0;
    // PeekLocked puts a timer's procedure into lParam. It is called directly, so such a timer
    // needs no window.
    if (msg->message == kWmTimer && msg->lParam != 0) {
        auto proc = reinterpret_cast<TimerProc>(msg->lParam);
        proc(msg->window, kWmTimer, msg->wParam, TickCount());
        return 0;
    }
    if (!msg->window) return 0;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        WindowData* w = FindWindow(msg->window);
        // A procedure runs on the thread that owns its window, so a message dispatched on another
        // thread is dropped.
        if (!w || w->threadId != GetCurrentThreadId()) return 0;
    }
    return CallProcHere(msg->window, msg->message, msg->wParam, msg->lParam);
}

bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    uint32_t thread;
    QueuedMessage m;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        if (window) {
            WindowData* w = FindWindow(window);
            if (!w) return false;
            thread = w->threadId;
        } else {
            // Without a window the message goes to the calling thread, whose queue is created if
            // need be.
            thread = CurrentQueueLocked()->threadId;
        }
        // Time and cursor are those of the posting, not of the moment when the message is taken.
        m.msg = Msg{window, message, wParam, lParam, TickCount(), CursorLocked()};
    }
    m.status = StatusOfInput(message);
    // The lock was released because PostToThread takes it. Should the window go in between, the
    // message may still be queued, but DispatchMessage then finds no window and drops it.
    return PostToThread(thread, std::move(m), PostMode::kBack);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam) {
    QueuedMessage m;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        m.msg = Msg{nullptr, message, wParam, lParam, TickCount(), CursorLocked()};
    }
    // Fails when the thread has no live queue, so a new thread must have used messaging before
    // others can post to it.
    return PostToThread(threadId, std::move(m), PostMode::kBack);
}

void PostQuitMessage(int exitCode) {
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        ThreadQueue* q = CurrentQueueLocked();
        // A second call before the quit is taken replaces the exit code and does not add another
        // quit.
        q->quit = true;
        q->quitCode = exitCode;
    }
    NotifyClockWaiters();
}

namespace {

// A send; false when `timeoutMs` passed first (the record is then withdrawn
// or its answer dropped).
bool Send(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
          uint32_t timeoutMs, bool serve, LResult* result) {
    *result = 0;
    const uint32_t self = GetCurrentThreadId();
    // Shared with the target, which may still be running the procedure when a timeout ends this
    // call and then writes its answer to the record.
    auto rec = std::make_shared<SendRecord>();
    uint32_t targetThread = 0;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        WindowData* w = FindWindow(window);
        // A missing window, or a thread without a queue, counts as a send answered with 0 and not
        // as a timeout.
        if (!w) return true;
        if (w->threadId != self) {
            ThreadQueue* target = FindQueue(w->threadId);
            if (!target) return true;
            targetThread = w->threadId;
            // Gives this thread a queue, so that others can send to it while it waits.
            CurrentQueueLocked();
            rec->msg = Msg{window, message, wParam, lParam, TickCount(), CursorLocked()};
            target->sends.push_back(rec);
        }
    }
    // The record was left unfilled, so the window belongs to this thread. The procedure runs as a
    // plain call, and the timeout has no effect on it.
    if (!rec->msg.window) {
        *result = CallProcHere(window, message, wParam, lParam);
        return true;
    }
    NotifyClockWaiters();
    const uint32_t start = TickCount();
    for (;;) {
        uint32_t left = kInfinite;
        if (timeoutMs != kInfinite) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 it gives 0x20. The rest is worked out each round, because serving messages uses
            // up time too: 30 spent of 100 leaves 70.
            const uint32_t spent = TickCount() - start;
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        WaitForClockWith(left, [&](ClockWaitHint*) {
            std::lock_guard<std::mutex> lock(TheCore().mutex);
            // Also wakes for messages sent to this thread. Two threads that send to each other
            // would otherwise both wait for good.
            return rec->done || (serve && !CurrentQueueLocked()->sends.empty());
        });
        {
            std::lock_guard<std::mutex> lock(TheCore().mutex);
            // Tested before the time, so an answer that is already there counts even when the
            // timeout has passed.
            if (rec->done) {
                *result = rec->result;
                return true;
            }
            if (timeoutMs != kInfinite && TickCount() - start >= timeoutMs) {
                // Not taken yet: withdrawn. Taken: its answer goes nowhere.
                if (ThreadQueue* q = FindQueue(targetThread)) {
                    auto& sends = q->sends;
                    sends.erase(std::remove(sends.begin(), sends.end(), rec), sends.end());
                }
                return false;
            }
        }
        // A procedure run here is not cut short by the timeout, which is tested again once it
        // returns.
        if (serve) ServeSends();
    }
}

}  // namespace

LResult SendMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    LResult r;
    // With no time limit the send can't report a timeout, so its return value needs no test.
    Send(window, message, wParam, lParam, kInfinite, true, &r);
    return r;
}

LResult SendMessageTimeout(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                           uint32_t flags, uint32_t timeoutMs, uintptr_t* result) {
    // Tested here because Send treats a missing window as answered with 0, which would look like
    // success.
    if (!IsWindow(window)) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    LResult r;
    // With kSmtoBlock the thread does not serve messages sent to it while it waits.
    if (!Send(window, message, wParam, lParam, timeoutMs, !(flags & kSmtoBlock), &r)) {
        SetLastError(kErrorTimeout);
        return 0;
    }
    // The procedure's answer goes out separately, since it may be 0, which as a return value means
    // failure.
    if (result) *result = static_cast<uintptr_t>(r);
    return 1;
}

uint32_t RegisterWindowMessage(const char* name) {
    if (!name || !*name) return 0;
    // Folds ASCII letters alone, so names that differ in their case share a number; other bytes
    // are compared as they are.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    std::string key;
    for (const char* p = name; *p; ++p) key += static_cast<char>(lower(*p));
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    auto& names = TheCore().registeredNames;
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == key) return kRegisteredMessageFirst + static_cast<uint32_t>(i);
    }
    // The range includes both ends. With numbers 10 to 12 it holds three names, and a fourth is
    // refused because 3 is greater than 2.
    if (names.size() > kRegisteredMessageLast - kRegisteredMessageFirst) return 0;
    names.push_back(key);
    return kRegisteredMessageFirst + static_cast<uint32_t>(names.size() - 1);
}

uint32_t MsgWaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                   uint32_t timeoutMs, uint32_t wakeMask) {
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // The queue must exist before the wait starts, so that other threads can post to this one.
        CurrentQueueLocked();
    }
    struct Context {
        uint32_t mask;
    } context{wakeMask};
    // The test captures nothing and reads its mask through the context pointer; the context lives
    // on this stack until the wait returns.
    auto test = [](void* c, ClockWaitHint* hint) {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        return (StatusLocked(CurrentQueueLocked(), hint) & static_cast<Context*>(c)->mask) != 0;
    };
    return detail::WaitForObjects(count, handles, waitAll, timeoutMs, test, &context);
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs, TimerProc proc) {
    if (intervalMs < kUserTimerMinimum) intervalMs = kUserTimerMinimum;
    uintptr_t answer;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        ThreadQueue* q;
        if (window) {
            WindowData* w = FindWindow(window);
            if (!w || w->destroying) return 0;
            q = FindQueue(w->threadId);
            if (!q) return 0;
            // An answer of 0 means failure, so a timer with id 0 answers 1. It is still stored
            // under 0, and KillTimer finds it by that id.
            answer = id ? id : 1;
        } else {
            q = CurrentQueueLocked();
            bool known = false;
            // Without a window, the given id counts only when it names a running timer of this
            // thread, which is then set anew. Otherwise a number is chosen.
            for (auto& t : q->timers) known |= (!t.window && t.id == id && id != 0);
            if (!known) {
                do {
                    // Passes over numbers that other windowless timers of the thread still use.
                    id = q->nextThreadTimerId++;
                } while (std::any_of(q->timers.begin(), q->timers.end(),
                                     [&](const TimerData& t) { return !t.window && t.id == id; }));
            }
            answer = id;
        }
        const uint32_t due = TickCount() + intervalMs;
        auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const TimerData& t) {
            return t.window == window && t.id == id;
        });
        if (it != q->timers.end()) {
            // The same window and id restart the existing timer with the new interval and
            // procedure, so there are no duplicates.
            it->interval = intervalMs;
            it->due = due;
            it->proc = proc;
        } else {
            q->timers.push_back(TimerData{window, id, intervalMs, due, proc});
        }
    }
    // A thread already waiting must test again, or it would not know of the new due time.
    NotifyClockWaiters();
    return answer;
}

bool KillTimer(WindowHandle window, uintptr_t id) {
    std::lock_guard<std::mutex> lock(TheCore().mutex);
    ThreadQueue* q;
    if (window) {
        WindowData* w = FindWindow(window);
        if (!w) return false;
        q = FindQueue(w->threadId);
    } else {
        q = CurrentQueueLocked();
    }
    if (!q) return false;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const TimerData& t) { return t.window == window && t.id == id; });
    if (it == q->timers.end()) return false;
    // Timer messages are made at the moment of the peek, so none from this timer is left behind in
    // the queue.
    q->timers.erase(it);
    return true;
}

}  // namespace plat
