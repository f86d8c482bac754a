/*
 * Scripts the answers to the file and folder choosers, then checks the caller's buffer and the
 * record of what was shown.
 */
#include "platform/Chooser.h"

#include <gtest/gtest.h>

#include <cstring>

namespace plat {
namespace {

TEST(ChooserTest, ChosenPathsBecomeEnginePathsAndUnrepresentableOnesAreRefused) {
    // Queued answers and the record outlive a test; leftovers would shift the answers and upset
    // the count below.
    ClearChooserAnswers();
    TakeShownChoosers();
    struct Case {
        const char* what;
        const char* answer;  // UTF-8
        bool chosen;
        const char* path;  // CP932
    } cases[] = {
        {"plain", "/home/u/pic.bmp", true, "/home/u/pic.bmp"},
        {"japanese", "/home/u/\xE6\x97\xA5.bmp", true, "/home/u/\x93\xfa.bmp"},
        {"no cp932 form", "/home/u/\xE2\x98\x83.bmp", false, "init"},
        {"bad utf-8", "/home/u/\xFF.bmp", false, "init"},
        {"cancelled", "", false, "init"},
    };
    for (const Case& c : cases) {
        PushChooserAnswer(c.answer);
        // The buffer goes in holding the starting name, which a refused or cancelled choice has to
        // leave as it was.
        char path[64] = "init";
        OpenFileChooser chooser{"bitmap", "*.bmp", "pick", kOfnFileMustExist};
        EXPECT_EQ(ShowOpenFileChooser(nullptr, chooser, path, sizeof path), c.chosen) << c.what;
        EXPECT_STREQ(path, c.path) << c.what;
    }
    // Too long for the caller's room.
    PushChooserAnswer("/a/very/long/folder/name");
    // The answer has 24 characters, so it is refused whole instead of being cut to fit.
    char small[8] = "x";
    EXPECT_FALSE(ShowFolderChooser(nullptr, "folder", small, sizeof small));
    EXPECT_STREQ(small, "x");
    PushChooserAnswer("/pictures");
    char folder[32] = "/start";
    EXPECT_TRUE(ShowFolderChooser(nullptr, "folder", folder, sizeof folder));
    EXPECT_STREQ(folder, "/pictures");
    auto shown = TakeShownChoosers();
    // Refused choosers are recorded too: five from the table and two for folders.
    ASSERT_EQ(shown.size(), std::size(cases) + 2);
    EXPECT_FALSE(shown[0].folder);
    EXPECT_EQ(shown[0].title, "pick");
    EXPECT_EQ(shown[0].initial, "init");
    EXPECT_TRUE(shown.back().folder);
    EXPECT_EQ(shown.back().initial, "/start");
}

}  // namespace
}  // namespace plat
