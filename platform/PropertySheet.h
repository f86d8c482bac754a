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
// the sheet after each action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Modal.h"
#include "platform/WindowTypes.h"

namespace plat {

enum class ControlKind { kStatic, kEdit, kPushButton, kCheckBox, kRadioButton, kIcon };

struct DialogControl {
    ControlKind kind;
    int32_t id;
    const char* text;  // system code page; null for none
    Rect rect;         // page coordinates
    bool groupStart;   // a radio button that starts a group (and ends the one before)
    IconHandle icon;   // kIcon
};

// A page procedure answers nonzero for what it handled.
using DialogProc = intptr_t (*)(WindowHandle page, uint32_t message, WParam wParam, LParam lParam);

struct PropertyPageTemplate {
    const char* caption;
    const DialogControl* controls;
    size_t controlCount;
    DialogProc proc;
    LParam param;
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
};

// The user's actions, as the value of a ModalReply (page and control as
// named there; text the new text of an edit field, in UTF-8).
constexpr int64_t kSheetSelectPage = 1;
constexpr int64_t kSheetClick = 2;
constexpr int64_t kSheetSetText = 3;
constexpr int64_t kSheetApply = 4;
constexpr int64_t kSheetOk = 5;
constexpr int64_t kSheetCancel = 6;

class SheetService {
public:
    virtual ~SheetService() = default;
    virtual void Open(WindowHandle sheet, const std::string& caption,
                      const std::vector<std::string>& pageCaptions) = 0;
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
};
std::vector<ShownSheet> TakeShownSheets();

}  // namespace plat
