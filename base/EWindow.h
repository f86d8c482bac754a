// An engine window: one system window whose messages pass, in a fixed
// order, the input filter, the listener's pre-filter and the listener.
//
// Every engine window class has the shared window procedure, which finds
// the EWindow through the window's user data. The wrapper owns neither its
// listener nor its filter.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "platform/CriticalSection.h"
#include "platform/Message.h"
#include "platform/Window.h"

class EInputFilterHook;
class EWindowInterface;

class EWindow : public AxoObject {
    AXO_DECLARE_CLASS(EWindow, AxoObject)

public:
    explicit EWindow(EWindowInterface* windowInterface = nullptr);
    ~EWindow() override;

    virtual plat::LResult WndProc(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    virtual plat::LResult DefaultProc(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    virtual AxoError Create(const char* className, const char* title, uint32_t style,
                            uint32_t exStyle, int32_t x, int32_t y, int32_t width, int32_t height,
                            plat::WindowHandle parent, plat::MenuHandle menu,
                            plat::InstanceHandle instance);
    virtual AxoError Destroy();

    // The procedure of every engine window class.
    static plat::LResult SharedWindowProc(plat::WindowHandle window, uint32_t message,
                                          plat::WParam wParam, plat::LParam lParam);
    // Registers a copy of the record with the shared procedure and room for
    // the object pointer in the window's extra bytes.
    static uint16_t RegisterClass(const plat::WindowClass* windowClass);
    static uint16_t RegisterClass(const char* name, uint32_t style, plat::InstanceHandle instance,
                                  plat::IconHandle icon, plat::CursorHandle cursor,
                                  plat::BrushHandle background);

    // The old listener (or filter) is detached before the new one is
    // attached.
    void SetInterface(EWindowInterface* windowInterface);
    void SetFilter(EInputFilterHook* filter);

    plat::WindowHandle GetHandle() const { return m_handle; }
    EWindowInterface* GetInterface() const { return m_interface; }
    EInputFilterHook* GetFilter() const { return m_filter; }

    // The system calls on this window.
    uint32_t GetStyle();
    uint32_t GetExStyle();
    uint32_t SetStyle(uint32_t style);
    uint32_t SetExStyle(uint32_t exStyle);
    plat::IconHandle SetIcon(plat::IconHandle icon);
    plat::WindowHandle SetCapture();
    bool MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
    bool SetWindowPos(plat::WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags);
    bool GetWindowPlacement(plat::WindowPlacement* placement);
    bool SetWindowPlacement(const plat::WindowPlacement* placement);
    bool GetWindowRect(plat::Rect* rect);
    bool GetClientRect(plat::Rect* rect);
    plat::DcHandle BeginPaint(plat::PaintStruct* paint);
    bool EndPaint(const plat::PaintStruct* paint);
    bool InvalidateRect(const plat::Rect* rect, bool erase);
    bool UpdateWindow();
    bool ShowWindow(int command);
    bool ClientToScreen(plat::Point* point);
    bool ScreenToClient(plat::Point* point);
    uintptr_t SetTimer(uintptr_t id, uint32_t intervalMs, plat::TimerProc proc);
    bool PostMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    plat::LResult SendMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);

protected:
    plat::WindowHandle m_handle;
    EInputFilterHook* m_filter;
    EWindowInterface* m_interface;
    plat::WindowProc m_defaultProc;
    plat::CriticalSection m_lock;
};
