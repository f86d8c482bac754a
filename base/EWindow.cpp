/*
 * Binds a system window to an EWindow object and routes its messages. Create passes the object as
 * the creation parameter, SharedWindowProc stores it in the window's user data at WM_NCCREATE and
 * later uses it to reach WndProc. There the filter, the pre-filter and the listener get their
 * turn, with DefaultProc as the fallback when no listener is set. The thin wrappers at the end
 * hand m_handle to the system, so they need a created window.
 */
#include "base/EWindow.h"

#include "base/EInputFilterHook.h"
#include "base/EWindowInterface.h"

EWindow::EWindow(EWindowInterface* windowInterface)
    : m_handle(nullptr),
      m_filter(nullptr),
      m_interface(windowInterface),
      m_defaultProc(&plat::DefWindowProc) {
    if (m_interface) m_interface->Attach(this);
}

// Leaves the system window open; closing it takes a call to Destroy. Detaching makes a base
// listener forget this object, so its own destructor does not call SetInterface on it later.
EWindow::~EWindow() {
    plat::CriticalSectionGuard guard(m_lock);
    // A window that outlives its object must not reach it any more: its
    // messages then go to the default procedure.
    if (m_handle &&
        plat::GetWindowLongPtr(m_handle, plat::kGwlpUserData) == reinterpret_cast<intptr_t>(this)) {
        plat::SetWindowLongPtr(m_handle, plat::kGwlpUserData, 0);
    }
    if (m_interface) m_interface->Detach(this);
    if (m_filter) m_filter->Detach(this);
}

// Setting the current listener again depends on this order: Detach clears its window pointer and
// Attach sets it anew, while the reverse would leave it null.
void EWindow::SetInterface(EWindowInterface* windowInterface) {
    plat::CriticalSectionGuard guard(m_lock);
    if (m_interface) m_interface->Detach(this);
    m_interface = windowInterface;
    if (m_interface) m_interface->Attach(this);
}

void EWindow::SetFilter(EInputFilterHook* filter) {
    plat::CriticalSectionGuard guard(m_lock);
    if (m_filter) m_filter->Detach(this);
    m_filter = filter;
    if (m_filter) m_filter->Attach(this);
}

plat::LResult EWindow::SharedWindowProc(plat::WindowHandle window, uint32_t message,
                                        plat::WParam wParam, plat::LParam lParam) {
    EWindow* object;
    if (message == plat::kWmNcCreate) {
        auto* cs = reinterpret_cast<const plat::CreateStruct*>(lParam);
        // Create passes `this` here; other code that creates a window of these classes must pass
        // an EWindow pointer or null.
        object = cs ? static_cast<EWindow*>(cs->createParams) : nullptr;
        if (object) {
            plat::SetWindowLongPtr(window, plat::kGwlpUserData, reinterpret_cast<intptr_t>(object));
            // Set before CreateWindowEx has returned, because the handle check below would
            // otherwise keep the creation messages from WndProc.
            object->m_handle = window;
        }
    } else {
        object = reinterpret_cast<EWindow*>(plat::GetWindowLongPtr(window, plat::kGwlpUserData));
    }
    // Messages sent before WM_NCCREATE find no user data; they get the system default, as do
    // messages for a handle the object does not hold.
    if (!object || object->m_handle != window) {
        return plat::DefWindowProc(window, message, wParam, lParam);
    }
    return object->WndProc(message, wParam, lParam);
}

plat::LResult EWindow::WndProc(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    // Locked by hand because the lock must be released before the final handler runs, so each
    // return path needs its own Leave.
    m_lock.Enter();
    const plat::Msg record{m_handle, message, wParam, lParam, 0, {0, 0}};
    // A filter with a sprite interface is skipped, since that interface's window procedure offers
    // it the messages and it would see them twice.
    if (m_filter && !m_filter->GetSpriteInterface() && m_filter->FilterMessage(&record)) {
        m_lock.Leave();
        // The system takes this 0 as the message's result; for WM_NCCREATE it cancels the
        // creation.
        return 0;
    }
    EWindowInterface* listener = m_interface;
    if (!listener) {
        m_lock.Leave();
        return DefaultProc(message, wParam, lParam);
    }
    if (listener->PreFilterMessage(&record)) {
        m_lock.Leave();
        return 0;
    }
    m_lock.Leave();
    // Runs unlocked so that a slow handler does not block SetInterface or SetFilter on another
    // thread.
    return listener->WindowProc(this, message, wParam, lParam);
}

plat::LResult EWindow::DefaultProc(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    // The constructor sets DefWindowProc; a different procedure stored by a derived class has to
    // be called through CallWindowProc.
    if (m_defaultProc != &plat::DefWindowProc) {
        return plat::CallWindowProc(m_defaultProc, m_handle, message, wParam, lParam);
    }
    return plat::DefWindowProc(m_handle, message, wParam, lParam);
}

AxoError EWindow::Create(const char* className, const char* title, uint32_t style, uint32_t exStyle,
                         int32_t x, int32_t y, int32_t width, int32_t height,
                         plat::WindowHandle parent, plat::MenuHandle menu,
                         plat::InstanceHandle instance) {
    plat::WindowHandle window = plat::CreateWindowEx(exStyle, className, title, style, x, y, width,
                                                     height, parent, menu, instance, this);
    if (!window) return AXO_ERROR_TEXT(u8"ウィンドウの作成に失敗しました。");
    // For a class registered through RegisterClass, these steps repeat what WM_NCCREATE did. For a
    // class with another procedure they attach the window only now, after its creation messages.
    // User data is set before the procedure, so SharedWindowProc finds the object at its first
    // message.
    m_handle = window;
    plat::SetWindowLongPtr(window, plat::kGwlpUserData, reinterpret_cast<intptr_t>(this));
    plat::SetWindowLongPtr(window, plat::kGwlpWndProc,
                           reinterpret_cast<intptr_t>(&EWindow::SharedWindowProc));
    return kAxoSuccess;
}

AxoError EWindow::Destroy() {
    // m_handle stays set during the call, so messages sent while the window closes still reach
    // WndProc; a failure keeps it.
    if (!plat::DestroyWindow(m_handle)) return AXO_ERROR_TEXT(u8"ウィンドウの破棄に失敗しました。");
    m_handle = nullptr;
    return kAxoSuccess;
}

// The caller's record stays unchanged, and its proc and windowExtra are ignored. A null record
// gives 0, like a failed registration.
uint16_t EWindow::RegisterClass(const plat::WindowClass* windowClass) {
    if (!windowClass) return 0;
    plat::WindowClass copy = *windowClass;
    copy.proc = &EWindow::SharedWindowProc;
    copy.windowExtra = sizeof(void*);
    return plat::RegisterClass(&copy);
}

uint16_t EWindow::RegisterClass(const char* name, uint32_t style, plat::InstanceHandle instance,
                                plat::IconHandle icon, plat::CursorHandle cursor,
                                plat::BrushHandle background) {
    plat::WindowClass c{};
    c.style = style;
    c.proc = &EWindow::SharedWindowProc;
    c.classExtra = 0;
    c.windowExtra = sizeof(void*);
    c.instance = instance;
    c.icon = icon;
    c.cursor = cursor;
    c.background = background;
    c.menuName = nullptr;
    c.className = name;
    return plat::RegisterClass(&c);
}

uint32_t EWindow::GetStyle() {
    return static_cast<uint32_t>(plat::GetWindowLongPtr(m_handle, plat::kGwlStyle));
}

uint32_t EWindow::GetExStyle() {
    return static_cast<uint32_t>(plat::GetWindowLongPtr(m_handle, plat::kGwlExStyle));
}

uint32_t EWindow::SetStyle(uint32_t style) {
    return static_cast<uint32_t>(plat::SetWindowLongPtr(m_handle, plat::kGwlStyle, style));
}

uint32_t EWindow::SetExStyle(uint32_t exStyle) {
    return static_cast<uint32_t>(plat::SetWindowLongPtr(m_handle, plat::kGwlExStyle, exStyle));
}

plat::IconHandle EWindow::SetIcon(plat::IconHandle icon) {
    // Changes the icon of the whole window class, which other windows may share; the two messages
    // set it for this window. Neither icon is destroyed here.
    auto old = reinterpret_cast<plat::IconHandle>(
        plat::SetClassLongPtr(m_handle, plat::kGclpHIcon, reinterpret_cast<intptr_t>(icon)));
    plat::SendMessage(m_handle, plat::kWmSetIcon, plat::kIconBig,
                      reinterpret_cast<plat::LParam>(icon));
    plat::SendMessage(m_handle, plat::kWmSetIcon, plat::kIconSmall,
                      reinterpret_cast<plat::LParam>(icon));
    return old;
}

plat::WindowHandle EWindow::SetCapture() {
    return plat::SetCapture(m_handle);
}

bool EWindow::MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    return plat::MoveWindow(m_handle, x, y, width, height, repaint);
}

bool EWindow::SetWindowPos(plat::WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                           int32_t cy, uint32_t flags) {
    return plat::SetWindowPos(m_handle, insertAfter, x, y, cx, cy, flags);
}

bool EWindow::GetWindowPlacement(plat::WindowPlacement* placement) {
    return plat::GetWindowPlacement(m_handle, placement);
}

bool EWindow::SetWindowPlacement(const plat::WindowPlacement* placement) {
    return plat::SetWindowPlacement(m_handle, placement);
}

bool EWindow::GetWindowRect(plat::Rect* rect) {
    return plat::GetWindowRect(m_handle, rect);
}

bool EWindow::GetClientRect(plat::Rect* rect) {
    return plat::GetClientRect(m_handle, rect);
}

plat::DcHandle EWindow::BeginPaint(plat::PaintStruct* paint) {
    return plat::BeginPaint(m_handle, paint);
}

bool EWindow::EndPaint(const plat::PaintStruct* paint) {
    return plat::EndPaint(m_handle, paint);
}

bool EWindow::InvalidateRect(const plat::Rect* rect, bool erase) {
    return plat::InvalidateRect(m_handle, rect, erase);
}

bool EWindow::UpdateWindow() {
    return plat::UpdateWindow(m_handle);
}

// Returns whether the window was visible before, not whether the call succeeded.
bool EWindow::ShowWindow(int command) {
    return plat::ShowWindow(m_handle, command);
}

bool EWindow::ClientToScreen(plat::Point* point) {
    return plat::ClientToScreen(m_handle, point);
}

bool EWindow::ScreenToClient(plat::Point* point) {
    return plat::ScreenToClient(m_handle, point);
}

uintptr_t EWindow::SetTimer(uintptr_t id, uint32_t intervalMs, plat::TimerProc proc) {
    return plat::SetTimer(m_handle, id, intervalMs, proc);
}

bool EWindow::PostMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    return plat::PostMessage(m_handle, message, wParam, lParam);
}

plat::LResult EWindow::SendMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    return plat::SendMessage(m_handle, message, wParam, lParam);
}
