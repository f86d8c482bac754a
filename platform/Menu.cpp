/*
 * Keeps popup menus in one locked table and shows them through a service that can be replaced.
 * Menus refer to their submenus by key and not by pointer, so a key whose menu is gone finds
 * nothing. To show a menu, TrackPopupMenu copies its tree under the lock, gives the copy to the
 * service and waits for the answer with the lock released. The headless service has a lock of its
 * own for its script and its record.
 */
#include "platform/Menu.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

struct Item {
    uint32_t flags = 0;
    uint32_t id = 0;
    std::string text;
    uintptr_t submenu = 0;  // key of a menu that belongs to this one
};

struct MenuObj {
    std::vector<Item> items;
    bool owned = false;  // a submenu of another
};

// Answers from the front of the script, where a choice is a command and its delay. An empty script
// gives command 0 with no delay.
class HeadlessMenus : public MenuService {
public:
    void Show(const std::vector<MenuItemView>& items, Point p, WindowHandle owner,
              ModalAnswer* answer) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::pair<uint32_t, uint32_t> choice{0, 0};
        if (!choices.empty()) {
            choice = choices.front();
            choices.pop_front();
        }
        shown.push_back(ShownMenu{items, p, owner, choice.first});
        ModalReply r;
        r.value = choice.first;
        answer->Give(std::move(r), choice.second);
    }
    std::mutex mutex;
    std::deque<std::pair<uint32_t, uint32_t>> choices;
    std::vector<ShownMenu> shown;
};

struct Menus {
    std::mutex mutex;
    uintptr_t nextId = 1;
    std::unordered_map<uintptr_t, std::unique_ptr<MenuObj>> menus;
    MenuService* service = nullptr;
    HeadlessMenus headless;
};

// Made on first use and not freed, so menu calls still work while static objects are destroyed at
// exit.
Menus& M() {
    static Menus* m = new Menus;
    return *m;
}

uintptr_t Key(MenuHandle h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Needs the lock held. The pointer is good until the menu is erased, so it must not be kept past
// the lock.
MenuObj* FindLocked(MenuHandle h) {
    auto it = M().menus.find(Key(h));
    return it == M().menus.end() ? nullptr : it->second.get();
}

void DestroyLocked(uintptr_t key) {
    auto it = M().menus.find(key);
    if (it == M().menus.end()) return;
    // The keys are copied out first, because the erase frees the items that hold them.
    std::vector<uintptr_t> subs;
    for (auto& item : it->second->items) {
        if (item.submenu) subs.push_back(item.submenu);
    }
    M().menus.erase(it);
    for (uintptr_t s : subs) DestroyLocked(s);
}

// The item with that command, searched in submenus too.
Item* ByCommandLocked(MenuObj* m, uint32_t id, int depth = 0) {
    // The limit bounds the recursion however menus are nested; the menu first asked is at depth 0.
    if (!m || depth > 16) return nullptr;
    for (auto& item : m->items) {
        // The id of a popup or separator item is not compared. The search goes depth first, so the
        // first match in display order wins.
        if (!(item.flags & (kMfPopup | kMfSeparator)) && item.id == id) return &item;
        if (item.submenu) {
            if (Item* found = ByCommandLocked(FindLocked(reinterpret_cast<MenuHandle>(item.submenu)),
                                              id, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

Item* ItemLocked(MenuObj* m, uint32_t item, uint32_t flags) {
    if (!m) return nullptr;
    // A position counts from 0 within this menu alone.
    if (flags & kMfByPosition) return item < m->items.size() ? &m->items[item] : nullptr;
    return ByCommandLocked(m, item);
}

// Copies the tree so that it can be used without the lock. A submenu below the depth limit comes
// out empty.
std::vector<MenuItemView> ViewLocked(MenuObj* m, int depth = 0) {
    std::vector<MenuItemView> out;
    if (!m || depth > 16) return out;
    for (auto& item : m->items) {
        MenuItemView v{item.flags, item.id, item.text, {}};
        if (item.submenu) {
            v.submenu = ViewLocked(FindLocked(reinterpret_cast<MenuHandle>(item.submenu)), depth + 1);
        }
        out.push_back(std::move(v));
    }
    return out;
}

// Whether the command names an item the user could choose.
bool Choosable(const std::vector<MenuItemView>& items, uint32_t id) {
    for (auto& v : items) {
        if (v.flags & kMfPopup) {
            if (Choosable(v.submenu, id)) return true;
        } else if (!(v.flags & (kMfSeparator | kMfGrayed | kMfDisabled)) && v.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

MenuHandle CreatePopupMenu() {
    std::lock_guard<std::mutex> lock(M().mutex);
    // The counter starts at 1 and is shifted, so the first key is 0x14 and the second 0x24. No key
    // is 0, which in an item means no submenu.
    const uintptr_t key = (M().nextId++ << 4) | 0x4;
    M().menus[key] = std::make_unique<MenuObj>();
    return reinterpret_cast<MenuHandle>(key);
}

bool DestroyMenu(MenuHandle menu) {
    std::lock_guard<std::mutex> lock(M().mutex);
    MenuObj* m = FindLocked(menu);
    if (!m) return false;
    // A submenu leaves its parent's items when destroyed on its own.
    if (m->owned) {
        for (auto& [k, other] : M().menus) {
            auto& items = other->items;
            for (auto& item : items) {
                if (item.submenu == Key(menu)) {
                    // The parent keeps the item and its text as a plain item, so the positions of
                    // the items after it don't change.
                    item.submenu = 0;
                    item.flags &= ~kMfPopup;
                }
            }
        }
    }
    DestroyLocked(Key(menu));
    return true;
}

bool InsertMenu(MenuHandle menu, uint32_t position, uint32_t flags, uintptr_t idOrSubmenu,
                const char* text) {
    std::lock_guard<std::mutex> lock(M().mutex);
    MenuObj* m = FindLocked(menu);
    if (!m) return false;
    Item item;
    // kMfByPosition tells how to read `position` and is not a state of the item, so it is not
    // stored.
    item.flags = flags & (kMfGrayed | kMfDisabled | kMfChecked | kMfPopup | kMfSeparator);
    if (flags & kMfPopup) {
        MenuObj* sub = FindLocked(reinterpret_cast<MenuHandle>(idOrSubmenu));
        // A menu can have one parent at most and can't be put directly into itself. The refusal
        // comes before any change to either menu.
        if (!sub || sub == m || sub->owned) return false;
        sub->owned = true;
        item.submenu = idOrSubmenu;
    } else {
        item.id = static_cast<uint32_t>(idOrSubmenu);
    }
    if (text && !(flags & kMfSeparator)) item.text = text;
    // Stays at the end when the position is too large or no item has the command.
    auto at = m->items.end();
    if (position != 0xFFFFFFFFu) {
        if (flags & kMfByPosition) {
            if (position < m->items.size()) at = m->items.begin() + position;
        } else {
            for (auto it = m->items.begin(); it != m->items.end(); ++it) {
                // Looks at this menu's own items, while ItemLocked searches submenus as well.
                if (!it->submenu && it->id == position) {
                    at = it;
                    break;
                }
            }
        }
    }
    m->items.insert(at, std::move(item));
    return true;
}

bool AppendMenu(MenuHandle menu, uint32_t flags, uintptr_t idOrSubmenu, const char* text) {
    return InsertMenu(menu, 0xFFFFFFFFu, flags | kMfByPosition, idOrSubmenu, text);
}

uint32_t CheckMenuItem(MenuHandle menu, uint32_t item, uint32_t flags) {
    std::lock_guard<std::mutex> lock(M().mutex);
    Item* i = ItemLocked(FindLocked(menu), item, flags);
    if (!i) return 0xFFFFFFFFu;
    const uint32_t old = i->flags & kMfChecked;
    // Replaces the check bit alone: an item with 0x0009 that is unchecked keeps 0x0001, and the
    // answer is 0x0008.
    i->flags = (i->flags & ~kMfChecked) | (flags & kMfChecked);
    return old;
}

uint32_t EnableMenuItem(MenuHandle menu, uint32_t item, uint32_t flags) {
    std::lock_guard<std::mutex> lock(M().mutex);
    Item* i = ItemLocked(FindLocked(menu), item, flags);
    if (!i) return 0xFFFFFFFFu;
    const uint32_t old = i->flags & (kMfGrayed | kMfDisabled);
    i->flags = (i->flags & ~(kMfGrayed | kMfDisabled)) | (flags & (kMfGrayed | kMfDisabled));
    return old;
}

int GetMenuItemCount(MenuHandle menu) {
    std::lock_guard<std::mutex> lock(M().mutex);
    MenuObj* m = FindLocked(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

uint32_t TrackPopupMenu(MenuHandle menu, uint32_t flags, int32_t x, int32_t y, int32_t,
                        WindowHandle owner, const Rect*) {
    std::vector<MenuItemView> view;
    MenuService* service;
    {
        std::lock_guard<std::mutex> lock(M().mutex);
        MenuObj* m = FindLocked(menu);
        if (!m || !IsWindow(owner)) return 0;
        view = ViewLocked(m);
        // The pointer is used after the lock is released, so an installed service must outlive the
        // menus it is showing.
        service = M().service ? M().service : &M().headless;
    }
    ModalAnswer answer;
    service->Show(view, Point{x, y}, owner, &answer);
    // The lock must be free here: messages handled during the wait may lead to menu calls, and
    // those take it.
    if (!RunModalUntil(owner, answer)) return 0;
    uint32_t id = static_cast<uint32_t>(answer.Take().value);
    // Tests the answer against the copy that was shown, since the menu itself may have changed or
    // gone meanwhile.
    if (!Choosable(view, id)) id = 0;
    if (flags & kTpmReturnCmd) return id;
    // With kTpmNoNotify nothing is posted, but the answer still tells whether a command was
    // chosen.
    if (id && !(flags & kTpmNoNotify)) PostMessage(owner, kWmCommand, id, 0);
    return id ? 1 : 0;
}

void SetMenuService(MenuService* service) {
    std::lock_guard<std::mutex> lock(M().mutex);
    M().service = service;
}

void PushMenuChoice(uint32_t command, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(M().headless.mutex);
    M().headless.choices.emplace_back(command, delayMs);
}

void ClearMenuChoices() {
    std::lock_guard<std::mutex> lock(M().headless.mutex);
    M().headless.choices.clear();
}

std::vector<ShownMenu> TakeShownMenus() {
    std::lock_guard<std::mutex> lock(M().headless.mutex);
    std::vector<ShownMenu> out;
    // The swap hands over the record and leaves it empty, so a menu is reported once.
    out.swap(M().headless.shown);
    return out;
}

}  // namespace plat
