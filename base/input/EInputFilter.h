// The input filter of an engine window: maps the window's keyboard, mouse
// and joystick input through a command table to other keys, to joystick
// directions and buttons of its input slots, or to commands for the sprite
// tree, and keeps an event queue and press counts for scripts.
//
// The filter sees the window's messages before the listener does, on the
// window's thread. Scripts read events and buttons and edit the table from
// their own threads; the lock guards the table, the queue and the slots.
// Descriptions ("filter" elements) are read and written in
// EInputFilterDescription.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/AxoError.h"
#include "base/EInputFilterHook.h"
#include "base/EPtrArray.h"
#include "base/input/EInputKey.h"
#include "platform/CriticalSection.h"
#include "platform/Joystick.h"
#include "platform/Sync.h"

class EDescription;
class EWindow;
class EWindowSpriteHook;

// Mode flags.
enum : uint32_t {
    kInputFilterNormal = 0,
    kInputFilterJoyMouse = 0x1,       // the mouse emulates joystick 0's directions
    kInputFilterStickMouse = 0x2,     // held slot directions move the cursor
    kInputFilterStickKey = 0x4,       // outputs that are keys are posted as key messages
    kInputFilterTransparent = 0x100,  // acted-on messages still reach the window
    kInputFilterContextKey = 0x200,   // keyboard codes carry the modifier state
};

// Modifier state bits, also ORed into keyboard codes with context_key.
enum : uint32_t {
    kInputModifierShift = 0x1000,
    kInputModifierControl = 0x2000,
    kInputModifierAlt = 0x4000,
    kInputModifierCapsLock = 0x8000,
};

// Bounds of values that descriptions and scripts give.
constexpr int32_t kMaxInputSlots = 16;
constexpr int32_t kDefaultMouseThreshold = 16;

class EInputFilter : public EInputFilterHook {
    AXO_DECLARE_CLASS(EInputFilter, EInputFilterHook)

public:
    EInputFilter();
    EInputFilter(const EInputFilter&) = delete;
    EInputFilter& operator=(const EInputFilter&) = delete;
    // Closes the filter first.
    ~EInputFilter() override;

    bool FilterMessage(const plat::Msg* message) override;
    void Attach(EWindow* window) override;
    AxoError Detach(EWindow* window) override;
    EWindow* GetWindow() override { return m_window; }
    EWindowSpriteHook* GetSpriteInterface() override { return m_spriteInterface; }

    // Descriptions.
    // Closes the filter and empties its table, then reads the first "filter"
    // child of the node: 0, or 1 when there is none.
    AxoError LoadInputFilter(EDescription* node);
    // Appends a "filter" element describing the filter. Use it while the
    // filter is closed.
    AxoError SaveInputFilter(EDescription* node);
    // Closes the filter and deletes the table; settings, slots and queue stay.
    void DeleteInputFilter();
    // Reads an "input" or "output" element into a zeroed record: 0, or 1 for
    // a faulty key text (the command is then not read).
    static AxoError ParseInputKey(EInputKey& key, const EDescription& node);
    static AxoError WriteInputKey(EDescription& node, const EInputKey& key);

    // The command table. An equal input replaces the output.
    AxoError AddFilter(const EInputKey& input, const EInputKey& output);
    AxoError RemoveFilter(const EInputKey& input);
    // The stored output, or null. The pointer stays valid until the entry
    // changes.
    const EInputKey* GetFilter(const EInputKey& input);
    uint32_t GetFilterCount() const { return m_commandTable.GetLength(); }
    const EInputKeyAssign* GetFilterAt(uint32_t index) const { return m_commandTable.GetAt(index); }

    // Settings.
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetFlags() const { return m_flags; }
    // Also sets joy_mouse. A threshold below 1 would make the mouse stepping
    // endless and becomes the default.
    void SetMouseBase(int32_t x, int32_t y, int32_t threshold);
    void GetMouseBase(int32_t* x, int32_t* y, int32_t* threshold) const;
    // A fraction of the joystick's x range, from 0 to 1 (values outside are
    // brought to the nearer end); applied to the captured joysticks.
    void SetJoystickThreshold(float threshold);
    float GetJoystickThreshold() const { return m_joystickThreshold; }
    // Replaces the input slots by n cleared ones (none for n of 0 or less, at
    // most kMaxInputSlots).
    AxoError SetInputCount(int32_t n);
    int32_t GetInputCount() const { return int32_t(m_inputSlots.GetLength()); }

    // Opening and closing. A filter is open on one window at a time.
    AxoError OpenFilter(EWindow* window);
    AxoError OpenFilter(EWindowSpriteHook* spriteInterface);
    AxoError CloseFilter();
    // Starts filtering on the window's thread (posted there from others):
    // empties the queue, captures the joysticks, reads the modifiers. 1
    // without a live window.
    AxoError BeginFilter();

    // Events and buttons for scripts.
    // 0 when an event was taken, 4 when none came within the time-out; with
    // `anyMessage` an input message for the calling thread also ends the
    // wait.
    AxoError GetInputEvent(EInputKey& out, uint32_t timeoutMs, bool anyMessage);
    // Empties the queue and keeps at most `capacity` events from now on (0:
    // none).
    AxoError FlushInputQueue(uint32_t capacity);
    // x, y and z from -1 to 1 of joystick n, or the directions held in input
    // slot n.
    AxoError GetStickPosition(float out[3], int32_t n);
    bool IsJoyButtonPushing(int32_t button, int32_t slot);
    uint32_t GetJoyButtonPushed(int32_t button, int32_t slot);
    // Clears the press count of the button (of every button for 36 or more),
    // keeping the held flags. Answers 1.
    int32_t FlushJoyButtonPushed(int32_t slot, int32_t button);
    // The key state of the calling thread as modifier bits.
    static uint32_t GetModifierState();

protected:
    // 36 button words: the held flag in bit 31, the press count below.
    struct InputSlot {
        std::atomic<uint32_t> words[kJoystickCodeCount];
        InputSlot();
        static void* operator new(size_t size) noexcept;
        static void operator delete(void* p) noexcept;
    };
    static constexpr uint32_t kHeld = 0x80000000u;

    // Maps the record through the table (following up to 16 further
    // mappings) and acts on the result; true when the record was mapped.
    bool DispatchInput(const EInputKey& record, bool pressed);
    void QueueInputEvent(const EInputKey& record);
    void PollJoystick(int j);
    // Clears every held flag and the modifier state.
    void ReleaseAll();
    void MoveCursorToBase(int32_t dx, int32_t dy);
    void StepMouse(plat::LParam lParam);
    void MoveCursorByStick();
    // Under the lock: the output stored for the input, or null.
    const EInputKey* FindOutputLocked(const EInputKey& input, int32_t* index) const;
    InputSlot* SlotAt(int32_t slot) const;

    EWindow* m_window;
    EWindowSpriteHook* m_spriteInterface;
    uint32_t m_flags;
    uint32_t m_beginMessage;
    EObjArray<EInputKeyAssign> m_commandTable;
    EObjArray<InputSlot> m_inputSlots;
    EObjArray<EInputKey> m_eventQueue;
    uint32_t m_queueCapacity;
    plat::Handle m_queueEvent;
    std::atomic<uint32_t> m_joystickMask;
    float m_joystickThreshold;
    std::atomic<float> m_joystickPosition[2][3];
    uint32_t m_joystickEdge[2][kJoystickCodeCount];
    plat::JoyCaps m_joystickCaps[2];
    int32_t m_mouseBaseX;
    int32_t m_mouseBaseY;
    int32_t m_mouseThreshold;
    std::atomic<uint32_t> m_modifierState;
    mutable plat::CriticalSection m_lock;
};
