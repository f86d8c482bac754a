// Per-thread message queues: post, send, peek, get, translate, dispatch,
// quit, timers and registered message names.
//
// A thread's queue is made by its first call into this service (a peek that
// removes nothing is the usual way). Windows belong to the thread that made
// them and their messages arrive in that thread's queue. A message sent to a
// window of another thread waits until that thread has handled it; while it
// waits, the sender handles the messages sent to its own windows, so two
// threads that send to each other do not deadlock.
//
// The order in which a peek answers: messages sent by other threads are
// handled first (they never appear as results), then posted and input
// messages in their order, then the quit message, then a paint message for
// a window with an update region, then a timer that has come due.
#pragma once

#include <cstdint>

#include "platform/Sync.h"
#include "platform/WindowTypes.h"

namespace plat {

// The message record.
struct Msg {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    uint32_t time;
    Point point;
};

// Message numbers, with the platform's values.
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmCreate = 0x0001;
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmMove = 0x0003;
constexpr uint32_t kWmSize = 0x0005;
constexpr uint32_t kWmActivate = 0x0006;
constexpr uint32_t kWmSetFocus = 0x0007;
constexpr uint32_t kWmKillFocus = 0x0008;
constexpr uint32_t kWmEnable = 0x000A;
constexpr uint32_t kWmSetText = 0x000C;
constexpr uint32_t kWmGetText = 0x000D;
constexpr uint32_t kWmGetTextLength = 0x000E;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmEraseBkgnd = 0x0014;
constexpr uint32_t kWmShowWindow = 0x0018;
constexpr uint32_t kWmActivateApp = 0x001C;
constexpr uint32_t kWmSetCursor = 0x0020;
constexpr uint32_t kWmMouseActivate = 0x0021;
constexpr uint32_t kWmGetMinMaxInfo = 0x0024;
constexpr uint32_t kWmWindowPosChanging = 0x0046;
constexpr uint32_t kWmWindowPosChanged = 0x0047;
constexpr uint32_t kWmDisplayChange = 0x007E;
constexpr uint32_t kWmGetIcon = 0x007F;
constexpr uint32_t kWmSetIcon = 0x0080;
constexpr uint32_t kWmNcCreate = 0x0081;
constexpr uint32_t kWmNcDestroy = 0x0082;
constexpr uint32_t kWmNcHitTest = 0x0084;
constexpr uint32_t kWmNcActivate = 0x0086;
constexpr uint32_t kWmKeyFirst = 0x0100;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmChar = 0x0102;
constexpr uint32_t kWmSysKeyDown = 0x0104;
constexpr uint32_t kWmSysKeyUp = 0x0105;
constexpr uint32_t kWmSysChar = 0x0106;
constexpr uint32_t kWmKeyLast = 0x0109;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmMouseFirst = 0x0200;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kWmRButtonDblClk = 0x0206;
constexpr uint32_t kWmMButtonDown = 0x0207;
constexpr uint32_t kWmMButtonUp = 0x0208;
constexpr uint32_t kWmMButtonDblClk = 0x0209;
constexpr uint32_t kWmMouseWheel = 0x020A;
constexpr uint32_t kWmXButtonDown = 0x020B;
constexpr uint32_t kWmXButtonUp = 0x020C;
constexpr uint32_t kWmXButtonDblClk = 0x020D;
constexpr uint32_t kWmMouseLast = 0x020D;
constexpr uint32_t kWmCaptureChanged = 0x0215;
constexpr uint32_t kMmJoy1Move = 0x03A0;
constexpr uint32_t kMmJoy2Move = 0x03A1;
constexpr uint32_t kMmJoy1ButtonDown = 0x03B5;
constexpr uint32_t kMmJoy2ButtonDown = 0x03B6;
constexpr uint32_t kMmJoy1ButtonUp = 0x03B7;
constexpr uint32_t kMmJoy2ButtonUp = 0x03B8;
constexpr uint32_t kWmMouseLeave = 0x02A3;
constexpr uint32_t kWmNotify = 0x004E;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmImeStartComposition = 0x010D;
constexpr uint32_t kWmImeEndComposition = 0x010E;
constexpr uint32_t kWmImeComposition = 0x010F;
constexpr uint32_t kWmImeChar = 0x0286;
constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t kWmApp = 0x8000;

// Registered message names answer numbers in this range.
constexpr uint32_t kRegisteredMessageFirst = 0xC000;
constexpr uint32_t kRegisteredMessageLast = 0xFFFF;

// wParam of kWmActivate (low word) and kWmSetIcon.
constexpr uint32_t kWaInactive = 0;
constexpr uint32_t kWaActive = 1;
constexpr uint32_t kWaClickActive = 2;
constexpr uint32_t kIconSmall = 0;
constexpr uint32_t kIconBig = 1;

// wParam of kWmSysCommand (the low four bits are the system's own).
constexpr uint32_t kScMinimize = 0xF020;
constexpr uint32_t kScMaximize = 0xF030;
constexpr uint32_t kScClose = 0xF060;
constexpr uint32_t kScRestore = 0xF120;

// wParam of kWmSize.
constexpr uint32_t kSizeRestored = 0;
constexpr uint32_t kSizeMinimized = 1;
constexpr uint32_t kSizeMaximized = 2;

// Key and button flags of mouse messages (wParam), and the X buttons (high
// word of wParam of the X-button messages).
constexpr uint32_t kMkLButton = 0x0001;
constexpr uint32_t kMkRButton = 0x0002;
constexpr uint32_t kMkShift = 0x0004;
constexpr uint32_t kMkControl = 0x0008;
constexpr uint32_t kMkMButton = 0x0010;
constexpr uint32_t kMkXButton1 = 0x0020;
constexpr uint32_t kMkXButton2 = 0x0040;
constexpr uint32_t kXButton1 = 0x0001;
constexpr uint32_t kXButton2 = 0x0002;
constexpr int32_t kWheelDelta = 120;

// Results of kWmNcHitTest and kWmMouseActivate.
constexpr LResult kHtClient = 1;
constexpr LResult kMaActivate = 1;

// Virtual-key codes, with the platform's values. Letters and digits are
// their upper-case ASCII codes ('A' 0x41, '0' 0x30).
constexpr uint32_t kVkLButton = 0x01;
constexpr uint32_t kVkRButton = 0x02;
constexpr uint32_t kVkCancel = 0x03;
constexpr uint32_t kVkMButton = 0x04;
constexpr uint32_t kVkXButton1 = 0x05;
constexpr uint32_t kVkXButton2 = 0x06;
constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkTab = 0x09;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkShift = 0x10;
constexpr uint32_t kVkControl = 0x11;
constexpr uint32_t kVkMenu = 0x12;
constexpr uint32_t kVkPause = 0x13;
constexpr uint32_t kVkCapital = 0x14;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkPrior = 0x21;
constexpr uint32_t kVkNext = 0x22;
constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkInsert = 0x2D;
constexpr uint32_t kVkDelete = 0x2E;
constexpr uint32_t kVkNumpad0 = 0x60;
constexpr uint32_t kVkMultiply = 0x6A;
constexpr uint32_t kVkAdd = 0x6B;
constexpr uint32_t kVkSubtract = 0x6D;
constexpr uint32_t kVkDecimal = 0x6E;
constexpr uint32_t kVkDivide = 0x6F;
constexpr uint32_t kVkF1 = 0x70;
constexpr uint32_t kVkF10 = 0x79;
constexpr uint32_t kVkF12 = 0x7B;
constexpr uint32_t kVkLShift = 0xA0;
constexpr uint32_t kVkRShift = 0xA1;
constexpr uint32_t kVkLControl = 0xA2;
constexpr uint32_t kVkRControl = 0xA3;
constexpr uint32_t kVkLMenu = 0xA4;
constexpr uint32_t kVkRMenu = 0xA5;

// The state of a key as the calling thread's last input message taken from
// its queue left it (so a queued Ctrl+C sees Ctrl down): bit 15 while the
// key is down, bit 0 when a toggle key (caps lock) is on. The asynchronous
// form answers as the input seen so far left the key.
int16_t GetKeyState(uint32_t virtualKey);
int16_t GetAsyncKeyState(uint32_t virtualKey);

// The screen position of the mouse (x low word, y high word, each signed
// 16-bit) and the time of the calling thread's last message taken.
uint32_t GetMessagePos();
uint32_t GetMessageTime();

// Peek flags.
constexpr uint32_t kPmNoRemove = 0x0;
constexpr uint32_t kPmRemove = 0x1;
constexpr uint32_t kPmNoYield = 0x2;

// The window filter of a peek that takes only thread messages.
inline WindowHandle ThreadMessagesOnly() {
    return reinterpret_cast<WindowHandle>(intptr_t{-1});
}

// Queue-status bits: what a wait for messages waits for.
constexpr uint32_t kQsKey = 0x0001;
constexpr uint32_t kQsMouseMove = 0x0002;
constexpr uint32_t kQsMouseButton = 0x0004;
constexpr uint32_t kQsPostMessage = 0x0008;
constexpr uint32_t kQsTimer = 0x0010;
constexpr uint32_t kQsPaint = 0x0020;
constexpr uint32_t kQsSendMessage = 0x0040;
constexpr uint32_t kQsHotKey = 0x0080;
constexpr uint32_t kQsAllPostMessage = 0x0100;
constexpr uint32_t kQsRawInput = 0x0400;
constexpr uint32_t kQsMouse = kQsMouseMove | kQsMouseButton;
constexpr uint32_t kQsInput = kQsMouse | kQsKey | kQsRawInput;
constexpr uint32_t kQsAllEvents = kQsInput | kQsPostMessage | kQsTimer | kQsPaint | kQsHotKey;
constexpr uint32_t kQsAllInput = kQsAllEvents | kQsSendMessage;

// Takes the next message that matches (window filter null: any message of
// the thread; a window: that window's; ThreadMessagesOnly(): messages posted
// to the thread; `first` and `last` 0: any number). With kPmRemove it is
// taken out of the queue; a paint message stays until the window is
// validated. False when none is there. Sent messages are handled first.
bool PeekMessage(Msg* msg, WindowHandle window, uint32_t first, uint32_t last, uint32_t flags);

// Waits for and removes the next matching message: 0 for the quit message,
// -1 for a bad window filter, else a positive value.
int GetMessage(Msg* msg, WindowHandle window, uint32_t first, uint32_t last);

// Waits until a message that a peek would answer is in the queue, handling
// sent messages meanwhile.
bool WaitMessage();

// Posts the character message of a key-down message (kWmChar, or kWmSysChar
// for a system key) when the key makes a character; true when it did.
bool TranslateMessage(const Msg* msg);

// Hands a message to its window's procedure (a timer message with a timer
// procedure goes to that procedure) and answers its result.
LResult DispatchMessage(const Msg* msg);

// Posts to a window's thread (window null: the calling thread). False for a
// window that does not exist.
bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);
// Posts a thread message. False when the thread has no queue.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam);
// Asks the calling thread's loop to end: GetMessage answers 0 once the
// messages posted before are taken.
void PostQuitMessage(int exitCode);

// Calls the window's procedure and answers its result, waiting for the
// window's thread when it is another. 0 for a window that does not exist or
// whose thread has ended.
LResult SendMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// A send that gives up: when the window's thread has not answered within
// `timeoutMs` of the current clock, the message is withdrawn (or its late
// answer dropped) and the call answers 0 with last error kErrorTimeout;
// otherwise nonzero, with the procedure's result in `result`. A send to the
// calling thread's own window is a plain call. With kSmtoBlock the sender
// does not handle messages sent to it while it waits.
constexpr uint32_t kSmtoNormal = 0x0;
constexpr uint32_t kSmtoBlock = 0x1;
constexpr uint32_t kSmtoAbortIfHung = 0x2;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
LResult SendMessageTimeout(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                           uint32_t flags, uint32_t timeoutMs, uintptr_t* result);


// The number of a registered message name (compared without regard to ASCII
// case), the same for every caller; 0 for an empty name.
uint32_t RegisterWindowMessage(const char* name);

// Waits for the objects as WaitForMultipleObjects does, or for a message of
// the kinds in `wakeMask` in the calling thread's queue (kWaitObject0 +
// count). A message already in the queue ends the wait at once.
uint32_t MsgWaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                   uint32_t timeoutMs, uint32_t wakeMask);

// Timers. A window timer posts kWmTimer (wParam the identifier, lParam the
// procedure) to its window's thread each time its interval has passed on the
// current clock; like every timer of the platform it is coalesced: however
// much time passed, one timer message is waiting at most, and the next
// interval starts when it is taken. A procedure, when given, is called by
// DispatchMessage instead of the window procedure. Without a window, SetTimer
// makes a thread timer with a new identifier. Intervals below 10 ms become
// 10 ms. Answers the identifier, or 0 on failure.
using TimerProc = void (*)(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);
constexpr uint32_t kUserTimerMinimum = 10;
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs, TimerProc proc);
bool KillTimer(WindowHandle window, uintptr_t id);

}  // namespace plat
