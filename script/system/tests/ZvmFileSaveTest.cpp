/*
 * Checks save files from their bytes up to a whole game session: the record layout, damaged input,
 * resuming a saved context, thumbnails, and a compiled script that saves and later loads itself. A
 * save is an optional BMP thumbnail followed by a container with a 64-byte header, a title record,
 * and an object or context record. Title and object loads return to the starting position on
 * success, so one can follow the other, whereas a context load closes the file. Expected bytes are
 * put together by small helpers and compared with what the File wrote.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/UvoPixelAccess.h"
#include "media/container/WOXFile.h"
#include "platform/CodePage.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "fuzz/ScriptContextImage.h"
#include "script/system/ZvmFile.h"
#include "script/system/tests/ZvmFileTestSupport.h"

namespace {

using zvm_file_test::Contents;
using zvm_file_test::Fill;

using zvm_test::IsMessage;
using Bytes = std::string;

class ZvmFileSaveTest : public zvm_test::RuntimeTest {
protected:
    // Saves one object alone into a memory file and returns the bytes, to compare with what is
    // embedded in a save. The position stands at the end after writing, so it is rewound before
    // the read.
    static Bytes ObjectForm(ZvmObject* object) {
        EMemoryFile m;
        m.Create(0);
        EXPECT_EQ(zvmSaveObject(&m, object, nullptr), kAxoSuccess);
        Bytes out(m.GetLength(), '\0');
        m.Seek(0, 0);
        m.Read(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }
    // Lowest byte first, whatever the host's byte order: 1000 is 0x3E8 and becomes E8 03 00 00.
    static Bytes U32(uint32_t v) {
        return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
    }
    // The low half goes first, so the whole value is lowest byte first as well.
    static Bytes U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }
    // Starts at the highest byte, `at + 7`, and shifts the others in below it. The eight bytes
    // from `at` must exist in the string.
    static uint64_t ReadU64(const Bytes& b, size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    }

    ZvmContext context;
};

// Runs once with a title and once without. The title record is written in both cases; without a
// title its content is the single byte FF, so the object record begins at 81.
TEST_F(ZvmFileSaveTest, HeaderAndRecordsAreByteExact) {
    ZvmInteger value(1234);
    ZvmString title(u"caption");
    for (bool titled : {true, false}) {
        SCOPED_TRACE(titled);
        ZvmFile file;
        file.CreateMemoryFile(0);
        ASSERT_EQ(file.SaveObject(&value, titled ? &title : nullptr, &context), kAxoSuccess);
        const Bytes saved = Contents(file);
        EXPECT_EQ(file.GetPosition(), saved.size());

        WOXFileHeader header;
        WOXFile::InitHeader(&header, 0xFFFFFFFF, "quarni context file");
        uint8_t head[64];
        header.Store(head);
        ASSERT_GE(saved.size(), 64u);
        // Compares the first 56 of the header's 64 bytes; the last eight are left out of this
        // check.
        EXPECT_EQ(saved.substr(0, 56), Bytes(reinterpret_cast<char*>(head), 56));
        EXPECT_EQ(saved.substr(8, 8), U32(0xFFFFFFFF) + U32(0));
        // The text has 19 characters, and the twentieth byte is its terminating zero.
        EXPECT_EQ(saved.substr(16, 20), Bytes("quarni context file") + '\0');

        const Bytes form = titled ? ObjectForm(&title) : Bytes(1, '\xFF');
        // A record opens with an eight-character name padded with spaces and an eight-byte size,
        // so the title's content starts at 64 + 16 = 80.
        EXPECT_EQ(saved.substr(64, 16), Bytes("title   ") + U64(form.size()));
        EXPECT_EQ(saved.substr(80, form.size()), form);
        const size_t data = 80 + form.size();
        EXPECT_EQ(saved.substr(data, 8), "object  ");
        // The record size counts what follows its own 16-byte head, up to the end of the file.
        EXPECT_EQ(ReadU64(saved, data + 8), saved.size() - data - 16);
        // The content begins with the length of the object's plain form. The encoded bytes behind
        // it are not compared here; loading the object below covers them.
        EXPECT_EQ(saved.substr(data + 16, 4), U32(static_cast<uint32_t>(ObjectForm(&value).size())));

        // Read back: the title as often as wanted, then the object.
        file.Seek(0, 0);
        for (int pass = 0; pass < 2; ++pass) {
            ZvmObject* loaded = nullptr;
            ASSERT_EQ(file.LoadContextTitle(&loaded, &context), kAxoSuccess);
            // The title load has to return to the start, or the second pass and the object load
            // would begin in the middle of the file.
            EXPECT_EQ(file.GetPosition(), 0u);
            if (titled) {
                ASSERT_NE(loaded, nullptr);
                EXPECT_EQ(std::u16string(static_cast<ZvmString*>(loaded)->GetText().GetText()), u"caption");
            } else {
                EXPECT_EQ(loaded, nullptr);
            }
            delete loaded;
        }
        ZvmObject* loaded = nullptr;
        ASSERT_EQ(file.LoadObject(&loaded, &context), kAxoSuccess);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(static_cast<ZvmInteger*>(loaded)->GetValue(), 1234);
        EXPECT_EQ(file.GetPosition(), 0u);
        delete loaded;
    }
}

// Two groups of damage. A container that opens but has bad content gives an error message; input
// in which no container is found gives the plain status 1 and returns the position to 0.
TEST_F(ZvmFileSaveTest, BadSaveFilesGiveTheirStatuses) {
    ZvmInteger value(5);
    ZvmFile file;
    file.CreateMemoryFile(0);
    ASSERT_EQ(file.SaveObject(&value, nullptr, &context), kAxoSuccess);
    const Bytes good = Contents(file);
    // Gives 81, where the object record starts. Its 16-byte head ends at 97, the place of the
    // length word replaced below.
    const size_t data = 64 + 16 + 1;  // header, title record with the null marker

    // A stored length above what the code holds, and one above the limit.
    Bytes longer = good;
    longer.replace(data + 16, 4, U32(1000));
    Bytes huge = good;
    huge.replace(data + 16, 4, U32(0xFFFFFFF0));
    // A thumbnail whose size word points past the container, and one
    // pointing far past the end of the file.
    Bytes pastEnd = "BM" + U32(100000) + Bytes(8, '\0') + good;
    // Just the 14 bytes of a thumbnail's file header, with no container anywhere behind them.
    Bytes farPast = "BM" + U32(0xFFFFFF00) + Bytes(8, '\0');

    // The two messages differ for the same bytes because `LoadContext` looks for a context record,
    // finds none, and never reaches the damaged length.
    struct Case {
        const char* name;
        Bytes bytes;
        const char8_t* objectMessage;  // null: status 1
        const char8_t* contextMessage;
    } cases[] = {
        {"longer", longer, u8"ファイルの展開に失敗しました。",
         u8"セーブファイルにコンテキストレコードが見つかりませんでした。"},
        {"huge", huge, u8"ファイルの展開に失敗しました。",
         u8"セーブファイルにコンテキストレコードが見つかりませんでした。"},
        {"past end", pastEnd, nullptr, nullptr},
        {"far past", farPast, nullptr, nullptr},
        {"empty", Bytes(), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvmFile reader;
        Fill(reader, c.bytes);
        ZvmObject* loaded = nullptr;
        const AxoError e = reader.LoadObject(&loaded, &context);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(reader.GetLength(), c.bytes.size());  // nothing read grows the file
        if (c.objectMessage) {
            EXPECT_TRUE(IsMessage(e, c.objectMessage));
        } else {
            EXPECT_EQ(e, kAxoErrorGeneral);
            EXPECT_EQ(reader.GetPosition(), 0u);
        }
        // A failure after the container opened leaves the position where
        // the reading stopped.
        reader.Seek(0, 0);
        const AxoError ce = reader.LoadContext(&context);
        if (c.contextMessage) {
            EXPECT_TRUE(IsMessage(ce, c.contextMessage));
        } else {
            EXPECT_EQ(ce, kAxoErrorGeneral);
        }
        EXPECT_EQ(reader.GetCurrentFile(), nullptr);  // closed in any case
    }
}

// Follows references first, then returns -999 for null or for an object that is not an Integer. A
// caller comparing two results has to rule that value out, as two failures would look equal.
int64_t IntegerOf(ZvmObject* o) {
    o = ZvmObject::Dereference(o);
    return o && o->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(o)->GetValue() : -999;
}

// The first context goes on after the save and supplies the expected result; the second starts
// from the saved state and has to arrive at the same one.
TEST_F(ZvmFileSaveTest, AContextSavedMidRunFinishesAlikeInAFreshContext) {
    ZvmExecutionImage image;
    zvmFuzzBuildContextImage(image);

    ZvmContext first;
    ASSERT_EQ(first.Initialize(&image, true), kAxoSuccess);
    first.SetInstructionPointer(0);
    first.SetState(ZvmContext::kRunning);
    // Stepping by hand stops the program between two instructions, so the save is taken partway
    // and not from a fresh context.
    for (int k = 0; k < 12; k++) ASSERT_EQ(first.ExecuteInstruction(), kAxoSuccess);

    ZvmFile file;
    file.CreateMemoryFile(0);
    ZvmString title(u"slot 1");
    ASSERT_EQ(file.SaveContext(&title, &first), kAxoSuccess);
    ASSERT_EQ(first.Run(ZvmContext::kRunning), kAxoSuccess);
    const int64_t expected = IntegerOf(first.GetResult());
    // Without this check, two runs that both ended without an Integer would pass as alike.
    EXPECT_NE(expected, -999);

    // Saves and loads of a context are refused on a script thread.
    std::thread([&] {
        // Setting a context makes this a script thread. A separate thread is used so that the main
        // one stays free to save and load, and the setting is cleared before the thread ends.
        zvmSetThreadContext(&first);
        ZvmFile other;
        other.CreateMemoryFile(0);
        EXPECT_EQ(other.SaveContext(nullptr, &first), kAxoErrorGeneral);
        // The refusal comes before the first byte is written. A refused load, by contrast, still
        // closes its file.
        EXPECT_EQ(other.GetLength(), 0u);
        EXPECT_EQ(other.LoadContext(&first), kAxoErrorGeneral);
        EXPECT_EQ(other.GetCurrentFile(), nullptr);
        zvmSetThreadContext(nullptr);
    }).join();

    file.Seek(0, 0);
    ZvmObject* loadedTitle = nullptr;
    ASSERT_EQ(file.LoadContextTitle(&loadedTitle, &first), kAxoSuccess);
    ASSERT_NE(loadedTitle, nullptr);
    EXPECT_EQ(std::u16string(static_cast<ZvmString*>(loadedTitle)->GetText().GetText()), u"slot 1");
    delete loadedTitle;
    ZvmObject* none = nullptr;
    // A context save has no object record, so this ends with a message. The title load before it
    // worked, since both kinds of save carry a title record.
    EXPECT_TRUE(IsMessage(file.LoadObject(&none, &first),
                          u8"セーブファイルにデータレコードが見つかりませんでした。"));

    ZvmContext second;
    ASSERT_EQ(second.Initialize(&image, false), kAxoSuccess);
    // The failed object load may have left the position inside the container, so it is set back
    // before the next load.
    file.Seek(0, 0);
    const AxoError e = file.LoadContext(&second);
    ASSERT_EQ(e, kAxoSuccess) << AxoErrorText(e);
    EXPECT_EQ(file.GetCurrentFile(), nullptr);
    ASSERT_EQ(second.Run(ZvmContext::kRunning), kAxoSuccess);
    EXPECT_EQ(IntegerOf(second.GetResult()), expected);

    // Dumps need a context with an image and a writable file.
    ZvmFile dump;
    dump.CreateMemoryFile(0);
    ZvmInteger shown(42);
    EXPECT_EQ(dump.DumpObject(&shown, &second), kAxoSuccess);
    EXPECT_NE(Contents(dump).find("42"), Bytes::npos);
    EXPECT_EQ(dump.DumpContext(&second), kAxoSuccess);
    // The fixture's own context was never initialised with an image, so the dump is refused
    // although the file is writable.
    EXPECT_EQ(dump.DumpObject(&shown, &context), kAxoErrorGeneral);
    second.Terminate(true);
    first.Terminate(true);
}

// A thumbnail is a complete BMP written in front of the save. Readers recognise it by `BM` and use
// the size stored after it to find the container.
TEST_F(ZvmFileSaveTest, ThumbnailsPrecedeTheSaveAndReadersSkipThem) {
    UvoImageBuffer* mask = uvoCreateImageBuffer(kUvoFormatGrey, 2, 2, 8, 0);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 2; x++) mask->Row(y)[x] = 255;
    }
    ZvmSprite sprite;
    // Gives the sprite a buffer of its own with the mask's size, 2 by 2, which the pixels are then
    // written into.
    sprite.SetAlphaImage(mask, 256);
    ASSERT_NE(sprite.GetOwnBuffer(), nullptr);
    // The two rows have different colours so that their order in the BMP can be told apart.
    const uint32_t kTop = 0xFF112233, kBottom = 0xFF445566;
    for (int x = 0; x < 2; x++) {
        uvoSetPixel(sprite.GetOwnBuffer(), x, 0, kTop);
        uvoSetPixel(sprite.GetOwnBuffer(), x, 1, kBottom);
    }

    // A requested size of 0 by 0 takes the sprite's own 2 by 2; other sizes are used as given.
    struct Case {
        int32_t width, height;
        int32_t bmpWidth, bmpHeight;
    } cases[] = {{0, 0, 2, 2}, {160, 120, 160, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ZvmFile file;
        file.CreateMemoryFile(0);
        ASSERT_EQ(file.SaveThumbnailImage(&sprite, c.width, c.height), kAxoSuccess);
        // Four bytes a pixel, with no row padding needed: 2 by 2 gives 16 bytes and a file of 70,
        // 160 by 120 gives 76800 and a file of 76854.
        const uint32_t pixels = 4u * static_cast<uint32_t>(c.bmpWidth * c.bmpHeight);
        const Bytes bmp = Contents(file);
        ASSERT_EQ(bmp.size(), 54 + pixels);
        EXPECT_EQ(bmp.substr(0, 14), "BM" + U32(54 + pixels) + U32(0) + U32(54));
        // The 40-byte information header, with one plane and 32 bits a pixel. The length 4 is
        // passed with the literal because it contains zero bytes, which would otherwise end the
        // string early.
        EXPECT_EQ(bmp.substr(14, 40), U32(40) + U32(c.bmpWidth) + U32(c.bmpHeight) +
                                          Bytes("\x01\0\x20\0", 4) + U32(0) + U32(pixels) +
                                          U32(0) + U32(0) + U32(0) + U32(0));
        if (c.width == 0) {
            // Rows bottom-up: the file's first row is the sprite's bottom one.
            EXPECT_EQ(bmp.substr(54, 4), U32(kBottom).substr(0, 3) + bmp.substr(57, 1));
            // A row is 2 pixels of 4 bytes, so the second row starts 8 bytes on. The three colour
            // bytes are compared in the order blue, green, red: 33 22 11 for the top row.
            EXPECT_EQ(bmp.substr(54 + 8, 3), U32(kTop).substr(0, 3));
        }
        ZvmInteger value(9);
        // Continues right behind the BMP, so after the rewind the object load meets the thumbnail
        // first and has to step over it.
        ASSERT_EQ(file.SaveObject(&value, nullptr, &context), kAxoSuccess);
        file.Seek(0, 0);
        ZvmObject* loaded = nullptr;
        ASSERT_EQ(file.LoadObject(&loaded, &context), kAxoSuccess);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(static_cast<ZvmInteger*>(loaded)->GetValue(), 9);
        delete loaded;
    }

    // Sizes a BMP cannot describe are refused before anything is written.
    ZvmFile file;
    file.CreateMemoryFile(0);
    EXPECT_EQ(file.SaveThumbnailImage(&sprite, -5, 10), kAxoErrorGeneral);
    // 40000 by 40000 pixels at 4 bytes come to 6.4 billion, more than the 32-bit size fields of a
    // BMP can hold.
    EXPECT_EQ(file.SaveThumbnailImage(&sprite, 40000, 40000), kAxoErrorGeneral);
    EXPECT_EQ(file.GetLength(), 0u);
    // The sprite lets go of the mask before the mask is deleted.
    sprite.SetAlphaImage(nullptr, 256);
    uvoDeleteImage(mask);
}

// With no file open, these saves and loads return the general status and no message. The null
// sprite makes no difference, as the result is the same status.
TEST_F(ZvmFileSaveTest, SavingNeedsAWritableFile) {
    ZvmInteger value(1);
    ZvmFile closed;
    EXPECT_EQ(closed.SaveObject(&value, nullptr, &context), kAxoErrorGeneral);
    EXPECT_EQ(closed.SaveContext(nullptr, &context), kAxoErrorGeneral);
    ZvmObject* out = nullptr;
    EXPECT_EQ(closed.LoadContextTitle(&out, &context), kAxoErrorGeneral);
    EXPECT_EQ(closed.LoadObject(&out, &context), kAxoErrorGeneral);
    EXPECT_EQ(closed.LoadContext(&context), kAxoErrorGeneral);
    EXPECT_EQ(closed.SaveThumbnailImage(nullptr, 0, 0), kAxoErrorGeneral);
}

// One compiled program run twice over a disk folder: the first run saves its
// context with a title and a thumbnail of its sprite and goes on; the
// second lists the title, reads the thumbnail back as an image and loads
// the save, which goes on from where the first run saved.
class SavedGame : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // `mkdtemp` replaces the X characters in the string itself, so the pattern must be
        // writable and holds the real folder name only after the call.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pel-savegame-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        RuntimeTest::TearDown();
    }
    // Returns an empty string on success and the error as text otherwise, so a failed compile
    // shows its message in the assertion.
    std::string Compile() {
        const std::string save = root + "/game.sav", list = root + "/list.txt";
        // The save's existence selects the branch. In the first run stage is 1 when saved and 11
        // at the end. In the second, `LoadContext` replaces the running state with the saved one,
        // so execution goes on at the first branch's `f.Close()`: resumed is asked again, stage
        // becomes 1 + 10 = 11, and `stage := -1` is never reached.
        const std::string source =
            "DeclareType File, Sprite, Resource\n"
            "Integer stage\nInteger resumed\nString title\n"
            "File f\nFile listing\nSprite s\nResource r\nReference info\n"
            "If f.IsExisting(\"" + save + "\") == 0\n"
            "  stage := 1\n"
            "  s.LoadImage(\"" + root + "/face.bmp\")\n"
            "  f.Open(\"" + save + "\", 5)\n"
            "  f.SaveThumbnailImage(s, 8, 6)\n"
            "  f.SaveContext(\"Stage 1 cleared\")\n"
            "  f.Close()\n"
            "  resumed := f.IsExisting(\"" + list + "\")\n"
            "  stage += 10\n"
            "Else\n"
            "  f.Open(\"" + save + "\")\n"
            "  f.LoadContextTitle(title)\n"
            "  r.LoadImage(f)\n"
            "  info := r.GetInfo()\n"
            "  listing.Open(\"" + list + "\", 5)\n"
            "  listing += title\n"
            "  listing += info.nImageWidth\n"
            "  listing += info.nImageHeight\n"
            "  listing.Close()\n"
            "  f.Seek(0)\n"
            "  f.LoadContext()\n"
            "  stage := -1\n"
            "EndIf\n";
        compiler.Initialize(&image, "game.scr");
        ZvmSourceStream stream;
        stream = source.c_str();
        if (AxoError e = compiler.CompileSource(&stream, "game.scr")) return Message(e);
        compiler.FinishSource();
        return "";
    }
    // An `AxoError` may be a message or a plain number. Messages are converted from Shift-JIS to
    // UTF-8, and numbers are printed, so success reads "0".
    static std::string Message(AxoError e) {
        return AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)) : std::to_string(uintptr_t(e));
    }
    // Looks the variable up by name in the image, so the tests call it after a run and before that
    // context is terminated.
    int64_t Global(const char16_t* name) {
        return IntegerOf(ZvmObject::Dereference(image.FindGlobalVariable(name)));
    }
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::string Read(const std::string& name) const {
        std::ifstream in(root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root;
    // Both runs use this one compiled image, each with its own context.
    ZvmExecutionImage image;
    ZvmCompiler compiler;
};

TEST_F(SavedGame, ASecondRunListsTheTitleShowsTheThumbnailAndGoesOn) {
    ASSERT_EQ(Compile(), "");
    // The picture is 16 by 12 while the script asks for a thumbnail of 8 by 6, so the sizes listed
    // later show which of the two was read.
    const bind_test::Bytes face = resource_test::BmpFile(16, 12, 0x336699);
    std::ofstream(root + "/face.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(face.data()), static_cast<std::streamsize>(face.size()));
    {
        ZvmContext first;
        // Initialising with true also runs the program, so the variables can be checked straight
        // away.
        ASSERT_EQ(Message(first.Initialize(&image, true)), "0");
        EXPECT_EQ(Global(u"stage"), 11);
        EXPECT_EQ(Global(u"resumed"), 0);
        first.Terminate(true);
    }
    const std::string saved = Read("game.sav");
    // 54 bytes are the BMP headers alone, so there must be more behind them.
    ASSERT_GT(saved.size(), 54u);
    EXPECT_EQ(saved.substr(0, 2), "BM");
    // The first run must not have made the listing; the change of resumed from 0 in the second run
    // depends on that.
    ASSERT_TRUE(Read("list.txt").empty());

    ZvmContext second;
    ASSERT_EQ(Message(second.Initialize(&image, true)), "0");
    // The `+=` operations wrote one line each: the title, then the width and height of the
    // thumbnail. The script closes the listing before it loads, since nothing after `LoadContext`
    // in that branch is executed.
    EXPECT_EQ(Read("list.txt"), "Stage 1 cleared\r\n8\r\n6\r\n");
    // The load went on after the first run's save: the listing exists now.
    EXPECT_EQ(Global(u"stage"), 11);
    EXPECT_NE(Global(u"resumed"), 0);
    second.Terminate(true);
}

}  // namespace
