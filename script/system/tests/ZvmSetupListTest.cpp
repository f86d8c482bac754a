/*
 * Tests the list of folders and files an installation works from: how paths become nested nodes,
 * how the list is stored as text, how it is filled from a disk folder or an archive, and how its
 * install size is measured. The path tests run on a bare list, while the tests that need real
 * files use a fixture with a drive T: and can build an archive there. Adding a folder or file that
 * is already listed returns the existing node, so the tests also use the Add calls as lookups.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/File.h"
#include "platform/testing/TestSupport.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmSetupTestSupport.h"

namespace {

using List = ZvmSetup::EFileList;

std::string Narrow(const EWideString& s) {
    return EString(s.GetText()).GetText();
}

// A null node reads as <null>, so a failed add shows as a mismatch in the output and not as a
// crash.
std::string PathOf(const EDescription* e) {
    return e ? Narrow(e->GetAttrString(u"path", u"")) : "<null>";
}

class TempDrive : public SetupDriveTest {
protected:
    // T:\pack.bxd holding b.txt (raw), img\a.png (compressed and scrambled
    // under the pass string) and a named entry the list must refuse.
    void WritePack(const char* badName = nullptr) {
        ERawFile file;
        ASSERT_EQ(file.Open("T:\\pack.bxd", 5), 0);
        OZAVEArchive ar;
        OZAVEArchive::EDirectory top;
        // Each name later given to Put is declared first in its directory table together with its
        // encoding.
        top.AddEntry("b.txt", 0, OZAVEArchive::kEncodeRaw);
        top.AddEntry("img", OZAVEArchive::kAttributeDirectory, 0);
        if (badName) top.AddEntry(badName, 0, OZAVEArchive::kEncodeRaw);
        ASSERT_EQ(ar.Open(&file, &top), 0);
        Put(ar, "b.txt", std::string(300, 'b'), nullptr);
        if (badName) Put(ar, badName, "x", nullptr);
        OZAVEArchive::EDirectory img;
        img.AddEntry("a.png", 0, OZAVEArchive::kEncodeCompressedScrambled);
        // a.png is put between descending and ascending, which places it below img and not at the
        // top.
        ASSERT_EQ(ar.DescendDirectory("img", &img), 0);
        Put(ar, "a.png", std::string(5000, 'p'), "secret");
        ASSERT_EQ(ar.AscendDirectory(), 0);
        // The archive works on the file object, so it is closed while that file is still open.
        ar.Close();
        file.Close();
    }
};

TEST(ZvmSetupList, AddDirectoryNestsByWholeNames) {
    List list;
    EDescription* a = list.AddDirectory(u"C:\\A");
    // C:\AB starts with the letters of C:\A but must become its sibling, because a parent matches
    // only up to a separator.
    EDescription* ab = list.AddDirectory(u"C:\\AB");
    // A closing separator makes no new folder, and the slash in C:\A/B separates just as a
    // backslash does.
    EDescription* trailing = list.AddDirectory(u"C:\\A\\");
    EDescription* b = list.AddDirectory(u"C:\\A/B");
    EDescription* app = list.AddDirectory(u"C:\\App");
    EDescription* data = list.AddDirectory(u"C:\\App\\data");
    // Lookup ignores case, so this finds the node of C:\App\data.
    EDescription* again = list.AddDirectory(u"c:\\app\\DATA\\");
    ASSERT_NE(list.GetRoot(), nullptr);
    EXPECT_EQ(list.GetRoot()->GetContentsCount(), 3u);  // C:\A, C:\AB, C:\App
    EXPECT_EQ(PathOf(a), "C:\\A");
    EXPECT_EQ(PathOf(ab), "C:\\AB");
    EXPECT_NE(a, ab);
    EXPECT_EQ(trailing, a);
    // A nested node keeps only the part below its parent, here B, while a top-level node keeps the
    // full path.
    EXPECT_EQ(PathOf(b), "B");
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(PathOf(data), "data");
    EXPECT_EQ(data->GetParent(), app);
    EXPECT_EQ(again, data);
}

TEST(ZvmSetupList, AddFileReplacesBySameName) {
    List list;
    EDescription* first = list.AddFile(u"C:\\Game", u"D:\\x\\readme.txt");
    first->SetAttrString(u"password", u"kept");
    // Only the last part of the source path counts as the name, without regard to case. The node
    // is reused: its path changes to the new source and its other attributes, such as the
    // password, stay.
    EDescription* second = list.AddFile(u"C:\\Game", u"E:\\y\\README.TXT");
    EDescription* other = list.AddFile(u"C:\\Game", u"E:\\y\\other.txt");
    EXPECT_EQ(first, second);
    EXPECT_NE(other, first);
    EXPECT_EQ(PathOf(second), "E:\\y\\README.TXT");
    EXPECT_EQ(Narrow(second->GetAttrString(u"password", u"")), "kept");
    EXPECT_EQ(list.AddDirectory(u"C:\\Game")->GetContentsCount(), 2u);
}

TEST(ZvmSetupList, NameAndDirectoryParts) {
    const struct {
        const WChar* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {u"C:\\a\\b.txt", "b.txt", "C:\\a\\"},
        {u"x/y", "y", "x/"},
        {u"p.bxd#img\\a.png", "a.png", "p.bxd#img\\"},
        {u"d.bxd#a", "a", "d.bxd#"},
        {u"plain", "plain", ""},
    };
    // The folder part keeps its closing separator, and # separates too: p.bxd#img\a.png splits
    // after the backslash, d.bxd#a after the #. Without a separator the folder part is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(EWideString(List::GetNamePart(c.path))), c.name);
        EXPECT_EQ(Narrow(List::GetDirectoryPart(c.path)), c.folder);
    }
}

TEST(ZvmSetupList, StoredFormIsExact) {
    List list;
    list.AddFile(u"C:\\Game", u"D:\\r.txt");
    ASSERT_EQ(list.AddArchiveDirectory(u"C:\\Game\\data.bxd", "pw", OZAVEArchive::kEncodeCompressed), 0);
    // A null pass string leaves the password attribute out altogether.
    ASSERT_EQ(list.AddArchiveDirectory(u"C:\\Both.bxd", nullptr, OZAVEArchive::kEncodeCompressedScrambled), 0);
    EMemoryFile out;
    ASSERT_EQ(out.Create(0), 0);
    ASSERT_EQ(list.WriteDescription(&out, 0, 0, 0), 0);
    std::string text(out.GetLength(), '\0');
    out.Seek(0, kAxoSeekBegin);
    ASSERT_EQ(out.Read(text.data(), static_cast<uint32_t>(text.size())), text.size());
    // The attributes stand in alphabetical order, and the longer element breaks before path.
    // Numbers are hexadecimal with a closing H, and get a leading 0 when the first digit is a
    // letter: 80000010H but 0C0000010H.
    EXPECT_EQ(text,
              "<setup>\r\n"
              "\t<directory path=\"C:\\Game\">\r\n"
              "\t\t<file path=\"D:\\r.txt\"/>\r\n"
              "\t\t<directory archive=\"1\" encoding_type=\"80000010H\" password=\"pw\"\r\n"
              "\t\t  path=\"data.bxd\"/>\r\n"
              "\t</directory>\r\n"
              "\t<directory archive=\"1\" encoding_type=\"0C0000010H\" path=\"C:\\Both.bxd\"/>\r\n"
              "</setup>\r\n");
}

TEST_F(TempDrive, AddArchiveTreeListsEntriesAndRefusesUnsafeNames) {
    WritePack("..");
    List list;
    plat::testing::DebugCapture debug;
    // The refused entry makes the result 1, but the other entries are still added.
    EXPECT_EQ(list.AddArchiveTree(u"C:\\Game", u"T:\\pack.bxd", "secret"), 1);
    EDescription* game = list.AddDirectory(u"C:\\Game");
    ASSERT_EQ(game->GetContentsCount(), 2u);
    const EDescription* b = game->GetContentAt(0);
    // An archived file is listed as the archive path, a #, and the path inside the archive.
    EXPECT_EQ(PathOf(b), "T:\\pack.bxd#b.txt");
    EXPECT_EQ(Narrow(b->GetAttrString(u"password", u"")), "secret");
    const EDescription* img = game->GetContentAt(1);
    EXPECT_EQ(Narrow(img->m_tag), "directory");
    EXPECT_EQ(PathOf(img), "img");
    ASSERT_EQ(img->GetContentsCount(), 1u);
    EXPECT_EQ(PathOf(img->GetContentAt(0)), "T:\\pack.bxd#img\\a.png");
    // The refused name is reported in the debug output.
    EXPECT_NE(debug.All().find(".."), std::string::npos);

    List clean;
    // The old pack goes first, so the second one is written to a fresh file without the refused
    // entry.
    std::filesystem::remove(root_ + "/pack.bxd");
    WritePack();
    EXPECT_EQ(clean.AddArchiveTree(u"C:\\Game", u"T:\\pack.bxd", nullptr), 0);
    EXPECT_EQ(clean.AddDirectory(u"C:\\Game")->GetContentsCount(), 2u);
}

TEST_F(TempDrive, AddArchiveTreeOfNoArchiveKeepsTheFolder) {
    Write("plain.txt", "not an archive");
    List list;
    EXPECT_EQ(list.AddArchiveTree(u"C:\\Game", u"T:\\plain.txt", nullptr), 1);
    EXPECT_EQ(list.AddArchiveTree(u"C:\\Game", u"T:\\missing.bxd", nullptr), 1);
    ASSERT_NE(list.GetRoot(), nullptr);
    // Both calls answer 1, yet C:\Game is in the list, and only once, as the second call finds the
    // folder of the first.
    EXPECT_EQ(list.GetRoot()->GetContentsCount(), 1u);
}

TEST_F(TempDrive, AddDirectoryTreeWalksSubfolders) {
    Write("src/one.txt", "1");
    Write("src/sub/two.txt", "22");
    List list;
    EXPECT_EQ(list.AddDirectoryTree(u"C:\\App", u"T:\\src"), 0);
    // A source folder that does not exist is no error; the destination is listed and stays empty.
    EXPECT_EQ(list.AddDirectoryTree(u"C:\\Other", u"T:\\nothing"), 0);
    EDescription* app = list.AddDirectory(u"C:\\App");
    // This returns the node made by the walk, since a file of the same name is replaced. The count
    // of 2 below, one.txt and sub, shows that nothing was doubled.
    EXPECT_EQ(PathOf(list.AddFile(u"C:\\App", u"T:\\src\\one.txt")), "T:\\src\\one.txt");
    EDescription* sub = list.AddDirectory(u"C:\\App\\sub");
    EXPECT_EQ(sub->GetParent(), app);
    ASSERT_EQ(sub->GetContentsCount(), 1u);
    EXPECT_EQ(PathOf(sub->GetContentAt(0)), "T:\\src\\sub\\two.txt");
    EXPECT_EQ(app->GetContentsCount(), 2u);
    EXPECT_EQ(list.AddDirectory(u"C:\\Other")->GetContentsCount(), 0u);
}

TEST_F(TempDrive, MeasureInstallSize) {
    WritePack();
    Write("ten.bin", std::string(10, 'x'));
    // 77 is a marker: without a root the call answers 1 and leaves the total alone, while an empty
    // root gives 0 and a total of 0.
    uint64_t total = 77;
    List empty;
    EXPECT_EQ(empty.MeasureInstallSize(&total), 1);
    EXPECT_EQ(total, 77u);
    empty.GetOrCreateContent(0, u"setup");
    EXPECT_EQ(empty.MeasureInstallSize(&total), 0);
    EXPECT_EQ(total, 0u);

    List list;
    list.AddFile(u"C:\\App", u"T:\\ten.bin");
    list.AddFile(u"C:\\App\\x", u"T:\\missing.bin");
    list.AddFile(u"C:\\App", u"T:\\pack.bxd#img\\a.png");
    // The path inside the archive may use a slash as well. The folder differs because a second
    // a.png in C:\App would replace the first.
    list.AddFile(u"C:\\App\\y", u"T:\\pack.bxd#img/a.png");
    list.AddFile(u"C:\\App", u"T:\\pack.bxd#b.txt");
    list.AddFile(u"C:\\App", u"T:\\pack.bxd#none.txt");
    // Another folder: in C:\App this b.txt would replace the archive's.
    list.AddFile(u"C:\\App\\z", u"T:\\ten.bin#b.txt");
    EXPECT_EQ(list.MeasureInstallSize(&total), 0);
    // ten.bin gives 10, a.png twice its unpacked 5000 although it is compressed and no pass string
    // is given, and b.txt 300. The missing file, the missing entry and the entry in a file that is
    // no archive add nothing.
    EXPECT_EQ(total, 10u + 5000u + 5000u + 300u);
}

}  // namespace
