/*
 * Tests how a character archive becomes a list of timed pictures, and how the clock picks one of
 * them for a given minute. The fixture writes small archives into a folder, then either loads one
 * straight into a ClockCharacter or has the app scan the folder. Loading reads the index only; a
 * picture is decoded later, when FindAnimation selects its item or LoadAnimations asks for the
 * whole list. The matching rule is also checked on its own, without archives, over all 1440
 * minutes of a day. The app tests build on the same fixture and read what ApplyCharacter and
 * UpdateClock left recorded in face_.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clock/tests/ClockTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace clocktest;

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

class ClockCharacterTest : public ClockFixture {
protected:
    // Builds an archive in folder_ and returns its path. The file list is taken by value, so
    // index.xml can be put at the front without touching the caller's list. An empty indexXml adds
    // no index entry, which is how an archive without an index is made.
    fs::path Write(const char* name, const std::string& indexXml,
                   std::vector<std::pair<std::string, std::string>> files = {}) {
        if (!indexXml.empty()) files.insert(files.begin(), {"index.xml", indexXml});
        const fs::path path = folder_ / name;
        WriteFile(path, ArchiveBytes(files));
        return path;
    }
};

TEST_F(ClockCharacterTest, ReadsTheCharacterElementAndItsImages) {
    // Each element tests one reading rule. Child names are case-sensitive, so "Image" is skipped,
    // as is the unknown "note", and four items remain in document order. Option words are split on
    // runs of spaces and unknown ones such as "shout" are ignored. Times become minutes since
    // midnight: "18:30" is 18 * 60 + 30 = 1110 and "1:5" is 65. Absent attributes give an empty
    // name or 0.
    const fs::path path = Write(
        "a.bxd", std::string(kXmlHead) +
                     "<Character name=\"Mofu\" thema=\"2\" timer=\"-1\" alarm=\"3\">\n"
                     "  <image file=\"day.oza\" begin=\"6:00\" end=\"18:30\"/>\n"
                     "  <Image file=\"ignored.oza\"/>\n"
                     "  <note file=\"ignored.oza\"/>\n"
                     "  <image file=\"a.oza\" option=\"  alarm  shout \" end=\"0:10\"/>\n"
                     "  <image file=\"t.oza\" option=\"timer alarm\" begin=\"1:5\" end=\"7\"/>\n"
                     "  <image option=\"\"/>\n"
                     "</Character>\n");
    ClockCharacter c;
    ASSERT_EQ(c.Load(path.c_str()), 0);
    EXPECT_STREQ(c.archivePath.GetText(), path.c_str());
    EXPECT_STREQ(c.name.GetText(), "Mofu");
    EXPECT_EQ(c.theme, 2);
    EXPECT_EQ(c.timerPage, -1);
    EXPECT_EQ(c.alarmPage, 3);
    ASSERT_EQ(c.items.GetLength(), 4u);
    struct Expect {
        const char* file;
        uint32_t options, begin, end;
    };
    const Expect expect[] = {
        {"day.oza", 0, 360, 1110},
        {"a.oza", kClockItemAlarm, 0, 10},
        {"t.oza", kClockItemAlarm | kClockItemTimer, 65, 420},  // "7": hours only
        {"", 0, 0, 0},
    };
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c.items.GetAt(i)->file.GetText(), expect[i].file);
        EXPECT_EQ(c.items.GetAt(i)->options, expect[i].options);
        EXPECT_EQ(c.items.GetAt(i)->begin, expect[i].begin);
        EXPECT_EQ(c.items.GetAt(i)->end, expect[i].end);
        // Load must leave the pictures undecoded; none of the named files is even in this archive.
        EXPECT_FALSE(c.items.GetAt(i)->IsLoaded());
    }
}

TEST_F(ClockCharacterTest, NameDefaultsAndDamagedArchivesAreDropped) {
    Write("good.bxd", std::string(kXmlHead) + "<character/>");
    Write("no-index.bxd", "", {{"other.xml", "<character/>"}});
    Write("no-character.bxd", std::string(kXmlHead) + "<person/>");
    WriteFile(folder_ / "garbage.bxd", "this is not an archive at all");
    const std::string whole = ArchiveBytes({{"index.xml", "<character/>"}});
    WriteFile(folder_ / "truncated.bxd", whole.substr(0, whole.size() / 2));
    std::string flipped = whole;
    // Flips a single bit a third of the way in. Whether that makes the archive unreadable depends
    // on which byte it hits, so the checks below accept this file as either loaded or dropped, and
    // ask for at least one character instead of exactly one.
    flipped[flipped.size() / 3] ^= 0x40;
    WriteFile(folder_ / "flipped.bxd", flipped);
    fs::create_directories(folder_ / "folder.bxd");
    WriteFile(folder_ / "readme.txt", "");

    app_->LoadCharacters(folder_.c_str());
    ASSERT_GE(app_->m_characters.GetLength(), 1u);
    bool good = false;
    for (uint32_t i = 0; i < app_->m_characters.GetLength(); i++) {
        const std::string path = app_->m_characters.GetAt(i)->archivePath.GetText();
        EXPECT_TRUE(path.ends_with("good.bxd") || path.ends_with("flipped.bxd")) << path;
        if (path.ends_with("good.bxd")) {
            good = true;
            // The element in good.bxd has no name attribute, so this is the default name, compared
            // byte for byte in the encoding that Sjis produces.
            EXPECT_EQ(std::string(app_->m_characters.GetAt(i)->name.GetText()),
                      plat::testing::Sjis("キャラクター"));
        }
    }
    EXPECT_TRUE(good);
}

// Every minute of a day against what each rule says.
TEST_F(ClockCharacterTest, ItemsMatchOverEveryMinuteOfTheDay) {
    auto item = [](uint32_t options, uint32_t begin, uint32_t end) {
        auto a = std::make_unique<ClockAnimation>();
        a->options = options;
        a->begin = begin;
        a->end = end;
        return a;
    };
    // One rule to try: the item's fields, the clock state it is matched against, and a predicate
    // giving the right answer for a minute from 0 to 1439.
    struct Case {
        const char* what;
        uint32_t options, begin, end;
        ClockItemState state;
        std::function<bool(uint32_t)> expected;
    };
    ClockItemState alarm700{true, 7, 0};
    ClockItemState alarm030{true, 0, 30};
    ClockItemState alarmOff{false, 7, 0};
    ClockItemState timer{false, 0, 0, true, 600, 900};  // 5 min left
    ClockItemState timerEarly{false, 0, 0, true, 0, 900};
    ClockItemState both{true, 12, 0, true, 0, 900};
    // For an alarm item, end is a length in minutes counted back from the alarm. 7:00 is minute
    // 420, so length 10 covers 410 to 419, with the alarm minute itself left out. At 0:30 a length
    // of 60 starts at 30 - 60 = -30, which wraps to 1410. Timer items ignore the time of day and
    // compare end with the minutes left, the limit included: (900 - 600) / 60 = 5 matches an end
    // of 5. Plain day items do not wrap, so a begin after the end matches nothing.
    const Case cases[] = {
        {"alarm 7:00, 10 min", kClockItemAlarm, 0, 10, alarm700,
         [](uint32_t t) { return t >= 410 && t < 420; }},
        {"alarm 0:30, 1 h across midnight", kClockItemAlarm, 0, 60, alarm030,
         [](uint32_t t) { return t >= 1410 || t < 30; }},
        {"alarm end 0: all day", kClockItemAlarm, 0, 0, alarm700, [](uint32_t) { return true; }},
        {"alarm end 1440: all day", kClockItemAlarm, 0, 1440, alarm700,
         [](uint32_t) { return true; }},
        {"alarm off", kClockItemAlarm, 0, 10, alarmOff, [](uint32_t) { return false; }},
        {"timer, last 5 min", kClockItemTimer, 0, 5, timer, [](uint32_t) { return true; }},
        {"timer, 15 min left", kClockItemTimer, 0, 5, timerEarly,
         [](uint32_t) { return false; }},
        {"timer end huge", kClockItemTimer, 0, 0xFFFFFFFFu, timerEarly,
         [](uint32_t) { return true; }},
        {"both bits: alarm window or timer", kClockItemAlarm | kClockItemTimer, 0, 10, both,
         [](uint32_t t) { return t >= 710 && t < 720; }},
        {"day 6:00-18:00", 0, 360, 1080, alarmOff,
         [](uint32_t t) { return t >= 360 && t < 1080; }},
        {"day 22:00-6:00 never", 0, 1320, 360, alarmOff, [](uint32_t) { return false; }},
        {"no times", 0, 0, 0, alarmOff, [](uint32_t) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = item(c.options, c.begin, c.end);
        int wrong = 0;
        // The count goes up only on a mismatch, because && skips ++wrong otherwise. The first
        // three wrong minutes are printed and the rest are just counted, so a broken rule does not
        // flood the log with up to 1440 messages.
        for (uint32_t t = 0; t < 1440; t++)
            if (ClockItemMatches(*a, t, c.state) != c.expected(t) && ++wrong < 4)
                ADD_FAILURE() << "minute " << t / 60 << ":" << t % 60;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ClockCharacterTest, FindAnimationLoadsItemsAndRetriesMissingOnes) {
    const std::string xml = std::string(kXmlHead) +
                            "<character>"
                            "<image file=\"alarm.oza\" option=\"alarm\" end=\"0:10\"/>"
                            "<image file=\"anim\\day.oza\" begin=\"0:00\" end=\"24:00\"/>"
                            "</character>";
    const std::string oza = OzaBytes(4, 3, 0x00FF8000);
    ASSERT_FALSE(oza.empty());
    const fs::path path = Write("c.bxd", xml, {{"alarm.oza", oza}});
    ClockCharacter c;
    ASSERT_EQ(c.Load(path.c_str()), 0);
    ClockItemState state{true, 7, 0};
    // 6:55 is minute 415, inside the alarm window of 410 to 419. The all-day item matches too, so
    // this also shows that the earlier item in the list wins.
    EXPECT_EQ(c.FindAnimation(6, 55, state), c.items.GetAt(0));
    EXPECT_TRUE(c.items.GetAt(0)->IsLoaded());
    EXPECT_FALSE(c.items.GetAt(1)->IsLoaded());  // its file is missing
    // The display uses a match only when it is loaded: the day item matches
    // but stays unloaded until the archive brings its file.
    EXPECT_EQ(c.FindAnimation(12, 0, state), c.items.GetAt(1));

    // The archive rewritten with the missing file: the next call loads it.
    WriteFile(path, ArchiveBytes({{"index.xml", xml}, {"anim\\day.oza", oza}}));
    // At noon the alarm window is closed, so the day item is chosen again. The same ClockCharacter
    // is used without a new Load, so a failed picture load must not be remembered as final, and
    // the archive has to be read again from its path.
    EXPECT_EQ(c.FindAnimation(12, 0, state), c.items.GetAt(1));
    EXPECT_TRUE(c.items.GetAt(1)->IsLoaded());
    EXPECT_EQ(c.items.GetAt(1)->record->width, 4);
}

TEST_F(ClockCharacterTest, FindAnimationLoadsOnlyTheMatch) {
    // A morning item and one for the whole day, both in the archive.
    const std::string oza = OzaBytes(4, 3, 0x00FF8000);
    ASSERT_FALSE(oza.empty());
    ClockCharacter c;
    // The temporary path returned by Write lives until the end of the full expression, so its
    // c_str() stays valid during Load.
    ASSERT_EQ(c.Load(Write("c.bxd",
                           std::string(kXmlHead) + "<character>"
                               "<image file=\"morning.oza\" begin=\"6:00\" end=\"12:00\"/>"
                               "<image file=\"day.oza\" begin=\"0:00\" end=\"24:00\"/>"
                               "</character>",
                           {{"morning.oza", oza}, {"day.oza", oza}})
                         .c_str()),
              0);
    const ClockItemState idle{};
    EXPECT_EQ(c.FindAnimation(13, 0, idle), c.items.GetAt(1));
    EXPECT_FALSE(c.items.GetAt(0)->IsLoaded());
    EXPECT_TRUE(c.items.GetAt(1)->IsLoaded());
    // 7:30 is covered by both items and the first in the list is returned, although the second is
    // already loaded. Being loaded gives no priority.
    EXPECT_EQ(c.FindAnimation(7, 30, idle), c.items.GetAt(0));
    EXPECT_TRUE(c.items.GetAt(0)->IsLoaded());
}

class ClockCharacterAppTest : public ClockCharacterTest {
protected:
    void SetUp() override {
        ClockCharacterTest::SetUp();
        // The numbers in these names pair with the attributes in the XML below: thema 4 with
        // ID_GENRE_BG4, timer 2 with ID_PAGE_TIMER2, alarm 3 with ID_PAGE_ALARM3. Change them
        // together.
        face_.resources = {"ID_CHAR_IMAGE", "ID_GENRE_BG0", "ID_GENRE_BG4"};
        face_.pages.insert({"ID_PAGE_TIMER2", "ID_PAGE_ALARM3"});
        const std::string xml = std::string(kXmlHead) +
                                "<character thema=\"4\" timer=\"2\" alarm=\"3\">"
                                "<image file=\"day.oza\" begin=\"6:00\" end=\"18:00\"/>"
                                "</character>";
        Write("mofu.bxd", xml, {{"day.oza", OzaBytes(2, 2, 0x123456)}});
        app_->LoadCharacters(folder_.c_str());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use GetAt(0)
        // without checking the list again.
        ASSERT_EQ(app_->m_characters.GetLength(), 1u);
    }
};

TEST_F(ClockCharacterAppTest, ApplyCharacterRebuildsThePagesForIt) {
    app_->ApplyCharacter();
    // The vectors are compared in order, so the timer page has to be rebuilt before the alarm
    // page, each exactly once.
    EXPECT_EQ(face_.rebuilt, (std::vector<std::pair<std::string, std::string>>{
                                 {"timer", "ID_PAGE_TIMER2"}, {"alarm", "ID_PAGE_ALARM3"}}));
    EXPECT_EQ(face_.shown["ID_GENRE_BG"], "ID_GENRE_BG4");
    EXPECT_EQ(app_->m_timerHome.x, 10);  // the rebuilt pages' positions
    EXPECT_EQ(app_->m_timerHome.y, 20);
    EXPECT_EQ(app_->m_alarmHome.x, 30);
    EXPECT_EQ(app_->m_alarmHome.y, 40);
    // Locks taken while the pages are rebuilt must be released by the time the call returns.
    EXPECT_EQ(face_.locks, 0);
    EXPECT_EQ(face_.checks.count("alarm/ID_ALARM"), 1u);  // the settings were applied
}

TEST_F(ClockCharacterAppTest, AnIndexPastTheListShowsTheFallbackPicture) {
    // Noon lies inside the 6:00 to 18:00 item, so the fallback picture below can come only from
    // the bad index, not from the hour.
    system_.SetTime(12, 0);
    // With one character loaded, 1 is the first index past the end; -1 checks the negative side.
    for (int32_t index : {1, -1, 100}) {
        SCOPED_TRACE(index);
        face_.rebuilt.clear();
        face_.shown.clear();
        app_->m_config.character = index;
        app_->ApplyCharacter();
        EXPECT_TRUE(face_.rebuilt.empty());
        EXPECT_EQ(face_.shown["ID_CHAR"], "ID_CHAR_IMAGE");
        EXPECT_EQ(face_.attached.count("ID_CHAR"), 0u);
    }
}

TEST_F(ClockCharacterAppTest, TheCharacterFollowsTheRealTimeInEveryMode) {
    // Both displayed values, 23:00 and 5 hours, fall outside 6:00 to 18:00. If the picture
    // followed the display instead of the system time, the noon check would fail in those modes.
    app_->m_config.alarmHour = 23;  // shown in mode 1, outside the day item
    app_->m_timerTotal = 5 * 3600;  // shown in mode 2
    for (int32_t mode : {kClockShowTime, kClockShowAlarm, kClockShowTimer}) {
        SCOPED_TRACE(mode);
        app_->m_displayMode = mode;
        system_.SetTime(12, 0);
        app_->UpdateClock();
        EXPECT_EQ(face_.attached["ID_CHAR"], app_->m_characters.GetAt(0)->items.GetAt(0));
        system_.SetTime(20, 0);
        app_->UpdateClock();
        EXPECT_EQ(face_.shown["ID_CHAR"], "ID_CHAR_IMAGE");
    }
}

}  // namespace

namespace {

// The project's own archives, drawn at build time beside the clock (the
// tests run in that folder): the skin is no character, the sample character
// loads with every animation it names.
TEST_F(ClockCharacterTest, TheProjectsSampleCharacterLoadsWithItsAnimations) {
    ASSERT_TRUE(fs::exists("formlumo.bxd"));
    // The scan covers the folder that also holds formlumo.bxd, so a length of 1 means the skin was
    // turned down and one other archive was accepted.
    app_->LoadCharacters(fs::current_path().c_str());
    ASSERT_EQ(app_->m_characters.GetLength(), 1u);
    ClockCharacter* c = app_->m_characters.GetAt(0);
    EXPECT_FALSE(std::string(c->archivePath.GetText()).ends_with("formlumo.bxd"));
    ASSERT_GT(c->items.GetLength(), 0u);
    EXPECT_EQ(c->LoadAnimations(), 0);
    for (uint32_t i = 0; i < c->items.GetLength(); i++)
        EXPECT_TRUE(c->items.GetAt(i)->IsLoaded()) << c->items.GetAt(i)->file.GetText();
    // Some item covers every minute of the day without alarm or timer.
    const ClockItemState idle;
    // The assertion stops at the first uncovered minute and prints it; t = 1439 is asked for as
    // 23:59.
    for (int32_t t = 0; t < 1440; t += 1)
        ASSERT_NE(c->FindAnimation(t / 60, t % 60, idle), nullptr) << t;
}

}  // namespace
