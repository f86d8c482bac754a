/*
 * Runs open-file and folder choosers as blocking calls. A public call turns the caller's system
 * code page texts into UTF-8 and passes them to the current service with a ModalAnswer on its own
 * stack; Deliver then waits for the reply and writes the path back in the caller's encoding.
 * Without an installed service, the headless one replies from a queue and records what it was
 * asked. The service pointer and the headless queue have separate mutexes.
 */
#include "platform/Chooser.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Window.h"

namespace plat {
namespace {

constexpr size_t kMaxPathBytes = 4096;

class HeadlessChoosers : public ChooserService {
public:
    void ShowOpenFile(WindowHandle, const std::string& title, const std::string&,
                      const std::string&, const std::string& initial,
                      ModalAnswer* answer) override {
        Answer(false, title, initial, answer);
    }
    void ShowFolder(WindowHandle, const std::string& title, const std::string& initial,
                    ModalAnswer* answer) override {
        Answer(true, title, initial, answer);
    }
    void Answer(bool folder, const std::string& title, const std::string& initial,
                ModalAnswer* answer) {
        std::lock_guard<std::mutex> lock(mutex);
        // With no scripted answer left, this pair stays an empty path with delay 0, which is a
        // cancel without delay.
        std::pair<std::string, uint32_t> a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        shown.push_back(ShownChooser{folder, title, initial, a.first});
        ModalReply r;
        r.value = a.first.empty() ? 0 : 1;
        r.text = a.first;
        answer->Give(std::move(r), a.second);
    }
    std::mutex mutex;
    std::deque<std::pair<std::string, uint32_t>> answers;
    std::vector<ShownChooser> shown;
};

struct Choosers {
    std::mutex mutex;
    ChooserService* service = nullptr;
    HeadlessChoosers headless;
};

Choosers& C() {
    // Never destroyed, so choosers stay usable while other static objects are torn down at exit.
    static Choosers* c = new Choosers;
    return *c;
}

// The lock covers the choice of service, not its use, so an installed service must outlive any
// chooser call that has picked it up.
ChooserService& Service() {
    std::lock_guard<std::mutex> lock(C().mutex);
    return C().service ? *C().service : C().headless;
}

std::string Utf8Of(const char* sjis) {
    return sjis ? SjisToUtf8(sjis) : std::string();
}

// The chosen UTF-8 path as engine text in `out`; false when cancelled,
// refused or too long.
bool Deliver(WindowHandle owner, ModalAnswer& answer, char* out, size_t outSize) {
    if (!RunModalUntil(owner, answer)) return false;
    ModalReply r = answer.Take();
    if (r.value == 0 || r.text.empty() || r.text.size() > kMaxPathBytes) return false;
    bool replaced = false, lossless = false;
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so after the size check above
    // this limit cannot cut a path short.
    const std::u16string wide = Utf8ToUtf16Lenient(r.text, kMaxPathBytes, &replaced);
    const std::string sjis = Utf16ToSjis(wide, &lossless);
    // A path altered by either conversion would name a different file, so it is refused. The size
    // test leaves room for the terminator: a 260-byte buffer takes at most 259 bytes. Until the
    // copy below, the caller's buffer still holds its initial name.
    if (replaced || !lossless || sjis.size() >= outSize) return false;
    std::memcpy(out, sjis.c_str(), sjis.size() + 1);
    return true;
}

}  // namespace

bool ShowOpenFileChooser(WindowHandle owner, const OpenFileChooser& chooser, char* path,
                         size_t pathSize) {
    if (!path || pathSize == 0) return false;
    ModalAnswer answer;
    // The initial path is read with strnlen, so a buffer without a terminator is not read past its
    // size.
    Service().ShowOpenFile(owner, Utf8Of(chooser.title), Utf8Of(chooser.filterName),
                           Utf8Of(chooser.filterPattern),
                           SjisToUtf8(std::string(path, strnlen(path, pathSize))), &answer);
    return Deliver(owner, answer, path, pathSize);
}

bool ShowFolderChooser(WindowHandle owner, const char* title, char* folder, size_t folderSize) {
    if (!folder || folderSize == 0) return false;
    ModalAnswer answer;
    Service().ShowFolder(owner, Utf8Of(title),
                         SjisToUtf8(std::string(folder, strnlen(folder, folderSize))), &answer);
    return Deliver(owner, answer, folder, folderSize);
}

void SetChooserService(ChooserService* service) {
    std::lock_guard<std::mutex> lock(C().mutex);
    C().service = service;
}

void PushChooserAnswer(const std::string& utf8Path, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(C().headless.mutex);
    C().headless.answers.emplace_back(utf8Path, delayMs);
}

void ClearChooserAnswers() {
    std::lock_guard<std::mutex> lock(C().headless.mutex);
    C().headless.answers.clear();
}

std::vector<ShownChooser> TakeShownChoosers() {
    std::lock_guard<std::mutex> lock(C().headless.mutex);
    std::vector<ShownChooser> out;
    // The swap empties the record, so the next call returns just the choosers shown since this
    // one.
    out.swap(C().headless.shown);
    return out;
}

}  // namespace plat
