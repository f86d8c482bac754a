/*
 * Turns window messages and polled joystick state into input records, replaces each through a
 * sorted mapping table and hands on the result. FilterMessage is the entry for window messages and
 * DispatchInput the centre: from there a record may reach the event queue, the held bits and press
 * counts of a slot, a posted key message or the sprite hook's command queue. Messages start with
 * Attach, which sets the window, and BeginFilter, which has to run on the window's thread and
 * posts a message to itself when called from another. Mapping lookups, queue changes and slot
 * access in dispatching share m_lock.
 */
#include "base/input/EInputFilter.h"

#include <cmath>

#include "base/AxoHeap.h"
#include "base/EWindow.h"
#include "base/EWindowSpriteHook.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

// A chain of mappings is followed at most this many steps past the first.
constexpr int kMaxFurtherMappings = 16;
// How far a joystick axis must lean for a direction to count as held.
constexpr float kStickDirectionLimit = 0.125f;
// The joysticks are polled this often, with a message at every poll.
constexpr uint32_t kJoystickPollMs = 15;
// The timer of the stick-mouse mode.
constexpr uintptr_t kStickMouseTimer = 1;
// Cursor distance for each held direction, per slot and per timer message.
constexpr int32_t kStickMouseStep = 2;

// Maps a raw reading to -1..1 with 0 in the middle: 75 in a range of 0 to 100 gives 2 * 75 / 100 -
// 1 = 0.5. The subtraction is done in 64 bits so that a reading below the minimum goes negative
// and does not wrap. An empty range, as from zeroed caps, counts as centred.
float AxisPosition(uint32_t position, uint32_t minimum, uint32_t maximum) {
    if (maximum <= minimum) return 0.0f;
    return 2.0f * float(int64_t(position) - int64_t(minimum)) / float(maximum - minimum) - 1.0f;
}

}  // namespace

// Each word holds one code's state: the kHeld bit while it is down, and in the other bits the
// number of presses since the last flush.
EInputFilter::InputSlot::InputSlot() {
    for (auto& w : words) w.store(0, std::memory_order_relaxed);
}

// Being noexcept, this may return null, and the new expression then yields null without running
// the constructor. The null test in SetInputCount depends on that.
void* EInputFilter::InputSlot::operator new(size_t size) noexcept {
    return axoHeapAllocate(0, size, 0);
}

void EInputFilter::InputSlot::operator delete(void* p) noexcept {
    axoHeapFree(0, p, 0);
}

// Capacity 0 keeps the event queue switched off until FlushInputQueue sets another. The queue
// event is reset by hand, wherever the queue is found or made empty.
EInputFilter::EInputFilter()
    : m_window(nullptr),
      m_spriteInterface(nullptr),
      m_flags(kInputFilterNormal),
      m_beginMessage(plat::RegisterWindowMessage("EInputFilter_BeginFilter")),
      m_queueCapacity(0),
      m_queueEvent(plat::CreateEvent(true, false)),
      m_joystickMask(0),
      m_joystickThreshold(0.0f),
      m_joystickEdge{},
      m_joystickCaps{},
      // The description's defaults, so that joy_mouse set through SetFlags
      // alone still steps by a positive threshold.
      m_mouseBaseX(320),
      m_mouseBaseY(160),
      m_mouseThreshold(kDefaultMouseThreshold),
      m_modifierState(0) {
    for (auto& joystick : m_joystickPosition) {
        for (auto& axis : joystick) axis.store(0.0f);
    }
}

// Closing comes first, so the window and the sprite hook are told to let go while the event, lock
// and tables still exist.
EInputFilter::~EInputFilter() {
    CloseFilter();
    if (m_queueEvent) plat::CloseHandle(m_queueEvent);
    m_eventQueue.DeleteAll();
    m_inputSlots.DeleteAll();
    m_commandTable.DeleteAll();
}

// ---- command table and settings ----

const EInputKey* EInputFilter::FindOutputLocked(const EInputKey& input, int32_t* index) const {
    // Binary search; the caller holds m_lock. On a miss, index receives the place where the input
    // has to be inserted to keep the table sorted: with three entries and an input between the
    // first two, the range shrinks from 0..3 to 0..1 to 1..1, giving 1.
    int32_t low = 0, high = int32_t(m_commandTable.GetLength());
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const int32_t c = CompareInputKey(m_commandTable.GetAt(uint32_t(middle))->input, input);
        if (c == 0) {
            if (index) *index = middle;
            return m_commandTable.GetAt(uint32_t(middle))->output;
        }
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (index) *index = low;
    return nullptr;
}

// An input has at most one entry: adding it again swaps the output and leaves the order alone. A
// new entry goes in at the index the failed search reported, which keeps the binary search valid.
AxoError EInputFilter::AddFilter(const EInputKey& input, const EInputKey& output) {
    EInputKey* copy = new EInputKey(output);
    if (!copy) return kAxoErrorGeneral;
    plat::CriticalSectionGuard guard(m_lock);
    int32_t index;
    if (FindOutputLocked(input, &index)) {
        EInputKeyAssign* entry = m_commandTable.GetAt(uint32_t(index));
        delete entry->output;
        entry->output = copy;
        return kAxoSuccess;
    }
    EInputKeyAssign* entry = new EInputKeyAssign;
    if (!entry) {
        delete copy;
        return kAxoErrorGeneral;
    }
    entry->input = input;
    entry->output = copy;
    // A failed insertion shows only in the unchanged length.
    const uint32_t before = m_commandTable.GetLength();
    m_commandTable.InsertAt(uint32_t(index), entry);
    if (m_commandTable.GetLength() == before) {
        delete entry;
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

// Removing an input that has no mapping also succeeds.
AxoError EInputFilter::RemoveFilter(const EInputKey& input) {
    plat::CriticalSectionGuard guard(m_lock);
    int32_t index;
    if (FindOutputLocked(input, &index)) {
        EInputKeyAssign* entry = m_commandTable.GetAt(uint32_t(index));
        m_commandTable.RemoveAt(uint32_t(index));
        delete entry;
    }
    return kAxoSuccess;
}

// Gives the first mapping only, without following a chain. The record still belongs to the table,
// so the pointer is good only until that input is mapped anew or removed.
const EInputKey* EInputFilter::GetFilter(const EInputKey& input) {
    plat::CriticalSectionGuard guard(m_lock);
    return FindOutputLocked(input, nullptr);
}

void EInputFilter::DeleteInputFilter() {
    CloseFilter();
    m_commandTable.DeleteAll();
}

// Also switches joy-mouse mode on. The threshold must be at least 1, because StepMouse subtracts
// it in loops that would not end with 0.
void EInputFilter::SetMouseBase(int32_t x, int32_t y, int32_t threshold) {
    m_mouseBaseX = x;
    m_mouseBaseY = y;
    m_mouseThreshold = threshold >= 1 ? threshold : kDefaultMouseThreshold;
    m_flags |= kInputFilterJoyMouse;
}

void EInputFilter::GetMouseBase(int32_t* x, int32_t* y, int32_t* threshold) const {
    if (x) *x = m_mouseBaseX;
    if (y) *y = m_mouseBaseY;
    if (threshold) *threshold = m_mouseThreshold;
}

// The value is a fraction of half the axis range, since the range covers both sides of the centre:
// 0.5 on a range of 65535 sends 16383. It is stored even when no joystick is captured, and
// BeginFilter calls this again after capturing one.
void EInputFilter::SetJoystickThreshold(float threshold) {
    if (!(threshold >= 0.0f)) threshold = 0.0f;  // also NaN
    if (threshold > 1.0f) threshold = 1.0f;
    m_joystickThreshold = threshold;
    const uint32_t mask = m_joystickMask.load();
    for (uint32_t j = 0; j < 2; j++) {
        if (!(mask & (1u << j))) continue;
        const plat::JoyCaps& caps = m_joystickCaps[j];
        const float range = caps.xMax > caps.xMin ? float(caps.xMax - caps.xMin) : 0.0f;
        plat::JoySetThreshold(j, uint32_t(range * threshold * 0.5f));
    }
}

// Replaces all slots, so held bits and press counts are lost. A count of zero or less leaves no
// slots, and a failure part way leaves those already made.
AxoError EInputFilter::SetInputCount(int32_t n) {
    if (n > kMaxInputSlots) n = kMaxInputSlots;
    plat::CriticalSectionGuard guard(m_lock);
    m_inputSlots.DeleteAll();
    for (int32_t i = 0; i < n; i++) {
        InputSlot* slot = new InputSlot;
        if (!slot) return kAxoErrorGeneral;
        m_inputSlots.InsertAt(m_inputSlots.GetLength(), slot);
        // Reading the slot back tells whether the insertion worked; if not, it is still ours to
        // delete.
        if (m_inputSlots.GetAt(uint32_t(i)) != slot) {
            delete slot;
            return kAxoErrorGeneral;
        }
    }
    return kAxoSuccess;
}

// Call with m_lock held and keep it while using the result, because SetInputCount deletes the
// slots. Negative numbers are turned away before the cast would make them huge indexes.
EInputFilter::InputSlot* EInputFilter::SlotAt(int32_t slot) const {
    if (slot < 0) return nullptr;
    return m_inputSlots.GetAt(uint32_t(slot));
}

// ---- opening and closing ----

AxoError EInputFilter::OpenFilter(EWindow* window) {
    // m_window is not set here but in Attach. A null window, or the one already attached, changes
    // nothing and still counts as success.
    if (window && window != m_window) window->SetFilter(this);
    return kAxoSuccess;
}

AxoError EInputFilter::OpenFilter(EWindowSpriteHook* spriteInterface) {
    if (!spriteInterface) return kAxoSuccess;
    EWindow* window = spriteInterface->GetWindow();
    if (window && window != m_window) {
        m_spriteInterface = spriteInterface;
        spriteInterface->SetInputFilter(this);
        window->SetFilter(this);
    }
    return kAxoSuccess;
}

// Both pointers are null afterwards, so a second call, such as the destructor's after
// DeleteInputFilter, has nothing left to do.
AxoError EInputFilter::CloseFilter() {
    if (m_spriteInterface) {
        m_spriteInterface->SetInputFilter(nullptr);
        if (m_window) m_window->SetFilter(nullptr);
    } else if (m_window) {
        m_window->SetFilter(nullptr);
    }
    m_window = nullptr;
    m_spriteInterface = nullptr;
    return kAxoSuccess;
}

// A window without a live handle is only remembered; the create message passing through
// FilterMessage then begins the filtering.
void EInputFilter::Attach(EWindow* window) {
    m_window = window;
    if (window && plat::IsWindow(window->GetHandle())) BeginFilter();
}

// With the mask cleared, GetStickPosition answers from the slots, and the next BeginFilter
// captures the joysticks afresh.
AxoError EInputFilter::Detach(EWindow*) {
    // The joystick capture ends with the window, not here.
    m_joystickMask.store(0);
    m_window = nullptr;
    m_spriteInterface = nullptr;
    return kAxoSuccess;
}

AxoError EInputFilter::BeginFilter() {
    if (!m_window) return kAxoErrorGeneral;
    const plat::WindowHandle handle = m_window->GetHandle();
    if (!plat::IsWindow(handle)) return kAxoErrorGeneral;
    // Key state is kept per thread, so the start has to happen on the window's own. Success here
    // means only that the message was posted; FilterMessage calls this method again when it
    // arrives.
    if (plat::GetWindowThreadProcessId(handle, nullptr) != plat::GetCurrentThreadId()) {
        plat::PostMessage(handle, m_beginMessage, 0, 0);
        return kAxoSuccess;
    }
    {
        plat::CriticalSectionGuard guard(m_lock);
        m_eventQueue.DeleteAll();
        plat::ResetEvent(m_queueEvent);
    }
    // A mask other than 0 means the joysticks are already captured, so a repeated begin leaves
    // them and their edge state alone.
    if (m_joystickMask.load() == 0 && plat::JoyGetNumDevs() > 0) {
        for (uint32_t j = 0; j < 2; j++) {
            if (plat::JoyGetDevCaps(j, &m_joystickCaps[j]) != plat::kJoyErrNoError) {
                // Zeroed caps have empty ranges, so each axis of such a device reads as centred.
                m_joystickCaps[j] = plat::JoyCaps{};
            }
        }
        uint32_t mask = 0;
        for (uint32_t j = 0; j < 2; j++) {
            if (plat::JoySetCapture(handle, j, kJoystickPollMs, false) == plat::kJoyErrNoError) {
                mask |= 1u << j;
            }
        }
        // Bit j stands for joystick j, so a mask of 2 means only the second was captured. It must
        // be stored before SetJoystickThreshold, which skips joysticks missing from it.
        m_joystickMask.store(mask);
        if (mask) {
            for (int j = 0; j < 2; j++) {
                for (auto& axis : m_joystickPosition[j]) axis.store(0.0f);
                for (auto& edge : m_joystickEdge[j]) edge = 0;
            }
            SetJoystickThreshold(m_joystickThreshold);
        }
    }
    if (m_flags & kInputFilterJoyMouse) MoveCursorToBase(0, 0);
    m_modifierState.store(GetModifierState());
    return kAxoSuccess;
}

// ---- filtering ----

uint32_t EInputFilter::GetModifierState() {
    // The high bit of GetKeyState tells that a key is down, the low bit that it is toggled on.
    // Caps Lock therefore counts while its lock is on, not while it is pressed.
    uint32_t state = 0;
    if (plat::GetKeyState(plat::kVkShift) & 0x8000) state |= kInputModifierShift;
    if (plat::GetKeyState(plat::kVkControl) & 0x8000) state |= kInputModifierControl;
    if (plat::GetKeyState(plat::kVkMenu) & 0x8000) state |= kInputModifierAlt;
    if (plat::GetKeyState(plat::kVkCapital) & 0x0001) state |= kInputModifierCapsLock;
    return state;
}

// Used when key and button releases may go to another window. Press counts survive, and
// m_joystickEdge is not touched: a joystick button kept down counts as held again only after it is
// let go and pressed anew.
void EInputFilter::ReleaseAll() {
    {
        plat::CriticalSectionGuard guard(m_lock);
        for (uint32_t i = 0; i < m_inputSlots.GetLength(); i++) {
            for (auto& w : m_inputSlots.GetAt(i)->words) w.fetch_and(~kHeld);
        }
    }
    m_modifierState.store(0);
}

// The base is in client coordinates, so it is converted before the cursor is placed.
void EInputFilter::MoveCursorToBase(int32_t dx, int32_t dy) {
    if (!m_window) return;
    plat::Point p{m_mouseBaseX + dx, m_mouseBaseY + dy};
    m_window->ClientToScreen(&p);
    plat::SetCursorPos(p.x, p.y);
}

// Turns the pointer's distance from the base into joystick steps. With base x 320, threshold 10
// and the pointer at 345, dx is 25: two steps right, then the cursor goes to 325. The remaining 5
// counts towards the next step, and being under the threshold it causes none by itself. Without a
// step the cursor stays put, so slow movement adds up.
void EInputFilter::StepMouse(plat::LParam lParam) {
    int32_t dx = plat::XFromLParam(lParam) - m_mouseBaseX;
    int32_t dy = plat::YFromLParam(lParam) - m_mouseBaseY;
    const int32_t t = m_mouseThreshold >= 1 ? m_mouseThreshold : kDefaultMouseThreshold;
    bool stepped = false;
    auto step = [&](int32_t code) {
        const EInputKey key(kInputDeviceJoystick, 0, code);
        // Press and release together count one press and leave no direction held.
        DispatchInput(key, true);
        DispatchInput(key, false);
        stepped = true;
    };
    while (dx >= t) {
        step(kJoystickRight);
        dx -= t;
    }
    while (dx <= -t) {
        step(kJoystickLeft);
        dx += t;
    }
    while (dy >= t) {
        step(kJoystickDown);
        dy -= t;
    }
    while (dy <= -t) {
        step(kJoystickUp);
        dy += t;
    }
    if (stepped) MoveCursorToBase(dx, dy);
}

// Adds up all slots: opposite directions cancel out, and two slots both holding right move the
// cursor by 4.
void EInputFilter::MoveCursorByStick() {
    plat::Point p;
    if (!plat::GetCursorPos(&p)) return;
    bool moved = false;
    {
        plat::CriticalSectionGuard guard(m_lock);
        for (uint32_t i = 0; i < m_inputSlots.GetLength(); i++) {
            const InputSlot* slot = m_inputSlots.GetAt(i);
            auto held = [&](int32_t code) { return (slot->words[code].load() & kHeld) != 0; };
            if (held(kJoystickUp)) p.y -= kStickMouseStep, moved = true;
            if (held(kJoystickDown)) p.y += kStickMouseStep, moved = true;
            if (held(kJoystickLeft)) p.x -= kStickMouseStep, moved = true;
            if (held(kJoystickRight)) p.x += kStickMouseStep, moved = true;
        }
    }
    if (moved) plat::SetCursorPos(p.x, p.y);
}

// Returns true when the message is used up and should go no further. Transparent mode still
// dispatches everything but returns false.
bool EInputFilter::FilterMessage(const plat::Msg* message) {
    if (!m_window || !message) return false;
    const uint32_t flags = m_flags;
    const bool transparent = (flags & kInputFilterTransparent) != 0;
    const bool joyMouse = (flags & kInputFilterJoyMouse) != 0;
    auto consumed = [&](bool mapped) { return mapped && !transparent; };
    auto mouse = [&](int32_t code, bool pressed) {
        return consumed(DispatchInput(EInputKey(kInputDeviceMouse, 0, code), pressed));
    };
    const uint32_t m = message->message;
    // The registered message number is known only at run time, so it cannot be a case label.
    if (m == m_beginMessage) {
        BeginFilter();
        return false;
    }
    switch (m) {
        case plat::kWmCreate:
            BeginFilter();
            return false;
        case plat::kWmActivate:
            if (plat::LowWord(message->wParam) == plat::kWaInactive) {
                ReleaseAll();
            } else {
                if (joyMouse) MoveCursorToBase(0, 0);
                m_modifierState.store(GetModifierState());
            }
            return false;
        case plat::kWmKillFocus:
            ReleaseAll();
            return false;
        case plat::kWmCaptureChanged:
            // lParam names the window gaining the capture. If it is another one, button releases
            // may no longer arrive here.
            if (reinterpret_cast<plat::WindowHandle>(message->lParam) != m_window->GetHandle()) {
                ReleaseAll();
            }
            return false;
        case plat::kWmKeyDown:
        case plat::kWmKeyUp:
        case plat::kWmSysKeyDown:
        case plat::kWmSysKeyUp: {
            int32_t code = int32_t(message->wParam);
            // Modifier bits are merged into the code, so a table entry for a key with Shift must
            // carry the same bit. The modifier keys themselves refresh the state and keep their
            // plain code.
            if (flags & kInputFilterContextKey) {
                switch (code) {
                    case plat::kVkShift:
                    case plat::kVkControl:
                    case plat::kVkMenu:
                    case plat::kVkCapital:
                        m_modifierState.store(GetModifierState());
                        break;
                    default:
                        code |= int32_t(m_modifierState.load());
                }
            }
            const bool pressed = m == plat::kWmKeyDown || m == plat::kWmSysKeyDown;
            return consumed(DispatchInput(EInputKey(kInputDeviceKeyboard, 0, code), pressed));
        }
        case plat::kWmLButtonDown:
        case plat::kWmLButtonUp:
            return mouse(kMouseLeft, m == plat::kWmLButtonDown);
        case plat::kWmRButtonDown:
        case plat::kWmRButtonUp:
            return mouse(kMouseRight, m == plat::kWmRButtonDown);
        case plat::kWmMButtonDown:
        case plat::kWmMButtonUp:
            return mouse(kMouseMiddle, m == plat::kWmMButtonDown);
        case plat::kWmXButtonDown:
        case plat::kWmXButtonUp:
            return mouse(kMouseExtra, m == plat::kWmXButtonDown);
        case plat::kWmMouseWheel: {
            const int32_t code =
                plat::WheelDeltaFromWParam(message->wParam) >= 0 ? kMouseWheelDown : kMouseWheelUp;
            // The wheel has no release message, so both halves are sent at once. Each message
            // makes one press, however large its delta.
            const EInputKey key(kInputDeviceMouse, 0, code);
            DispatchInput(key, true);
            DispatchInput(key, false);
            return !transparent;
        }
        case plat::kWmMouseMove:
            if (!joyMouse) return false;
            StepMouse(message->lParam);
            return !transparent;
        case plat::kWmMouseLeave: {
            // While the window holds the capture it still receives the button releases, so nothing
            // needs to be let go.
            if (plat::GetCapture() == m_window->GetHandle()) return false;
            // Both results are taken before they are combined; a direct || would skip the right
            // button's release once the left was mapped.
            const bool left = DispatchInput(EInputKey(kInputDeviceMouse, 0, kMouseLeft), false);
            const bool right = DispatchInput(EInputKey(kInputDeviceMouse, 0, kMouseRight), false);
            return consumed(left || right);
        }
        case plat::kWmTimer:
            // Joy-mouse mode wins, since it would turn the cursor movement made here back into
            // joystick steps.
            if (message->wParam == kStickMouseTimer && (flags & kInputFilterStickMouse) &&
                !joyMouse) {
                MoveCursorByStick();
            }
            return false;
        case plat::kMmJoy1Move:
        case plat::kMmJoy1ButtonDown:
        case plat::kMmJoy1ButtonUp:
            // The message serves only as a signal; axes and buttons are read afresh from the
            // device.
            PollJoystick(0);
            return !transparent;
        case plat::kMmJoy2Move:
        case plat::kMmJoy2ButtonDown:
        case plat::kMmJoy2ButtonUp:
            PollJoystick(1);
            return !transparent;
        default:
            return false;
    }
}

// Returns whether the record had a mapping. Unmapped records pass through unchanged and still
// reach the queue and the slots.
bool EInputFilter::DispatchInput(const EInputKey& record, bool pressed) {
    EInputKey result;
    bool mapped = false;
    bool cut = false;
    {
        plat::CriticalSectionGuard guard(m_lock);
        const EInputKey* output = FindOutputLocked(record, nullptr);
        if (output) {
            mapped = true;
            // The limit ends circular mappings. With A to B and B to A, input A starts at B, and
            // 16 more steps end at B again, which still has a mapping, so cut becomes true.
            for (int i = 0; i < kMaxFurtherMappings; i++) {
                const EInputKey* next = FindOutputLocked(*output, nullptr);
                if (!next) break;
                output = next;
            }
            cut = FindOutputLocked(*output, nullptr) != nullptr;
            result = *output;
        } else {
            result = record;
        }
    }
    // Only presses are queued, and after the block above has released the lock.
    if (pressed) QueueInputEvent(result);
    if (result.deviceType == kInputDeviceJoystick && result.keyCode >= 0 &&
        result.keyCode < kJoystickCodeCount) {
        plat::CriticalSectionGuard guard(m_lock);
        if (InputSlot* slot = SlotAt(result.deviceNumber)) {
            std::atomic<uint32_t>& word = slot->words[result.keyCode];
            if (pressed) {
                uint32_t old = word.load();
                // One exchange raises the count and sets the flag: a count of 3, not held, becomes
                // 4 and held. A carry into the flag bit is masked off, and a failed exchange
                // reloads old for the next try.
                while (!word.compare_exchange_weak(old, (((old & ~kHeld) + 1) & ~kHeld) | kHeld)) {
                }
            } else {
                word.fetch_and(~kHeld);
            }
        }
    }
    // The posted key message can come back through FilterMessage. The end of a complete chain has
    // no mapping and is not posted again, but a cut chain's result has one and would be posted
    // endlessly.
    if (mapped && result.deviceType == kInputDeviceKeyboard && (m_flags & kInputFilterStickKey) &&
        !cut && m_window) {
        m_window->PostMessage(pressed ? plat::kWmKeyDown : plat::kWmKeyUp,
                              plat::WParam(uint32_t(result.keyCode)), 0);
    }
    if (result.deviceType == kInputDeviceCommand && pressed && m_spriteInterface) {
        m_spriteInterface->QueueCommand(result.command.GetText(), 0, 0);
    }
    return mapped;
}

void EInputFilter::PollJoystick(int j) {
    plat::JoyInfoEx info{};
    info.flags = plat::kJoyReturnAll;
    if (plat::JoyGetPosEx(uint32_t(j), &info) != plat::kJoyErrNoError) return;
    const plat::JoyCaps& caps = m_joystickCaps[j];
    const float x = AxisPosition(info.xPos, caps.xMin, caps.xMax);
    const float y = AxisPosition(info.yPos, caps.yMin, caps.yMax);
    const float z =
        (caps.caps & plat::kJoyCapsHasZ) ? AxisPosition(info.zPos, caps.zMin, caps.zMax) : 0.0f;
    m_joystickPosition[j][0].store(x);
    m_joystickPosition[j][1].store(y);
    m_joystickPosition[j][2].store(z);
    // Dispatches changes only. Joystick messages come with every poll, so without the remembered
    // state a held button would add a press each time.
    auto edge = [&](int32_t code, bool down) {
        uint32_t& state = m_joystickEdge[j][code];
        if (down == (state != 0)) return;
        state = down ? kHeld : 0;
        DispatchInput(EInputKey(kInputDeviceJoystick, j, code), down);
    };
    // The comparisons are strict, so a lean of exactly 0.125 holds nothing. A reading of 40000 in
    // 0 to 65535 gives about 0.22 and holds right.
    edge(kJoystickLeft, x < -kStickDirectionLimit);
    edge(kJoystickRight, x > kStickDirectionLimit);
    edge(kJoystickUp, y < -kStickDirectionLimit);
    edge(kJoystickDown, y > kStickDirectionLimit);
    for (int32_t b = 0; b < 32; b++) edge(kJoystickButton0 + b, (info.buttons >> b) & 1);
}

// ---- events and buttons ----

void EInputFilter::QueueInputEvent(const EInputKey& record) {
    if (m_queueCapacity == 0) return;
    EInputKey* copy = new EInputKey(record);
    if (!copy) return;
    plat::CriticalSectionGuard guard(m_lock);
    // Makes room by dropping the oldest: a full queue of three loses its first record and ends
    // with three again.
    while (m_eventQueue.GetLength() >= m_queueCapacity && m_eventQueue.GetLength() > 0) {
        EInputKey* oldest = m_eventQueue.GetAt(0);
        m_eventQueue.RemoveAt(0);
        delete oldest;
    }
    const uint32_t before = m_eventQueue.GetLength();
    m_eventQueue.InsertAt(before, copy);
    if (m_eventQueue.GetLength() == before) {
        delete copy;
        return;
    }
    // Set while the lock is held, so the event agrees with the queue's contents.
    plat::SetEvent(m_queueEvent);
}

// Also the way to switch the queue on or, with 0, off; events still waiting are lost either way.
AxoError EInputFilter::FlushInputQueue(uint32_t capacity) {
    plat::CriticalSectionGuard guard(m_lock);
    m_queueCapacity = capacity;
    m_eventQueue.DeleteAll();
    plat::ResetEvent(m_queueEvent);
    return kAxoSuccess;
}

AxoError EInputFilter::GetInputEvent(EInputKey& out, uint32_t timeoutMs, bool anyMessage) {
    // The wait happens without the lock, so that records can be queued meanwhile. With anyMessage,
    // an arriving window message ends it too and is reported as a timeout, leaving the caller to
    // handle its messages.
    const uint32_t wait =
        anyMessage ? plat::MsgWaitForMultipleObjects(1, &m_queueEvent, false, timeoutMs, 0xFF)
                   : plat::WaitForSingleObject(m_queueEvent, timeoutMs);
    if (wait != plat::kWaitObject0) return kAxoErrorTimeout;
    EInputKey* record;
    {
        plat::CriticalSectionGuard guard(m_lock);
        record = m_eventQueue.GetAt(0);
        if (record) m_eventQueue.RemoveAt(0);
        // The event stays set while records remain, so the next call returns at once.
        if (m_eventQueue.GetLength() == 0) plat::ResetEvent(m_queueEvent);
    }
    // Another reader may have taken the record between the wait and the lock.
    if (!record) return kAxoErrorTimeout;
    out.deviceType = record->deviceType;
    out.deviceNumber = record->deviceNumber;
    out.keyCode = record->keyCode;
    out.command = record->command;
    delete record;
    return kAxoSuccess;
}

// A captured joystick gives its polled axes. Otherwise n is a slot number and held directions give
// -1, 0 or 1, with up and down together making -1 + 1 = 0. A slot that does not exist leaves zeros
// and still succeeds.
AxoError EInputFilter::GetStickPosition(float out[3], int32_t n) {
    out[0] = out[1] = out[2] = 0.0f;
    if ((n == 0 || n == 1) && (m_joystickMask.load() & (1u << n))) {
        for (int i = 0; i < 3; i++) out[i] = m_joystickPosition[n][i].load();
        return kAxoSuccess;
    }
    plat::CriticalSectionGuard guard(m_lock);
    if (const InputSlot* slot = SlotAt(n)) {
        auto held = [&](int32_t code) { return (slot->words[code].load() & kHeld) != 0; };
        if (held(kJoystickUp)) out[1] = -1.0f;
        if (held(kJoystickDown)) out[1] += 1.0f;
        if (held(kJoystickLeft)) out[0] = -1.0f;
        if (held(kJoystickRight)) out[0] += 1.0f;
    }
    return kAxoSuccess;
}

bool EInputFilter::IsJoyButtonPushing(int32_t button, int32_t slot) {
    if (button < 0 || button >= kJoystickCodeCount) return false;
    plat::CriticalSectionGuard guard(m_lock);
    const InputSlot* s = SlotAt(slot);
    return s && (s->words[button].load() & kHeld) != 0;
}

// Presses counted since the last flush; reading does not reset them.
uint32_t EInputFilter::GetJoyButtonPushed(int32_t button, int32_t slot) {
    if (button < 0 || button >= kJoystickCodeCount) return 0;
    plat::CriticalSectionGuard guard(m_lock);
    const InputSlot* s = SlotAt(slot);
    return s ? (s->words[button].load() & ~kHeld) : 0;
}

// Clears counts but keeps held bits, so a button still down goes on reading as pushed. A button
// number of kJoystickCodeCount or more clears the whole slot; a negative one does nothing.
int32_t EInputFilter::FlushJoyButtonPushed(int32_t slot, int32_t button) {
    plat::CriticalSectionGuard guard(m_lock);
    InputSlot* s = SlotAt(slot);
    if (!s || button < 0) return 1;
    if (button >= kJoystickCodeCount) {
        for (auto& w : s->words) w.fetch_and(kHeld);
    } else {
        s->words[button].fetch_and(kHeld);
    }
    return 1;
}
