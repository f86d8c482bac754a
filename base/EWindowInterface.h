// The listener of an engine window: it may swallow a message before it is
// handled (PreFilterMessage, called under the window's lock) and otherwise
// handles it (WindowProc, called outside the lock).
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "platform/Message.h"

class EWindow;

class EWindowInterface : public AxoObject {
    AXO_DECLARE_CLASS(EWindowInterface, AxoObject)

public:
    EWindowInterface();
    // Detaches itself from its window, which then handles its messages by
    // default.
    ~EWindowInterface() override;

    virtual void Attach(EWindow* window);
    virtual void Detach(EWindow* window);
    virtual EWindow* GetWindow();
    // The base hands the message to the window's default processing.
    virtual plat::LResult WindowProc(EWindow* window, uint32_t message, plat::WParam wParam,
                                     plat::LParam lParam);
    // True to swallow the message; the base swallows nothing.
    virtual bool PreFilterMessage(const plat::Msg* message);

protected:
    EWindow* m_window;
};
