/*
 * Drives the tray icon calls through an icon's whole life: add, modify, mouse event, delete, and
 * loss of its window. Record builds the request, ShellNotifyIcon applies it, and HeadlessTrayIcons
 * returns the resulting list for inspection. Mouse events enter through DeliverTrayEvent and come
 * back out of the message queue as the callback message that the icon was added with.
 */
#include "platform/Tray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    return DefWindowProc(w, m, wp, lp);
}

NotifyIconData Record(WindowHandle w, uint32_t flags, const char* tip) {
    NotifyIconData d{};
    d.size = 488;
    d.window = w;
    d.id = 101;
    d.flags = flags;
    d.callbackMessage = kWmUser + 1;
    d.icon = reinterpret_cast<IconHandle>(0x10);
    // The record starts zeroed and the copy stops one byte short, so even a tip that is too long
    // stays terminated.
    std::strncpy(d.tip, tip, sizeof d.tip - 1);
    return d;
}

TEST(TrayTest, AddModifyDeleteAndTheCallbackCarriesTheMouseMessage) {
    WindowClass c{};
    c.proc = &Proc;
    c.className = "TrayTestClass";
    RegisterClass(&c);
    WindowHandle w = CreateWindowEx(0, "TrayTestClass", "t", kWsPopup, 0, 0, 1, 1, nullptr,
                                    nullptr, nullptr, nullptr);
    NotifyIconData d = Record(w, kNifMessage | kNifIcon | kNifTip, "Pellamor Clock");
    ASSERT_TRUE(ShellNotifyIcon(kNimAdd, &d));
    EXPECT_FALSE(ShellNotifyIcon(kNimAdd, &d));  // there already
    // The list is read again after the change below, because this variable holds what the earlier
    // call returned.
    auto icons = HeadlessTrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "Pellamor Clock");
    EXPECT_EQ(icons[0].callbackMessage, kWmUser + 1);

    NotifyIconData tip = Record(w, kNifTip, "new tip");
    ASSERT_TRUE(ShellNotifyIcon(kNimModify, &tip));
    icons = HeadlessTrayIcons();
    EXPECT_EQ(icons[0].tip, "new tip");
    EXPECT_EQ(icons[0].icon, d.icon);  // kept: not named in the flags

    ASSERT_TRUE(DeliverTrayEvent(w, 101, kWmRButtonUp));
    EXPECT_FALSE(DeliverTrayEvent(w, 101, kWmUser + 7));  // not a mouse message
    EXPECT_FALSE(DeliverTrayEvent(w, 102, kWmLButtonUp));
    Msg m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmUser + 1);
    EXPECT_EQ(m.wParam, 101u);
    EXPECT_EQ(m.lParam, static_cast<LParam>(kWmRButtonUp));
    // Three events were delivered but one message came out: a wrong message number or an unknown
    // icon id posts nothing.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));

    ASSERT_TRUE(ShellNotifyIcon(kNimDelete, &d));
    EXPECT_FALSE(ShellNotifyIcon(kNimDelete, &d));
    // Modifying never creates an icon; once deleted, it has to be added again.
    EXPECT_FALSE(ShellNotifyIcon(kNimModify, &d));
    EXPECT_TRUE(HeadlessTrayIcons().empty());

    // An icon goes with its window.
    ASSERT_TRUE(ShellNotifyIcon(kNimAdd, &d));
    DestroyWindow(w);
    EXPECT_FALSE(ShellNotifyIcon(kNimAdd, &d));  // no window
    EXPECT_TRUE(HeadlessTrayIcons().empty());
}

}  // namespace
}  // namespace plat
