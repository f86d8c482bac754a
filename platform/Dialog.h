// Dialogs: message boxes.
//
// The dialog service is part of the window backend. The headless form (the
// default) never blocks: it answers from a queue of scripted answers that
// tests fill, else with the safe answer of the button set (No, Cancel or
// OK), and it records every dialog it was asked to show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace plat {

// Button sets and flags of a message box, with the values the engine uses.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbAbortRetryIgnore = 0x2;
constexpr uint32_t kMbYesNoCancel = 0x3;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbRetryCancel = 0x5;
constexpr uint32_t kMbButtonMask = 0xF;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbTopmost = 0x40000;

// Texts are in the system code page. Returns kIdYes, kIdNo, ...
int ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint32_t style);

// Flags of a save-file dialog, with the values the engine uses.
constexpr uint32_t kOfnOverwritePrompt = 0x2;
constexpr uint32_t kOfnHideReadOnly = 0x4;
constexpr uint32_t kOfnPathMustExist = 0x800;

// A save-file dialog. Texts are in the system code page.
struct SaveFileDialog {
    const char* filterName;     // e.g. "text file (*.txt)"
    const char* filterPattern;  // e.g. "*.txt"
    const char* title;
    const char* defaultExtension;  // added to a chosen name that has none; may be null
    uint32_t flags;
};

// Asks for the name of a file to save. `path` holds the initial name and
// receives the chosen one (system code page, at most `pathSize` bytes with
// the terminator). False when the user cancelled or the name does not fit.
bool ShowSaveFileDialog(WindowHandle owner, const SaveFileDialog& dialog, char* path,
                        size_t pathSize);

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual int MessageBox(WindowHandle owner, const char* text, const char* caption,
                           uint32_t style) = 0;
    // `path` holds the initial name and receives the chosen one. A service
    // without file dialogs cancels.
    virtual bool SaveFileName(WindowHandle owner, const SaveFileDialog& dialog, std::string* path) {
        return false;
    }
};

// Installs the service that shows dialogs (null restores the headless one).
void SetDialogService(DialogService* service);

// The headless service's script and record.
struct ShownDialog {
    std::string text;     // system code page, as passed (a file dialog: the filter name)
    std::string caption;  // system code page, as passed (a file dialog: the title)
    uint32_t style;       // a file dialog: its flags
    int answer;           // a file dialog: kIdOk or kIdCancel
    bool saveFile = false;
    std::string path;  // a file dialog: the name answered
    WindowHandle owner = nullptr;
};
void PushDialogAnswer(int answer);
// The next save-file dialog answers `path`; an empty path cancels it. Without
// a scripted answer a save-file dialog cancels.
void PushSaveFileAnswer(const std::string& path);
void ClearDialogAnswers();
std::vector<ShownDialog> TakeShownDialogs();

// The answer the headless service gives without a script.
int SafeDialogAnswer(uint32_t style);

}  // namespace plat
