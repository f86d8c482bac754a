/*
 * Runs a nested message loop until an answer slot is filled and due, or a quit message arrives.
 * Give stores a reply with its due tick and wakes waiters; the loop tests Ready between messages
 * and leaves the reply for Take. Links share a state block that can outlive the slot.
 */
#include "platform/Modal.h"

#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/WindowInternal.h"

namespace plat {

ModalAnswer::ModalAnswer() : link_(std::make_shared<Link::State>()) {
    link_->slot = this;
}

ModalAnswer::~ModalAnswer() {
    // Link::Give holds this mutex while it uses the slot, so destruction waits for a running call
    // and later calls find null.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->slot = nullptr;
}

ModalAnswer::Link ModalAnswer::Linked() const {
    Link link;
    link.state_ = link_;
    return link;
}

bool ModalAnswer::Link::Give(ModalReply reply, uint32_t delayMs) const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->slot) return false;
    state_->slot->Give(std::move(reply), delayMs);
    return true;
}

void ModalAnswer::Give(ModalReply reply, uint32_t delayMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(reply);
        // At tick 1000 a delay of 500 gives 1500. Another Give before Take replaces both reply and
        // due tick.
        readyAt_ = TickCount() + delayMs;
        given_ = true;
    }
    NotifyClockWaiters();
}

bool ModalAnswer::Ready(ClockWaitHint* hint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!given_) return false;
    if (TicksUntil(readyAt_, TickCount()) <= 0) return true;
    // No second notification comes when the delay runs out, so the waiter needs this tick.
    if (hint) hint->PollAt(readyAt_);
    return false;
}

ModalReply ModalAnswer::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    given_ = false;
    return std::move(reply_);
}

bool RunModalUntil(WindowHandle owner, ModalAnswer& answer) {
    WindowHandle root = nullptr;
    if (owner) {
        std::lock_guard<std::mutex> lock(detail::TheCore().mutex);
        root = detail::RootLocked(owner);
    }
    const bool disable = root && IsWindowEnabled(root);
    if (disable) EnableWindow(root, false);
    bool answered = true;
    while (!answer.Ready(nullptr)) {
        Msg m;
        if (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
            if (m.message == kWmQuit) {
                PostQuitMessage(static_cast<int>(m.wParam));
                answered = false;
                break;
            }
            TranslateMessage(&m);
            DispatchMessage(&m);
            continue;
        }
        detail::WaitForMessageOr([&](ClockWaitHint* hint) { return answer.Ready(hint); });
    }
    // A handler run by the loop may have destroyed the window.
    if (disable && IsWindow(root)) EnableWindow(root, true);
    return answered;
}

}  // namespace plat
