/*
 * Keeps a listener's link back to its window and supplies pass-through message handling for
 * derived classes.
 */
#include "base/EWindowInterface.h"

#include "base/EWindow.h"

EWindowInterface::EWindowInterface() : m_window(nullptr) {}

EWindowInterface::~EWindowInterface() {
    // SetInterface calls back into Detach; the derived part is already gone, so the base version
    // runs and clears m_window.
    if (m_window) m_window->SetInterface(nullptr);
}

void EWindowInterface::Attach(EWindow* window) {
    m_window = window;
}

void EWindowInterface::Detach(EWindow*) {
    m_window = nullptr;
}

EWindow* EWindowInterface::GetWindow() {
    return m_window;
}

plat::LResult EWindowInterface::WindowProc(EWindow* window, uint32_t message, plat::WParam wParam,
                                           plat::LParam lParam) {
    return window->DefaultProc(message, wParam, lParam);
}

bool EWindowInterface::PreFilterMessage(const plat::Msg*) {
    return false;
}
