/*
 * Drives a File object through the routes by which scripts and plugins reach it: member calls by
 * name, operators, conversion to strings, integers and conditions, and a table of function
 * pointers. Results arrive on two levels in the member-call tests: the returned `AxoError` tells
 * whether the call was accepted, and `call.Integer()` or `call.Text()` carries what the member
 * itself gave back. File contents live in memory files, so positions and lengths can be counted by
 * hand. Because the steps of a test share one File, each depends on the position and length the
 * earlier ones left.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/file/EMemoryFile.h"
#include "script/bind/ZvmResource.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmPluginApi.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "script/system/ZvmFile.h"
#include "script/system/tests/ZvmFileTestSupport.h"

namespace {

using zvm_file_test::Contents;
using zvm_file_test::Fill;

using zvm_test::IsMessage;
using zvm_test::MemberCall;

class ZvmFileMembersTest : public zvm_test::RuntimeTest {};

// The object made by name belongs to the caller, hence the `delete` at the end. `CastToType` with
// the type's own name returns the same pointer, so it adds no second object to release.
TEST_F(ZvmFileMembersTest, FactoryAndClassProtocol) {
    ZvmContext context;
    ZvmObject* made = context.CreateObjectByName(0, u"File", nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(CheckedCast<ZvmFile>(made), nullptr);
    EXPECT_STREQ(made->GetClassName(), "ZvmFile");
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"File");
    EXPECT_EQ(made->CastToType(u"File"), made);
    delete made;
}

// The first half is one continuous sequence on a single memory file; inserting or reordering calls
// changes the positions expected later.
TEST_F(ZvmFileMembersTest, MemberCallsAndTheirErrors) {
    ZvmFile file;
    MemberCall call;
    ASSERT_EQ(call(&file, u"CreateMemoryFile"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // Text is written as a line: two characters plus CR LF make 4 bytes, which is the member's
    // result and also the new position.
    ASSERT_EQ(call(&file, u"WriteText", {new ZvmString(u"12")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 4);
    ASSERT_EQ(call(&file, u"GetPosition"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 4);
    ASSERT_EQ(call(&file, u"Seek", {new ZvmInteger(0)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // The position is back at 0 with 4 bytes ahead, so the end has not been reached.
    ASSERT_EQ(call(&file, u"IsEndOfFile"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // An Array cannot receive the line, yet the call itself succeeds. The member's failure travels
    // as its integer result, which has to be cast back to an `AxoError` before its message can be
    // compared.
    ASSERT_EQ(call(&file, u"ReadText", {new ZvmArray}), kAxoSuccess);
    EXPECT_TRUE(IsMessage(static_cast<AxoError>(call.Integer()), u8"不正な型変換です。"));
    ASSERT_EQ(call(&file, u"GetCharacterEncoding"), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"shift_jis");
    // A memory file has no download to measure, and the member reports that as -1 rather than 0.
    ASSERT_EQ(call(&file, u"GetCurrentDownloaded"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&file, u"SetEndOfFile", {new ZvmInteger(0)}), kAxoSuccess);
    EXPECT_EQ(file.GetLength(), 0u);

    // Two kinds of refusal: a known member with the wrong number of arguments, and a name the File
    // does not define. Both show up in the returned error, not in the integer result.
    struct Case {
        const WChar* name;
        int arguments;
        const char8_t* message;
    } cases[] = {
        {u"SetEndOfFile", 0, u8"関数の引数の数が一致しません。"},
        {u"Close", 1, u8"関数の引数の数が一致しません。"},
        {u"OpenArchiveFile", 2, u8"関数の引数の数が一致しません。"},
        {u"NoSuchMember", 0, u8"定義されていない File メンバ関数です。"},
    };
    // The arguments are created anew for each call because the call takes them over; sharing one
    // object between rows would leave a later row with a deleted argument.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(c.message)));
        if (c.arguments == 0) {
            EXPECT_TRUE(IsMessage(call(&file, c.name), c.message));
        } else if (c.arguments == 1) {
            EXPECT_TRUE(IsMessage(call(&file, c.name, {new ZvmInteger(1)}), c.message));
        } else {
            EXPECT_TRUE(IsMessage(call(&file, c.name, {new ZvmInteger(1), new ZvmInteger(2)}), c.message));
        }
    }
    // Valid member indices end just below `kMemberCount`, so this is the first one out of range.
    // Calling by index bypasses the name lookup and gives a different message from the unknown
    // name above.
    EXPECT_TRUE(IsMessage(file.CallMemberFunction(&call.context, ZvmFile::kMemberCount, &call.args),
                          u8"定義されていない File メンバ関数の呼び出しです。"));
    // Missing required objects are script errors.
    EXPECT_TRUE(IsMessage(call(&file, u"FindFile", {new ZvmInteger(1)}),
                          u8"Array オブジェクトが指定されていません。"));
    // The argument count passes here; it is the type of the object that is refused, since an
    // Integer is no Sprite.
    EXPECT_TRUE(IsMessage(call(&file, u"SaveThumbnailImage", {new ZvmInteger(1)}),
                          u8"引数に Sprite オブジェクトが指定されていません。"));
}

// Ownership differs by operation and outcome. An operand made with `new` goes to an `Operate` or
// `Move` that succeeds, while the refused calls get stack objects, which must stay with the
// caller. `Compare` leaves its operand alone even on success.
TEST_F(ZvmFileMembersTest, Operators) {
    ZvmContext context;
    ZvmFile file;
    file.CreateMemoryFile(0);
    // `+=` writes a line.
    ZvmString* line = new ZvmString(u"ab");
    // The file becomes 4 bytes long here, and the seeks further down rely on that length.
    ASSERT_EQ(file.Operate(&context, kZvmOpAdd, line), kAxoSuccess);
    EXPECT_EQ(Contents(file), "ab\r\n");
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(file.Operate(&context, kZvmOpSubtract, &one), u8"File 型の定義されていない演算子です。"));
    EXPECT_TRUE(IsMessage(file.Operate(&context, kZvmOpAdd, nullptr), u8"File 型への演算オブジェクトが存在しません。"));

    // Assigning an Integer seeks.
    ASSERT_EQ(file.Move(&context, new ZvmInteger(1)), kAxoSuccess);
    EXPECT_EQ(file.GetPosition(), 1u);
    ZvmString text(u"x");
    EXPECT_TRUE(IsMessage(file.Move(&context, &text), u8"定義されていない File 型への代入操作です。"));
    EXPECT_TRUE(IsMessage(file.Move(&context, nullptr), u8"代入元のオブジェクトが存在しません。"));

    // Comparison with an Integer compares the position.
    for (int64_t position : {0, 1}) {
        // Position 0 equals the Integer 0 and position 1 does not, so both truth values are
        // produced.
        file.Seek(position, 0);
        ZvmInteger zero(0);
        // Starts as neither truth value, so a comparison that forgot to store its result would
        // fail the check below.
        int32_t truth = 99;
        ASSERT_EQ(file.Compare(&context, &truth, kZvmCompareEqual, &zero), kAxoSuccess);
        EXPECT_EQ(truth, position == 0 ? kZvmTrue : kZvmFalse);
    }
    // The result pointer is null, so the String operand has to be refused before a truth value is
    // stored.
    EXPECT_TRUE(IsMessage(file.Compare(&context, nullptr, kZvmCompareEqual, &text),
                          u8"File 型の定義されていない比較です。"));

    // `!` is the end-of-file test, and so is the truth of a condition.
    for (bool atEnd : {false, true}) {
        // The second argument picks the origin: 0 counts from the start and 2 from the end. The
        // two rounds therefore stand at byte 1 of 4, with data left, and at byte 4, the end.
        file.Seek(atEnd ? 0 : 1, atEnd ? 2 : 0);
        ASSERT_EQ(file.UnaryOperate(&context, kZvmUnaryLogicalNot), kAxoSuccess);
        // The operator leaves its answer on the File as a replacement object. Taking it passes
        // ownership to the caller, so it is deleted in each round.
        ZvmObject* result = file.TakeResultReplacement();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), atEnd ? kZvmTrue : kZvmFalse);
        delete result;
        EXPECT_EQ(zvmAsScriptFile(&file)->IsScriptFileEnd(), atEnd);
    }
    EXPECT_TRUE(IsMessage(file.UnaryOperate(&context, kZvmUnaryMinus), u8"File 型の定義されていない単項演算子です。"));

    // A File not writable takes `+=` without writing and without error.
    ZvmFile closed;
    // The String is handed over although nothing is written: success means the operand was taken,
    // not that a line was stored.
    EXPECT_EQ(closed.Operate(&context, kZvmOpAdd, new ZvmString(u"a")), kAxoSuccess);
}

// Here the other side starts the conversion: a String assigned from a File reads a line, an
// Integer takes the position, and a condition asks whether the end was reached. The Files given to
// `Move` are on the heap because the assignment releases them.
TEST_F(ZvmFileMembersTest, TheRuntimeConvertsFilesToPositionsLinesAndTruth) {
    ZvmContext context;
    {
        auto* file = new ZvmFile;
        Fill(*file, "one\r\ntwo\r\n");
        ZvmString line;
        ASSERT_EQ(line.Move(&context, file), kAxoSuccess);  // reads a line, releases the File
        EXPECT_EQ(std::u16string(line.GetText().GetText()), u"one");
    }
    {
        auto* file = new ZvmFile;
        Fill(*file, "one\r\ntwo\r\n");
        // Byte 5 is the start of the second line, after the three letters and CR LF of the first.
        file->Seek(5, 0);
        ZvmInteger position;
        ASSERT_EQ(position.Move(&context, file), kAxoSuccess);
        EXPECT_EQ(position.GetValue(), 5);
    }
    ZvmFile file;
    // Zero stands for a true condition here, the reverse of C. A File with nothing open counts as
    // being at its end.
    EXPECT_EQ(zvmTestCondition(&file), 0);  // closed: true
    Fill(file, "x\r\n");
    EXPECT_EQ(zvmTestCondition(&file), 6);  // at the start: false
    ZvmString line;
    // Takes all three bytes, CR LF included, which leaves the position at the end.
    file.ReadText(&line);
    EXPECT_EQ(zvmTestCondition(&file), 0);  // after the last line: true
}

// Each table entry receives the table itself as its first argument and finds its File from that
// pointer. Objects and contexts cross this boundary as handles, so they are wrapped on the way in
// and unwrapped on the way out.
TEST_F(ZvmFileMembersTest, PluginTable) {
    ZvmFile file;
    auto* table = static_cast<ZVM_FILE_INTERFACE*>(file.GetInterface(u"ZVM_FILE_INTERFACE"));
    ASSERT_NE(table, nullptr);
    // The name is matched without regard to case, and repeated requests return the same table
    // instead of a new one.
    EXPECT_EQ(file.GetInterface(u"zvm_file_interface"), table);
    EXPECT_EQ(file.GetInterface(u"ZVM_FILE_INTERFACE"), table);
    // The slot directly in front of the table holds the owning File; this is how an entry gets
    // from the table pointer back to its object. Moving either one breaks the entries.
    EXPECT_EQ(*(reinterpret_cast<ZvmFile**>(table) - 1), &file);
    // Nothing is open yet, so there is no stream to give out. The same entry succeeds further
    // down, once a file exists.
    EXPECT_EQ(table->CreateFileObjectInterface(table), nullptr);

    ZvmContext context;
    // Entries 0-12 and 21 on a memory file.
    EXPECT_NE(table->Open(table, u"/nonexistent/zz", 0x12, nullptr), kAxoSuccess);
    file.CreateMemoryFile(0);
    // Has to come before the write: in UTF-8 the accented letter takes 2 bytes, which with CR LF
    // gives the 4 expected below.
    EXPECT_EQ(table->SetCharacterEncoding(table, "utf-8"), kAxoSuccess);
    EXPECT_STREQ(table->GetCharacterEncoding(table), "utf-8");
    ZvmString value(u"é");
    EXPECT_EQ(table->WriteText(table, zvmObjectHandle(&value)), 4u);
    EXPECT_EQ(table->GetLength(table), 4u);
    EXPECT_EQ(table->GetPosition(table), 4u);
    EXPECT_EQ(table->IsEndOfFile(table), 1);
    // Origin 1 counts from the current position, so -4 from byte 4 lands on 0.
    EXPECT_EQ(table->Seek(table, -4, 1), 0u);
    ZvmString back;
    EXPECT_EQ(table->ReadText(table, zvmObjectHandle(&back)), kAxoSuccess);
    EXPECT_EQ(std::u16string(back.GetText().GetText()), u"é");
    ZvmInteger number(0x01020304);
    // Reading the line left the position at 4, so the number fills bytes 4 to 7 and the seek to 4
    // finds it again.
    EXPECT_EQ(table->Write(table, zvmObjectHandle(&number), 4), 4u);
    table->Seek(table, 4, 0);
    ZvmInteger read;
    EXPECT_EQ(table->Read(table, zvmObjectHandle(&read), 4), 4);
    EXPECT_EQ(read.GetValue(), 0x01020304);
    table->Seek(table, 2, 0);
    // The entry takes no length and cuts at the current position, so the seek to 2 decides what
    // remains.
    table->SetEndOfFile(table);
    EXPECT_EQ(file.GetLength(), 2u);

    ZVM_FILE_OBJECT_INTERFACE* stream = table->CreateFileObjectInterface(table);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetLength(stream), 2u);
    // Releasing the stream must not close the File it came from; the next two checks hold that.
    stream->Release(stream);
    EXPECT_NE(file.GetCurrentFile(), nullptr);
    EXPECT_EQ(file.GetLength(), 2u);

    // Entries 13-20 through a save and a load of an object.
    file.CreateMemoryFile(0);
    ZvmInteger saved(77);
    ZvmString title(u"t");
    EXPECT_EQ(table->SaveObject(table, zvmObjectHandle(&saved), zvmObjectHandle(&title),
                                zvmContextHandle(&context)),
              kAxoSuccess);
    file.Seek(0, 0);
    ZVM_OBJECT* out = nullptr;
    // Creates a new object for the caller to delete and puts the position back, which is why
    // `LoadObject` can follow without a seek.
    EXPECT_EQ(table->LoadContextTitle(table, &out, zvmContextHandle(&context)), kAxoSuccess);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(zvmHandleObject(out)->GetTypeName()), u"String");
    delete zvmHandleObject(out);
    EXPECT_EQ(table->LoadObject(table, &out, zvmContextHandle(&context)), kAxoSuccess);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(zvmHandleObject(out))->GetValue(), 77);
    delete zvmHandleObject(out);
    // The save holds an object and no context, so this fails, and a failed context load still
    // closes the file. The entries after it therefore run on a closed File and report errors,
    // whereas `Close` succeeds even then.
    EXPECT_NE(table->LoadContext(table, zvmContextHandle(&context)), kAxoSuccess);
    EXPECT_EQ(file.GetCurrentFile(), nullptr);
    EXPECT_NE(table->DumpContext(table, zvmContextHandle(&context)), kAxoSuccess);
    EXPECT_NE(table->DumpObject(table, zvmObjectHandle(&saved), zvmContextHandle(&context)), kAxoSuccess);
    EXPECT_NE(table->SaveContext(table, nullptr, zvmContextHandle(&context)), kAxoSuccess);
    EXPECT_NE(table->SaveThumbnailImage(table, nullptr, 0, 0), kAxoSuccess);
    EXPECT_EQ(table->Close(table), kAxoSuccess);
}

// A memory File holding the bytes, for a member call to own.
ZvmFile* FileOf(const bind_test::Bytes& bytes) {
    auto* file = new ZvmFile;
    Fill(*file, std::string(bytes.begin(), bytes.end()));
    return file;
}

// Each load member is tried with three Files: one with matching bytes, one with bytes of no known
// kind, and one with nothing open. They end in success, in a status from the member, and in an
// error of the call itself.
TEST_F(ZvmFileMembersTest, ResourcesLoadFromTheOpenFileOfAFile) {
    struct Case {
        const WChar* member;
        bind_test::Bytes bytes;
        uint32_t kind;
    } cases[] = {
        {u"LoadImage", resource_test::BmpFile(4, 2, 0x102030), ZvmResource::kImage},
        {u"LoadSound", resource_test::WaveFile(), ZvmResource::kSound},
        {u"LoadMidi", resource_test::MidiFile(), ZvmResource::kMidi},
    };
    for (const Case& c : cases) {
        // Narrows the member name one character at a time, which works because these names are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.member, c.member + std::char_traits<WChar>::length(c.member)));
        ZvmResource resource;
        MemberCall call;
        ZvmFile* file = FileOf(c.bytes);  // the call's to delete
        ASSERT_EQ(call(&resource, c.member, {file}), kAxoSuccess);
        EXPECT_EQ(call.Integer(), 0);
        EXPECT_EQ(resource.GetContentKind(), c.kind);
        // Read from the File's own position; the File stays open, and the
        // Resource names no file.
        EXPECT_GT(file->GetPosition(), 0u);
        EXPECT_NE(file->GetCurrentFile(), nullptr);
        EXPECT_TRUE(resource.GetFileName().IsEmpty());

        // Bytes of another kind fail as a load; a File with nothing open
        // is no file at all.
        ASSERT_EQ(call(&resource, c.member, {FileOf({'x', 'y'})}), kAxoSuccess);
        // The call was accepted and the load failed, so 1 arrives as the member's result. The
        // content loaded in the step before is gone as well.
        EXPECT_EQ(call.Integer(), 1);
        EXPECT_EQ(resource.GetContent(), nullptr);
        EXPECT_TRUE(IsMessage(call(&resource, c.member, {new ZvmFile}),
                              u8"文字列型引数に不正な型のオブジェクトが渡されました。"));
    }
}

}  // namespace
