// Modeless dialogs made from a list of controls placed in dialog units.
//
// A dialog is a window of the thread that makes it: what the user does
// reaches its procedure through that thread's queue, as kWmCommand (the
// control's id in the low word, the notification in the high word), and a
// close by the caption is IDCANCEL while a Cancel control (id 2) is
// enabled. The item calls may come from any thread; they are sent to the
// dialog and run on its thread.
//
// A form service shows the dialog. The headless form (the default) shows
// nothing: it keeps a record of every dialog and runs scripted user steps
// (type, check, click, close), one for each message its thread handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PropertySheet.h"
#include "platform/WindowTypes.h"

namespace plat {

enum class DialogItemKind : uint8_t {
    kEdit,
    kPushButton,
    kDefaultButton,
    kCheckBox,  // an automatic check box: a click toggles it
    kGroupBox,
    kStatic,
    kProgress,
};

// One control. Texts are in the system code page; the rectangle is in
// dialog units (left, top, right, bottom).
struct DialogItem {
    int32_t id;  // -1 for controls nobody addresses
    DialogItemKind kind;
    std::string text;
    Rect units;
};

struct DialogLayout {
    std::string title;     // system code page
    std::string faceName;  // the engine's face name, system code page
    int32_t pointSize;
    int32_t width;  // dialog units
    int32_t height;
    std::vector<DialogItem> items;
};

// The state of a control as the dialog holds it.
struct DialogItemState {
    DialogItem item;
    bool checked = false;
    bool enabled = true;
    int32_t low = 0;  // progress bars
    int32_t high = 100;
    int32_t position = 0;
};

struct DialogSnapshot {
    WindowHandle dialog = nullptr;
    WindowHandle owner = nullptr;
    uint32_t thread = 0;  // the thread that made it
    std::string title;
    Rect rect{};  // screen pixels
    bool visible = false;
    bool destroyed = false;
    std::vector<DialogItemState> items;

    // The first control of the id, or null.
    const DialogItemState* Find(int32_t id) const;
};

// The dialog's procedure (DialogProc) gets kWmInitDialog once, with the
// parameter of CreateModelessDialog in lParam, and kWmCommand with
// kBnClicked or kEnChange from the controls.

// Makes the dialog on the calling thread, hidden, centred on the screen;
// kWmInitDialog runs before it returns. Null when it cannot be made.
WindowHandle CreateModelessDialog(const DialogLayout& layout, WindowHandle owner, DialogProc proc,
                                  LParam parameter);
// Only the dialog's own thread may destroy it (DestroyWindow does the same).
bool DestroyDialog(WindowHandle dialog);
bool IsDialog(WindowHandle dialog);
bool ShowDialog(WindowHandle dialog, bool show);
// The dialog's own pointer-sized value.
intptr_t GetDialogData(WindowHandle dialog);
void SetDialogData(WindowHandle dialog, intptr_t value);
// Screen pixels; moving keeps the size.
bool GetDialogRect(WindowHandle dialog, Rect* rect);
bool MoveDialog(WindowHandle dialog, int32_t left, int32_t top);
bool SetDialogTitle(WindowHandle dialog, const char* title);

// Controls, by id (the first of an id). False when the dialog or the
// control does not exist.
bool SetDialogItemText(WindowHandle dialog, int32_t id, const char* text);
// The text, cut to fit `size` bytes with the terminator; -1 without the
// control, else the bytes copied.
int32_t GetDialogItemText(WindowHandle dialog, int32_t id, char* buffer, int32_t size);
bool CheckDialogButton(WindowHandle dialog, int32_t id, bool checked);
bool IsDialogButtonChecked(WindowHandle dialog, int32_t id);
bool EnableDialogItem(WindowHandle dialog, int32_t id, bool enabled);
bool IsDialogItemEnabled(WindowHandle dialog, int32_t id);
bool SetDialogProgressRange(WindowHandle dialog, int32_t id, int32_t low, int32_t high);
// The position is kept inside the range.
bool SetDialogProgressPos(WindowHandle dialog, int32_t id, int32_t position);

// A copy of the dialog's state; false when it does not exist.
bool GetDialogSnapshot(WindowHandle dialog, DialogSnapshot* out);

// What a user did, as a form reports it (from any thread): the dialog's
// thread applies it to the control and tells the procedure.
struct DialogUserStep {
    enum Kind : uint8_t { kType, kCheck, kClick, kClose } kind;
    int32_t id = 0;
    std::string text;  // kType: the edit's new text, system code page
};
void PostDialogUserStep(WindowHandle dialog, DialogUserStep step);

// The service that shows dialogs. Its calls come on the dialog's thread.
class DialogFormService {
public:
    virtual ~DialogFormService() = default;
    // Pixels per 4 horizontal and per 8 vertical dialog units of the
    // layout's font.
    virtual void BaseUnits(const DialogLayout& layout, int32_t* x, int32_t* y) = 0;
    virtual void Opened(const DialogSnapshot& dialog, const DialogLayout& layout) = 0;
    // Any change of title, place, visibility or a control.
    virtual void Changed(const DialogSnapshot& dialog) = 0;
    virtual void Closed(const DialogSnapshot& dialog) = 0;
};
// Null restores the headless form.
void SetDialogFormService(DialogFormService* service);

// The headless form: steps for the dialogs to come (or the one open), run
// one for each message the dialog's thread handles; and the record of the
// dialogs made since the last clear (the last state of each, in order).
void PushDialogUserStep(DialogUserStep step);
void ClearDialogUserSteps();
std::vector<DialogSnapshot> RecordedDialogs();
void ClearRecordedDialogs();

}  // namespace plat
