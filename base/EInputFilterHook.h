// What a window asks of the input filter hooked into it.
//
// The input filter lives higher up (base/input); the window only offers it
// its messages and tells it when it is attached and detached. The filter
// derives from this interface, which keeps the filter's operations in their
// slots (after the four of AxoObject) without naming a class of its own.
#pragma once

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "platform/Message.h"

class EWindow;
class EWindowSpriteHook;

class EInputFilterHook : public AxoObject {
public:
    // True when the filter consumed the message.
    virtual bool FilterMessage(const plat::Msg* message) = 0;
    virtual void Attach(EWindow* window) = 0;
    virtual AxoError Detach(EWindow* window) = 0;
    virtual EWindow* GetWindow() = 0;
    // The window-bound sprite interface the filter was opened on, or null
    // when it was opened on a bare window. A filter opened on a sprite
    // interface gets its messages from there, not from the window.
    virtual EWindowSpriteHook* GetSpriteInterface() = 0;
};
