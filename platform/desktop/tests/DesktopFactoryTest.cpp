#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/desktop/DesktopBackend.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

// Runs in its own process (one test per process under CTest), before GTK
// has ever started there.
TEST(DesktopFactoryTest, WithoutAnXDisplayTheFactoryAnswersNullAndSaysSo) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    plat::testing::DebugCapture debug;
    EXPECT_EQ(CreateDesktopBackend(), nullptr);
    EXPECT_NE(debug.All().find("no X display"), std::string::npos) << debug.All();
}

}  // namespace
}  // namespace plat::desktop
