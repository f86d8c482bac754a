#include "platform/Tray.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

// Serves while no other service is set: it records the icons it is given under a mutex of its own,
// and accepts every add and change, even a change to an icon it does not hold.
class HeadlessTray : public TrayService {
public:
    bool Add(const TrayIconView& icon) override {
        std::lock_guard<std::mutex> lock(mutex);
        icons.push_back(icon);
        return true;
    }
    bool Modify(const TrayIconView& icon) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& i : icons) {
            if (i.window == icon.window && i.id == icon.id) i = icon;
        }
        return true;
    }
    void Remove(WindowHandle window, uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        icons.erase(std::remove_if(icons.begin(), icons.end(),
                                   [&](const TrayIconView& i) {
                                       return i.window == window && i.id == id;
                                   }),
                    icons.end());
    }
    std::mutex mutex;
    std::vector<TrayIconView> icons;
};

struct Tray {
    std::mutex mutex;
    std::vector<TrayIconView> icons;  // what the program added
    TrayService* service = nullptr;
    HeadlessTray headless;
};

Tray& T() {
    static Tray* t = new Tray;
    return *t;
}

TrayService& ServiceLocked() {
    return T().service ? *T().service : T().headless;
}

// Icons of windows that are gone are taken away.
void PurgeLocked(std::vector<TrayIconView>* gone) {
    auto& icons = T().icons;
    for (auto it = icons.begin(); it != icons.end();) {
        if (IsWindow(it->window)) {
            ++it;
        } else {
            // Collected for the caller, which tells the service once the lock is released.
            gone->push_back(*it);
            it = icons.erase(it);
        }
    }
}

bool IsTrayMouseMessage(uint32_t m) {
    return m == kWmContextMenu || (m >= kWmMouseMove && m <= kWmMButtonDblClk);
}

}  // namespace

bool ShellNotifyIcon(uint32_t command, const NotifyIconData* data) {
    if (!data) return false;
    std::vector<TrayIconView> gone;
    TrayService* service;
    TrayIconView view;
    bool ok = true;
    bool known = true;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        PurgeLocked(&gone);
        // The pointer is used after unlocking, so a service being replaced must outlive the calls
        // already running.
        service = &ServiceLocked();
        auto it = std::find_if(T().icons.begin(), T().icons.end(), [&](const TrayIconView& i) {
            return i.window == data->window && i.id == data->id;
        });
        switch (command) {
            case kNimAdd:
                // A second icon with the same window and id is refused, as is one for a window
                // that does not exist.
                known = it == T().icons.end() && IsWindow(data->window);
                if (known) {
                    view = TrayIconView{data->window, data->id, 0, nullptr, {}};
                    // Inserting may move the vector's storage, so the iterator is taken anew for
                    // the field updates below.
                    it = T().icons.insert(T().icons.end(), view);
                }
                break;
            case kNimModify:
                known = it != T().icons.end();
                break;
            case kNimDelete:
                known = it != T().icons.end();
                if (known) {
                    // Copied first, because erasing invalidates the iterator and the service still
                    // needs the window and id.
                    view = *it;
                    T().icons.erase(it);
                }
                break;
            default:
                known = false;
                break;
        }
        // Only flagged fields change; the others keep their earlier values, or 0, null and empty
        // for a new icon.
        if (known && command != kNimDelete) {
            if (data->flags & kNifMessage) it->callbackMessage = data->callbackMessage;
            if (data->flags & kNifIcon) it->icon = data->icon;
            // The length is bounded by the array, so a tip that fills it needs no terminator.
            if (data->flags & kNifTip) it->tip.assign(data->tip, strnlen(data->tip, sizeof data->tip));
            view = *it;
        }
    }
    // Done even when the command is refused, since the list has already dropped these icons.
    for (auto& g : gone) service->Remove(g.window, g.id);
    if (!known) return false;
    switch (command) {
        case kNimAdd:
            ok = service->Add(view);
            if (!ok) {
                // Takes the new icon back out when the service refuses it. The list may have
                // changed while unlocked, so the icon is searched for again.
                std::lock_guard<std::mutex> lock(T().mutex);
                auto& icons = T().icons;
                icons.erase(std::remove_if(icons.begin(), icons.end(),
                                           [&](const TrayIconView& i) {
                                               return i.window == view.window && i.id == view.id;
                                           }),
                            icons.end());
            }
            break;
        case kNimModify:
            ok = service->Modify(view);
            break;
        default:
            service->Remove(view.window, view.id);
            break;
    }
    return ok;
}

void SetTrayService(TrayService* service) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().service = service;
}

bool DeliverTrayEvent(WindowHandle window, uint32_t id, uint32_t mouseMessage) {
    if (!IsTrayMouseMessage(mouseMessage)) return false;
    uint32_t callback = 0;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        for (auto& i : T().icons) {
            if (i.window == window && i.id == id) callback = i.callbackMessage;
        }
    }
    // A callback of 0 means no such icon or no message set, and nothing is posted. Otherwise the
    // window receives the id first and the mouse message second.
    return callback && PostMessage(window, callback, id, static_cast<LParam>(mouseMessage));
}

std::vector<TrayIconView> HeadlessTrayIcons() {
    std::lock_guard<std::mutex> lock(T().headless.mutex);
    return T().headless.icons;
}

}  // namespace plat
