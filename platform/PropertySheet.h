// Property sheets: pages of controls (static text, edit fields, push
// buttons, check boxes, radio buttons in groups, icons) with a procedure
// each, shown as a modal call for the owner's thread.
//
// The sheet, its pages and their controls are windows of the calling thread
// under a message-only window (no backend shows them); a sheet service shows
// them to the user and reports what the user does. Page procedures run on
// the calling thread: kWmInitDialog when a page is first shown (lParam the
// page's parameter), kWmCommand with kBnClicked or kEnChange from their
// controls, and kWmNotify (lParam a NotifyHeader) with kPsnSetActive,
// kPsnKillActive (a nonzero answer keeps the page), kPsnApply and kPsnReset.
// A page marks itself changed with PropSheetChanged, which enables Apply;
// Apply sends kPsnApply to every page shown so far and clears the marks; OK
// applies and closes; Cancel sends kPsnReset and applies nothing.
//
// The headless form plays a script of user actions, each after an optional
// delay on the current clock; at its end it cancels. It records the state of
// the sheet after each action, and every control of the pages shown as the
// sheet closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Modal.h"
#include "platform/WindowTypes.h"

namespace plat {

enum class ControlKind { kStatic, kEdit, kPushButton, kCheckBox, kRadioButton, kIcon, kGroupBox };

// Control styles beyond the kind.
constexpr uint32_t kControlRightAligned = 0x1;  // an edit field's text keeps to the right

struct DialogControl {
    ControlKind kind;
    int32_t id;
    const char* text;  // system code page; null for none
    Rect rect;         // page coordinates
    bool groupStart;   // a radio button that starts a group (and ends the one before)
    IconHandle icon;   // kIcon
    uint32_t style = 0;  // kControl... bits
};

// A page procedure answers nonzero for what it handled.
using DialogProc = intptr_t (*)(WindowHandle page, uint32_t message, WParam wParam, LParam lParam);

struct PropertyPageTemplate {
    const char* caption;
    const DialogControl* controls;
    size_t controlCount;
    DialogProc proc;
    LParam param;
    // The page's face (system code page; null for the sheet's default) and
    // its size in points.
    const char* fontFace = nullptr;
    int32_t fontPoints = 0;
};

struct PropertySheetHeader {
    WindowHandle owner;
    const char* caption;
    uint32_t startPage;  // past the last page: the first
    const PropertyPageTemplate* pages;
    size_t pageCount;
};

// Answers 1 when closed with OK, 0 with Cancel, -1 when it cannot be shown.
intptr_t PropertySheet(const PropertySheetHeader& sheet);

// Notifications and messages, with the platform's values.
struct NotifyHeader {
    WindowHandle from;  // the sheet
    uintptr_t id;
    uint32_t code;
};
constexpr uint32_t kPsnSetActive = 0u - 200u;
constexpr uint32_t kPsnKillActive = 0u - 201u;
constexpr uint32_t kPsnApply = 0u - 202u;
constexpr uint32_t kPsnReset = 0u - 203u;
constexpr uint32_t kPsmChanged = 0x0400 + 104;
constexpr uint32_t kPsmUnchanged = 0x0400 + 109;
constexpr uint32_t kBnClicked = 0;
constexpr uint32_t kEnChange = 0x0300;
constexpr uint32_t kEnKillFocus = 0x0200;
constexpr uint32_t kBmGetCheck = 0x00F0;
constexpr uint32_t kBmSetCheck = 0x00F1;
constexpr uint32_t kBmClick = 0x00F5;
constexpr uint32_t kStmSetIcon = 0x0170;
constexpr uint32_t kBstUnchecked = 0;
constexpr uint32_t kBstChecked = 1;

// The page's sheet is its parent window.
bool PropSheetChanged(WindowHandle sheet, WindowHandle page);
bool PropSheetUnchanged(WindowHandle sheet, WindowHandle page);

// Controls of a page by identifier.
WindowHandle GetDlgItem(WindowHandle page, int32_t id);
bool SetDlgItemText(WindowHandle page, int32_t id, const char* text);
int GetDlgItemText(WindowHandle page, int32_t id, char* buffer, int size);
bool CheckDlgButton(WindowHandle page, int32_t id, uint32_t state);
uint32_t IsDlgButtonChecked(WindowHandle page, int32_t id);
// The control's whole text (empty when there is no such control).
std::string GetDlgItemString(WindowHandle page, int32_t id);
// An unsigned number in an edit field: decimal digits with optional blanks
// around them, no sign, at most 4294967295. `valid` (may be null) tells
// whether the text was one; an invalid text answers 0.
uint32_t GetDlgItemInt(WindowHandle page, int32_t id, bool* valid);
// Shows the number in decimal without leading zeros.
bool SetDlgItemInt(WindowHandle page, int32_t id, uint32_t value);
bool EnableDlgItem(WindowHandle page, int32_t id, bool enable);
bool ShowDlgItem(WindowHandle page, int32_t id, bool show);
// The number rule of GetDlgItemInt, on a text.
bool ParseDialogUnsigned(const char* text, uint32_t* value);

// What a sheet service shows of a control.
struct ControlView {
    ControlKind kind;
    int32_t id;
    std::string text;  // system code page
    Rect rect;
    bool checked;
    bool enabled;
    bool visible;
    bool groupStart;
    IconHandle icon;
    uint32_t style = 0;  // kControl... bits
};

// A page's face (system code page; empty for the default) and size.
struct PageFont {
    std::string face;
    int32_t points = 0;
};

// The user's actions, as the value of a ModalReply (page and control as
// named there; text the new text of an edit field, in UTF-8).
constexpr int64_t kSheetSelectPage = 1;
constexpr int64_t kSheetClick = 2;
constexpr int64_t kSheetSetText = 3;
constexpr int64_t kSheetApply = 4;
constexpr int64_t kSheetOk = 5;
constexpr int64_t kSheetCancel = 6;
constexpr int64_t kSheetLeave = 7;  // the control loses the focus
// Headless scripts only: the next chooser answers `text` (empty: cancels).
constexpr int64_t kSheetAnswerChooser = 8;

class SheetService {
public:
    virtual ~SheetService() = default;
    virtual void Open(WindowHandle sheet, const std::string& caption,
                      const std::vector<std::string>& pageCaptions) = 0;
    // The faces of the pages, in page order, right after Open.
    virtual void PageFonts(const std::vector<PageFont>& fonts) {}
    // A page is shown (its controls as they stand), or the active page changed.
    virtual void ShowPage(int32_t page, const std::vector<ControlView>& controls) = 0;
    // A control's state changed by the program.
    virtual void ControlChanged(int32_t page, const ControlView& control) {}
    virtual void ApplyEnabled(bool enabled) {}
    // The next action of the user goes into `answer`, from any thread.
    virtual void NextAction(ModalAnswer* answer) = 0;
    virtual void Close() {}
};
// Installs the service (null restores the headless one).
void SetSheetService(SheetService* service);

// The headless script and record.
struct SheetAction {
    int64_t action;
    int32_t page = 0;
    int32_t control = 0;
    std::string text;  // UTF-8
    uint32_t delayMs = 0;
};
void PushSheetActions(const std::vector<SheetAction>& actions);
struct SheetStep {
    int64_t action;
    int32_t activePage;
    bool applyEnabled;
};
struct ShownSheet {
    std::string caption;
    std::vector<std::string> pages;
    std::vector<SheetStep> steps;
    // Per page, its controls as the sheet closed (empty for a page not shown).
    std::vector<std::vector<ControlView>> controls;
    std::vector<PageFont> fonts;
    // The first page the sheet showed.
    int32_t startPage = -1;
};
std::vector<ShownSheet> TakeShownSheets();

}  // namespace plat
