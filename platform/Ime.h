// Input-method contexts: where a window's composition is shown, whether the
// input method is open, and the text it commits.
//
// Every window has a context of its own until another (or none) is
// associated with it. A commit arrives as kWmImeStartComposition,
// kWmImeComposition (lParam kGcsResultStr) and kWmImeEndComposition on the
// window's thread; while the composition message is handled,
// ImmGetCompositionStringW answers the committed text. Its default
// processing posts the text as kWmChar messages of system code page bytes
// (a lead byte, then its trail byte).
//
// Committed text comes from outside the program: it is bounded to 16 MiB,
// invalid sequences become U+FFFD, and a zero ends it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WindowTypes.h"

namespace plat {

struct ImeContextObject;
using ImeContext = ImeContextObject*;

// What ImmGetCompositionStringW reads.
constexpr uint32_t kGcsCompStr = 0x0008;
constexpr uint32_t kGcsResultStr = 0x0800;
constexpr int32_t kImmErrorNoData = -1;
constexpr int32_t kImmErrorGeneral = -2;

// Composition window styles.
constexpr uint32_t kCfsDefault = 0x0000;
constexpr uint32_t kCfsRect = 0x0001;
constexpr uint32_t kCfsPoint = 0x0002;
constexpr uint32_t kCfsForcePosition = 0x0020;
struct CompositionForm {
    uint32_t style;
    Point currentPos;  // client coordinates
    Rect area;
};

// The size of the font record a composition font is given as.
constexpr size_t kLogFontSize = 60;

ImeContext ImmCreateContext();
bool ImmDestroyContext(ImeContext context);
// The window's context (null when none is associated); each is released.
ImeContext ImmGetContext(WindowHandle window);
bool ImmReleaseContext(WindowHandle window, ImeContext context);
// Associates a context (null: none, so the window takes no input-method
// text) and answers the one before.
ImeContext ImmAssociateContext(WindowHandle window, ImeContext context);
bool ImmSetCompositionWindow(ImeContext context, const CompositionForm* form);
bool ImmGetCompositionWindow(ImeContext context, CompositionForm* form);
// `logFont` points to a font record of kLogFontSize bytes, kept as given.
bool ImmSetCompositionFont(ImeContext context, const void* logFont);
bool ImmSetOpenStatus(ImeContext context, bool open);
bool ImmGetOpenStatus(ImeContext context);
// Bytes of UTF-16 text: the length with a null buffer or size 0, else the
// number copied (at most `bytes`); kImmErrorNoData when there is none.
int32_t ImmGetCompositionStringW(ImeContext context, uint32_t index, void* buffer,
                                 uint32_t bytes);

// What a desktop input method is told; the headless form records it.
class ImeService {
public:
    virtual ~ImeService() = default;
    // The window (null: none) whose context now takes input, and whether
    // it is open.
    virtual void FocusChanged(WindowHandle window, bool open) {}
    // Where the composition of the window is shown (client coordinates).
    virtual void CompositionMoved(WindowHandle window, Point clientPoint) {}
};
void SetImeService(ImeService* service);

// The input method committed text (UTF-8) to the focus window of the thread
// in front; false when no window with a context takes it.
bool DeliverImeCommit(const std::string& utf8);
// A desktop input method's composition, in its steps: it started
// (kWmImeStartComposition), committed text (kWmImeComposition with
// kGcsResultStr; there may be several) and ended (kWmImeEndComposition).
// Each goes to the same window as DeliverImeCommit; false when none takes it.
bool DeliverImeCompositionStart();
bool DeliverImeCompositionResult(const std::string& utf8);
bool DeliverImeCompositionEnd();

// The headless record.
struct HeadlessImeState {
    WindowHandle focus = nullptr;
    bool open = false;
    Point compositionPoint{0, 0};
    size_t fontBytes = 0;  // size of the composition font record (0: none)
};
HeadlessImeState HeadlessIme();

namespace detail {
// The default processing of kWmImeComposition.
LResult DefaultImeComposition(WindowHandle window, LParam lParam);
}  // namespace detail

}  // namespace plat
