// Modal calls: a dialog, a property sheet, a menu or a chooser waits for its
// answer while the calling thread's messages keep being handled, so the
// thread's windows keep ticking and painting. The owner's top-level window
// is disabled meanwhile (and enabled again after, unless it was disabled
// before).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Time.h"
#include "platform/WindowTypes.h"

namespace plat {

// What a service answers a modal call with. The meaning of the fields is
// the call's own (a command, a chosen path, a user's action on a sheet).
struct ModalReply {
    int64_t value = 0;
    int32_t page = 0;
    int32_t control = 0;
    std::string text;
};

// The slot a service fills, from any thread, when the user has answered.
// A delay makes the answer count only after that much of the current clock
// (the headless services' scripted answers use it).
class ModalAnswer {
public:
    ModalAnswer();
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    void Give(ModalReply reply, uint32_t delayMs = 0);
    bool Ready(ClockWaitHint* hint);
    ModalReply Take();  // and empties the slot for the next answer

    // A way to the slot that a service may keep after the call that waits
    // has gone (a quit message ended its loop): once the slot is gone, what
    // is given through the link goes nowhere and Give answers false.
    class Link {
    public:
        Link() = default;
        bool Give(ModalReply reply, uint32_t delayMs = 0) const;
        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class ModalAnswer;
        struct State {
            std::mutex mutex;
            ModalAnswer* slot = nullptr;
        };
        std::shared_ptr<State> state_;
    };
    // Made on the thread that owns the slot, while it lives.
    Link Linked() const;

private:
    std::shared_ptr<Link::State> link_;
    std::mutex mutex_;
    bool given_ = false;
    uint32_t readyAt_ = 0;
    ModalReply reply_;
};

// Handles the calling thread's messages until the answer is ready. A quit
// message ends the loop and is posted again for the thread's own loop; the
// answer is then false.
bool RunModalUntil(WindowHandle owner, ModalAnswer& answer);

}  // namespace plat
