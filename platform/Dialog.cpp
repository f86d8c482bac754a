/*
 * Sends each dialog request to the installed service, or to a headless one that answers from
 * scripted queues. One mutex guards the choice of service and is released before the service is
 * called; a second, inside the headless object, guards its answers and its record. Scripts and
 * records belong to the headless object alone, so a test fills the queues before the dialog and
 * collects the record afterwards.
 */
#include "platform/Dialog.h"

#include <string.h>

#include <deque>
#include <mutex>

namespace plat {
namespace {

class HeadlessDialogs : public DialogService {
public:
    int MessageBox(WindowHandle owner, const char* text, const char* caption,
                   uint32_t style) override {
        std::lock_guard<std::mutex> lock(mutex);
        int answer = SafeDialogAnswer(style);
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        shown.push_back(
            ShownDialog{text ? text : "", caption ? caption : "", style, answer, false, {}, owner});
        return answer;
    }

    bool SaveFileName(WindowHandle, const SaveFileDialog& dialog, std::string* path) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::string chosen;
        if (!fileAnswers.empty()) {
            chosen = fileAnswers.front();
            fileAnswers.pop_front();
        }
        shown.push_back(ShownDialog{dialog.filterName ? dialog.filterName : "",
                                    dialog.title ? dialog.title : "", dialog.flags,
                                    chosen.empty() ? kIdCancel : kIdOk, true, chosen});
        // No script and an empty scripted name both cancel, and leave the caller's name as it was.
        if (chosen.empty()) return false;
        *path = chosen;
        return true;
    }

    std::mutex mutex;
    std::deque<int> answers;
    std::deque<std::string> fileAnswers;
    std::vector<ShownDialog> shown;
};

HeadlessDialogs& Headless() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static HeadlessDialogs* h = new HeadlessDialogs();
    return *h;
}

std::mutex g_serviceMutex;
DialogService* g_service = nullptr;

}  // namespace

int SafeDialogAnswer(uint32_t style) {
    // Icon and placement flags are masked off: kMbYesNo with kMbIconWarning is 0x34, which leaves
    // 0x4 and answers No.
    switch (style & kMbButtonMask) {
        case kMbOk: return kIdOk;
        case kMbAbortRetryIgnore: return kIdAbort;
        case kMbYesNo: return kIdNo;
        default: return kIdCancel;
    }
}

int ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint32_t style) {
    DialogService* service;
    {
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        // Only the choice is made under the lock. A dialog may stay open for long, and must not
        // hold up SetDialogService or a second dialog.
        service = g_service ? g_service : &Headless();
    }
    return service->MessageBox(owner, text, caption, style);
}

bool ShowSaveFileDialog(WindowHandle owner, const SaveFileDialog& dialog, char* path,
                        size_t pathSize) {
    if (!path || pathSize == 0) return false;
    DialogService* service;
    {
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        service = g_service ? g_service : &Headless();
    }
    // strnlen keeps the read inside the buffer even when the initial name has no terminator.
    std::string chosen(path, strnlen(path, pathSize));
    if (!service->SaveFileName(owner, dialog, &chosen) || chosen.empty()) return false;
    // A name without an extension gets the default one, whatever the service.
    size_t base = chosen.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    // Only the last path component is searched for a dot: "/out.d/report" with the extension "txt"
    // becomes "/out.d/report.txt".
    if (dialog.defaultExtension && *dialog.defaultExtension &&
        chosen.find('.', base) == std::string::npos) {
        chosen += '.';
        chosen += dialog.defaultExtension;
    }
    // The terminator needs a byte too: "report.txt" has 10 characters and fits from a size of 11.
    // On failure the caller's buffer is unchanged.
    if (chosen.size() >= pathSize) return false;
    memcpy(path, chosen.c_str(), chosen.size() + 1);
    return true;
}

void SetDialogService(DialogService* service) {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_service = service;
}

void PushDialogAnswer(int answer) {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().answers.push_back(answer);
}

void PushSaveFileAnswer(const std::string& path) {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().fileAnswers.push_back(path);
}

void ClearDialogAnswers() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().answers.clear();
    Headless().fileAnswers.clear();
}

std::vector<ShownDialog> TakeShownDialogs() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    std::vector<ShownDialog> out;
    // The swap empties the record, so each dialog is handed out once.
    out.swap(Headless().shown);
    return out;
}

}  // namespace plat
