/*
 * Tests ZvmSetup as the script runtime sees it: creation by type name, the operators it refuses,
 * the table of member functions, and the errors and results of calls made through that table.
 * Script calls go through a call helper that holds the context, the arguments and the result, and
 * one helper object serves several calls in a row, so a result is read before the next call. The
 * digest functions are tried both directly and as script members. The boot check is tested against
 * forked child processes, as its effect shows only from outside the process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "script/system/ZvmFile.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmFileTestSupport.h"

namespace {

using zvm_test::IsMessage;
using zvm_test::MemberCall;

class ZvmSetupMembersTest : public zvm_test::RuntimeTest {};

// The text of the script error for a wrong number of arguments.
const char8_t kCount[] = u8"関数の引数の数が一致しません。";

TEST_F(ZvmSetupMembersTest, FactoryAndClassProtocol) {
    ZvmContext context;
    ZvmObject* made = context.CreateObjectByName(0, u"Setup", nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "ZvmSetup");
    EXPECT_TRUE(made->IsKindOf("ZvmSetup"));
    EXPECT_TRUE(made->IsKindOf("EZykThread"));
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"Setup");
    EXPECT_EQ(made->CastToType(u"Setup"), made);
    // Type names are compared with regard to case, so setup in lower case gives null.
    EXPECT_EQ(made->CastToType(u"setup"), nullptr);
    ZvmInteger one(1);
    int32_t truth = 0;
    // Assignment and the operators are not defined for a Setup and come back as script errors with
    // these texts.
    EXPECT_TRUE(IsMessage(made->Move(&context, &one), u8"定義されていない Setup 型への代入です"));
    EXPECT_TRUE(IsMessage(made->UnaryOperate(&context, 0), u8"Setup 型の定義されていない単項演算子です"));
    EXPECT_TRUE(IsMessage(made->Operate(&context, 0, &one), u8"Setup 型の定義されていない演算子です"));
    EXPECT_TRUE(IsMessage(made->Compare(&context, &truth, 0, &one), u8"Setup 型の定義されていない比較演算子です"));
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    // Storing succeeds but writes no bytes, and reading back from the empty file succeeds too.
    EXPECT_EQ(made->Serialize(&file, &context), kAxoSuccess);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(made->Deserialize(&file, &context), kAxoSuccess);
    // A copy is a new Setup with nothing of the first.
    ZvmObject* copy = made->Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, made);
    EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Setup");
    // The test owns both objects and can delete them in either order, as the copy does not depend
    // on the first.
    delete copy;
    delete made;
}

TEST_F(ZvmSetupMembersTest, TheTableOfMembers) {
    ZvmSetup setup;
    MemberCall call;
    // Every name is found at its place; unknown names and indices are errors.
    for (uint32_t i = 0; i < ZvmSetup::kMemberCount; i++) {
        int32_t index = -1;
        ASSERT_EQ(setup.GetMemberFunctionIndex(&call.context, &index, ZvmSetup::kMemberNames[i]), kAxoSuccess);
        EXPECT_EQ(index, static_cast<int32_t>(i));
    }
    // The table closes with a null entry just past the last member.
    EXPECT_EQ(ZvmSetup::kMemberNames[ZvmSetup::kMemberCount], nullptr);
    EXPECT_TRUE(IsMessage(call(&setup, u"NoSuchMember"), u8"定義されていない関数を呼び出しています。"));
    // kMemberCount is the first index outside the table.
    EXPECT_TRUE(IsMessage(setup.CallMemberFunction(&call.context, ZvmSetup::kMemberCount, &call.args),
                          u8"不正な関数を呼び出そうとしました。"));

    // Argument counts: one call with too many arguments for each member
    // (the most any member takes is 5 with the object).
    for (uint32_t i = 0; i < ZvmSetup::kMemberCount; i++) {
        SCOPED_TRACE(EString(ZvmSetup::kMemberNames[i]).GetText());
        // Five arguments and the object make six, one above the longest member. The count error
        // must come back although the Integers suit few of the members, so the count is checked
        // before the types.
        EXPECT_TRUE(IsMessage(call(&setup, ZvmSetup::kMemberNames[i],
                                   {new ZvmInteger(1), new ZvmInteger(1), new ZvmInteger(1), new ZvmInteger(1),
                                    new ZvmInteger(1)}),
                              kCount));
    }

    // Out arguments of the wrong type are script errors with their texts.
    struct Case {
        const WChar* member;
        int arguments;    // where the out argument stands (0: first, a title after it)
        bool stringDue;   // the out is a String (given an Integer), else the reverse
        const char8_t* message;
    } errors[] = {
        {u"CreateInstallationDialog", 1, true, u8"CreateInstallationDialog : 1つ目の引数が String オブジェクトではありません。"},
        {u"GetDiskVolumeName", 2, true, u8"引数に String 型オブジェクトが指定されていません"},
        {u"GetDiskSerialNumber", 2, false, u8"引数に Integer 型オブジェクトが指定されていません"},
        {u"GetDiskFreeSpace", 4, false, u8"引数に Integer 型オブジェクトが指定されていません"},
        {u"BrowseForFolder", 0, true, u8"引数に String 型オブジェクトが指定されていません。"},
        {u"MeasureInstallSize", 1, false, u8"引数に Integer オブジェクトが指定されていません。"},
        {u"GetLastErrorMsg", 1, true, u8"引数に String オブジェクトが指定されていません"},
        {u"InstallNextFile", 2, true, u8"引数に String オブジェクトが指定されていません"},
        {u"GetUninstallInfo", 2, true, u8"引数に UninstallInfo オブジェクトが指定されていません"},
        {u"RegisterUninstall", 2, true, u8"引数に UninstallInfo オブジェクトが指定されていません"},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(EString(c.member).GetText());
        // Makes an object of the type that is not due. For the two UninstallInfo members an
        // Integer serves as the wrong type as well.
        auto wrong = [&]() -> ZvmObject* {
            if (c.stringDue) return new ZvmInteger(1);
            return new ZvmString(u"x");
        };
        AxoError e;
        // Places the wrong object where the member expects its out argument and fills the places
        // before it with fitting types, so that the error can come only from the out argument.
        // GetDiskFreeSpace, for example, gets a String, two Integers and then the wrong object.
        switch (c.arguments) {
            case 0: e = call(&setup, c.member, {wrong(), new ZvmString(u"t")}); break;
            case 1: e = call(&setup, c.member, {wrong()}); break;
            case 2: e = call(&setup, c.member, {new ZvmString(u"T:"), wrong()}); break;
            default: e = call(&setup, c.member, {new ZvmString(u"T:"), new ZvmInteger(0), new ZvmInteger(0), wrong()}); break;
        }
        EXPECT_TRUE(IsMessage(e, c.message));
    }

    // Results: truth values are -1 and 0, but the dialog's cancel answers 1.
    struct Result {
        const WChar* member;
        int64_t value;
    } results[] = {
        {u"IsInstallationDialogCanceled", 0}, {u"IsFinishedInstall", -1}, {u"IsNecessaryRebootToDelete", 0},
        {u"CloseInstallationDialog", 0},      {u"EndInstall", 0},         {u"ReleaseBootCheck", 0},
    };
    // The object is fresh here. With nothing in its list the install counts as finished, which a
    // script sees as -1.
    for (const Result& r : results) {
        SCOPED_TRACE(EString(r.member).GetText());
        ASSERT_EQ(call(&setup, r.member), kAxoSuccess);
        EXPECT_EQ(call.Integer(), r.value);
    }
    ASSERT_EQ(call(&setup, u"AddInstallArchiveDirectory", {new ZvmString(u"pack.bxd"), new ZvmString(u"pw"), new ZvmInteger(3)}),
              kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    const EDescription* pack = setup.GetInstallList().GetRoot()->GetContentAt(0);
    // The script's encoding number 3 is stored as 0xC0000010, the same value the list stores for
    // compressed and scrambled.
    EXPECT_EQ(pack->GetAttrHexadecimal(u"encoding_type", 0), 0xC0000010u);
    ASSERT_EQ(call(&setup, u"AddInstallDirectory", {new ZvmString(u"app")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);

    // Outs take the value by the store rule; the serial's high half is zero.
    ZvmInteger* serial = new ZvmInteger(-1, 0xFFFF);
    ASSERT_EQ(call(&setup, u"GetDiskSerialNumber", {new ZvmString(u"C:"), serial}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // The serial number depends on the machine, so only its range can be checked.
    EXPECT_GE(serial->GetValue(), 0);
    EXPECT_LE(serial->GetValue(), 0xFFFF);
    ZvmInteger* total = new ZvmInteger(5, 0xFF);
    // The list holds two folders and no files, so the 5 is replaced by 0.
    ASSERT_EQ(call(&setup, u"MeasureInstallSize", {total}), kAxoSuccess);
    EXPECT_EQ(total->GetValue(), 0);
}

TEST_F(ZvmSetupMembersTest, Digests) {
    struct Case {
        std::string bytes;
        uint32_t checksum;
    } sums[] = {
        {"abc", 0x636261u}, {"\x80", 0xFFFFFF80u}, {"\xFF\xFF", 0xFFFFFF00u}, {"", 0u},
    };
    // The first byte is the lowest, so abc gives 0x636261. Bytes count as signed, so 0x80 gives
    // 0xFFFFFF80. For two bytes 0xFF the terms 0xFFFFFFFF and 0xFFFFFF00 add up to 0x1FFFFFEFF,
    // and the expected 0xFFFFFF00 is that sum with its carry added back at the low end.
    for (const Case& c : sums) {
        EXPECT_EQ(ZvmSetup::CheckSum32(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.checksum) << c.bytes;
    }
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. The length -1
    // reads up to the zero byte, and null gives 0 without being read.
    EXPECT_EQ(ZvmSetup::CalcCRC32("123456789", -1), 0xCBF43926u);
    EXPECT_EQ(ZvmSetup::CalcCRC32("", 0), 0u);
    EXPECT_EQ(ZvmSetup::CalcCRC32(nullptr, -1), 0u);
    EXPECT_STREQ(ZvmSetup::MakeMD5Digest("abc", -1).GetText(), "900150983CD24FB0D6963F7D28E17F72");

    // As members: a text's bytes in the system code page, or the rest of an open File.
    ZvmSetup setup;
    MemberCall call;
    ASSERT_EQ(call(&setup, u"CalcCRC32", {new ZvmString(u"123456789")}), kAxoSuccess);
    // The top bit of the value is set, yet the script gets a positive number, not one extended by
    // sign.
    EXPECT_EQ(call.Integer(), 0xCBF43926ll);
    ASSERT_EQ(call(&setup, u"CheckSum32", {new ZvmString(u"abc")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0x636261);
    ASSERT_EQ(call(&setup, u"MakeMD5Digest", {new ZvmString(u"")}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"D41D8CD98F00B204E9800998ECF8427E");
    ASSERT_EQ(call(&setup, u"MakeMD5Digest", {new ZvmString(u"日本")}), kAxoSuccess);
    // The four bytes are the two characters in code page 932, so the text is converted before it
    // is digested.
    EXPECT_EQ(call.Text(), std::u16string(EWideString(ZvmSetup::MakeMD5Digest("\x93\xfa\x96\x7b", 4).GetText()).GetText()));

    ZvmFile* file = new ZvmFile;
    zvm_file_test::Fill(*file, "xx123456789");
    // The digest starts at the current position, so the two x are left out and the value equals
    // that of the plain digits. Afterwards the file stands at its end.
    file->Seek(2, 0);
    ASSERT_EQ(call(&setup, u"CalcCRC32", {file}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0xCBF43926ll);
    EXPECT_TRUE(file->IsEndOfFile());

    ZvmFile* closed = new ZvmFile;
    // A File that was never opened gives an error with a text instead of a digest of nothing.
    const AxoError e = call(&setup, u"CheckSum32", {closed});
    EXPECT_TRUE(AxoErrorIsText(e));
}

TEST_F(ZvmSetupMembersTest, BootCheckAcrossProcesses) {
    // The process id in the name keeps test runs at the same time from seeing each other.
    const std::string name = "members-test-" + std::to_string(getpid());
    ZvmSetup setup;
    // A pure test leaves nothing behind; a kept one holds the name.
    EXPECT_FALSE(setup.BootCheck(name.c_str(), false));
    EXPECT_FALSE(setup.BootCheck(name.c_str(), true));
    // Checked again in the same object, the first handle is closed first.
    EXPECT_FALSE(setup.BootCheck(name.c_str(), true));

    // Asks from a real second process whether the name is held and returns the answer as the exit
    // status. The child leaves with _exit, so it runs neither the destructors of the objects
    // copied from the parent nor the exit handlers of the test program.
    auto childSees = [&name]() {
        const pid_t child = fork();
        if (child == 0) {
            ZvmSetup other;
            _exit(other.BootCheck(name.c_str(), false) ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child that did not end normally gives -1, which matches neither expected answer.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childSees(), 1);
    setup.ReleaseBootCheck();
    EXPECT_EQ(childSees(), 0);

    MemberCall call;
    // The Integer 1 asks to keep the name, like true above, so the child sees it until
    // ReleaseBootCheck.
    ASSERT_EQ(call(&setup, u"BootCheck", {new ZvmString(EWideString(name.c_str()).GetText()), new ZvmInteger(1)}),
              kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(childSees(), 1);
    ASSERT_EQ(call(&setup, u"ReleaseBootCheck"), kAxoSuccess);
    EXPECT_EQ(childSees(), 0);
}

}  // namespace
