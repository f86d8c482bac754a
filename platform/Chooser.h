// Open-file and folder choosers, as modal calls for the owner's thread.
//
// A service answers with a path in UTF-8 (the desktop's) which becomes an
// engine path; a path the system code page cannot hold is refused, as if
// the user had cancelled. The headless form answers from a queue of scripted
// paths (an empty one cancels; without any it cancels) after an optional
// delay, and records each chooser it was asked to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Modal.h"
#include "platform/WindowTypes.h"

namespace plat {

// Flags of an open-file chooser, with the values the engine uses.
constexpr uint32_t kOfnReadOnly = 0x1;
constexpr uint32_t kOfnFileMustExist = 0x1000;
constexpr uint32_t kOfnNoChangeDir = 0x8;

struct OpenFileChooser {
    const char* filterName;     // system code page, e.g. "bitmap (*.bmp)"
    const char* filterPattern;  // e.g. "*.bmp;*.jpg"
    const char* title;
    uint32_t flags;
};
// `path` holds the initial name and receives the chosen one (at most
// `pathSize` bytes with the terminator). False when cancelled, refused or
// the name does not fit.
bool ShowOpenFileChooser(WindowHandle owner, const OpenFileChooser& chooser, char* path,
                         size_t pathSize);

// A folder chooser: `folder` holds the initial folder and receives the
// chosen one.
bool ShowFolderChooser(WindowHandle owner, const char* title, char* folder, size_t folderSize);

class ChooserService {
public:
    virtual ~ChooserService() = default;
    // Shows the chooser (texts in UTF-8); `answer` gets the chosen path in
    // UTF-8 as its text (value 1), or value 0 for cancel, from any thread.
    virtual void ShowOpenFile(WindowHandle owner, const std::string& title,
                              const std::string& filterName, const std::string& filterPattern,
                              const std::string& initialPath, ModalAnswer* answer) = 0;
    virtual void ShowFolder(WindowHandle owner, const std::string& title,
                            const std::string& initialFolder, ModalAnswer* answer) = 0;
};
// Installs the service (null restores the headless one).
void SetChooserService(ChooserService* service);

// The headless script (UTF-8 paths) and record.
void PushChooserAnswer(const std::string& utf8Path, uint32_t delayMs = 0);
void ClearChooserAnswers();
struct ShownChooser {
    bool folder;
    std::string title;     // UTF-8
    std::string initial;   // UTF-8
    std::string answered;  // UTF-8, empty for cancel
};
std::vector<ShownChooser> TakeShownChoosers();

}  // namespace plat
