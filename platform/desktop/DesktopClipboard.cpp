// The desktop's clipboard through GtkClipboard. Reads ask the owner of the
// selection and wait for its answer for a bounded time, so an owner that
// never answers costs a reader that long and no more.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/Clipboard.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {
namespace {

constexpr uint32_t kDefaultReadLimitMs = 2000;
std::atomic<uint32_t> g_readLimitMs{kDefaultReadLimitMs};

// What the GTK thread answers a reader with; it may come after the reader
// stopped waiting, so both hold it.
struct Read {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool has = false;
    std::string text;
};

// GTK thread: the reads whose owner has not answered yet, held here so
// that one the process ends before is still reachable.
std::set<std::shared_ptr<Read>>& Pending() {
    static auto* pending = new std::set<std::shared_ptr<Read>>;
    return *pending;
}

std::shared_ptr<Read> TakePending(gpointer data) {
    std::shared_ptr<Read> held;
    for (const auto& p : Pending()) {
        if (p.get() == data) held = p;
    }
    if (held) Pending().erase(held);
    return held;
}

void Finish(Read& r, const char* text, size_t length) {
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.answered = true;
        if (text) {
            r.has = true;
            // Outside data: no more than the clipboard ever converts.
            r.text.assign(text, std::min(length, kMaxClipboardBytes));
        }
    }
    r.done.notify_all();
}

// The text in another form (GTK converts it, and refuses what is not
// valid), after the owner had no UTF-8.
void OnText(GtkClipboard*, const gchar* text, gpointer data) {
    if (std::shared_ptr<Read> held = TakePending(data)) {
        Finish(*held, text, text ? strnlen(text, kMaxClipboardBytes) : 0);
    }
}

// UTF-8 as the owner gave it: the clipboard's conversions make invalid
// sequences U+FFFD, where GTK's would drop the whole text.
void OnUtf8(GtkClipboard* clipboard, GtkSelectionData* data, gpointer read) {
    const gint length = data ? gtk_selection_data_get_length(data) : -1;
    if (length < 0) {
        gtk_clipboard_request_text(clipboard, OnText, read);
        return;
    }
    if (std::shared_ptr<Read> held = TakePending(read)) {
        const char* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
        Finish(*held, bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
    }
}

class DesktopClipboard : public ClipboardService {
public:
    bool SetText(const std::string& utf8) override {
        RunOnGtk([utf8] {
            GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(c, utf8.data(), static_cast<gint>(utf8.size()));
            // Kept for readers that come after this program ends.
            gtk_clipboard_set_can_store(c, nullptr, 0);
        });
        return true;
    }

    bool GetText(std::string* utf8) override {
        auto read = std::make_shared<Read>();
        RunOnGtk([read] {
            Pending().insert(read);
            gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                           gdk_atom_intern_static_string("UTF8_STRING"), OnUtf8,
                                           read.get());
        });
        std::unique_lock<std::mutex> lock(read->mutex);
        const auto limit = std::chrono::milliseconds(g_readLimitMs.load());
        if (!read->done.wait_for(lock, limit, [&] { return read->answered; })) return false;
        if (read->has && utf8) *utf8 = read->text;
        return read->has;
    }
};

}  // namespace

void InstallDesktopClipboard() {
    static DesktopClipboard* clipboard = new DesktopClipboard;
    SetClipboardService(clipboard);
}

void SetClipboardReadLimit(uint32_t ms) {
    g_readLimitMs = ms ? ms : kDefaultReadLimitMs;
}

}  // namespace plat::desktop
