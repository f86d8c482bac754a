#include "platform/Dialog.h"

#include <deque>
#include <mutex>

namespace plat {
namespace {

class HeadlessDialogs : public DialogService {
public:
    int MessageBox(WindowHandle, const char* text, const char* caption,
                   uint32_t style) override {
        std::lock_guard<std::mutex> lock(mutex);
        int answer = SafeDialogAnswer(style);
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        shown.push_back(ShownDialog{text ? text : "", caption ? caption : "", style, answer});
        return answer;
    }

    std::mutex mutex;
    std::deque<int> answers;
    std::vector<ShownDialog> shown;
};

HeadlessDialogs& Headless() {
    static HeadlessDialogs* h = new HeadlessDialogs();
    return *h;
}

std::mutex g_serviceMutex;
DialogService* g_service = nullptr;

}  // namespace

int SafeDialogAnswer(uint32_t style) {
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
        service = g_service ? g_service : &Headless();
    }
    return service->MessageBox(owner, text, caption, style);
}

void SetDialogService(DialogService* service) {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_service = service;
}

void PushDialogAnswer(int answer) {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().answers.push_back(answer);
}

void ClearDialogAnswers() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().answers.clear();
}

std::vector<ShownDialog> TakeShownDialogs() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    std::vector<ShownDialog> out;
    out.swap(Headless().shown);
    return out;
}

}  // namespace plat
