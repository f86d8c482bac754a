// The script class "Setup": its registration, class protocol and member
// table, the boot check and the data digests.
#include <cstring>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "platform/Sync.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"
#include "script/system/ZvmFile.h"
#include "script/system/ZvmSetup.h"

namespace {

ZvmObject* CreateSetup() { return new ZvmSetup; }

// Runs during static initialisation, which makes the class known to the runtime without a call
// from elsewhere. The variable exists to have the lambda executed.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmSetup::s_registry, ZvmSetup::kMemberNames);
    zvmRegisterBoundClass(u"Setup", CreateSetup);
    return true;
}();

AxoError NoStringObject() { return AXO_ERROR_TEXT(u8"引数に String オブジェクトが指定されていません"); }
AxoError NoStringTypeObject() { return AXO_ERROR_TEXT(u8"引数に String 型オブジェクトが指定されていません"); }
AxoError NoIntegerTypeObject() { return AXO_ERROR_TEXT(u8"引数に Integer 型オブジェクトが指定されていません"); }
AxoError NoUninstallInfo() { return AXO_ERROR_TEXT(u8"引数に UninstallInfo オブジェクトが指定されていません"); }

// Results are new full-width Integers and Strings of the context's pool.
AxoError PushInteger(ZvmContext* context, int64_t value) {
    // A failed allocation is handed on as null, and what PushObject returns then decides the
    // outcome.
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (result) {
        // The mask sets the width of the Integer; 64-bit results such as byte counts need the full
        // one.
        result->SetMask(kZvmMaskAll);
        result->SetValue(value);
    }
    return context->PushObject(result);
}

// For yes-or-no members that follow the script's convention, in which true is -1.
AxoError PushTruth(ZvmContext* context, bool truth) { return PushInteger(context, truth ? kZvmTrue : kZvmFalse); }

AxoError PushString(ZvmContext* context, const EWideString& text) {
    auto* result = static_cast<ZvmString*>(context->AllocateObject(kZvmTypeString));
    if (result) result->SetText(text);
    return context->PushObject(result);
}

// Gives the String object itself, so that a handler can write its result into it. Null means that
// the argument did not yield a String, and the callers answer that with an error.
ZvmString* StringOut(ZvmArguments* arguments, int32_t index) {
    return CheckedCast<ZvmString>(ZvmContext::ConvertArgument(arguments, index, u"String"));
}

// Works as StringOut does, for Integers. The two copied-bytes members take null to mean that the
// value is not wanted; the other users treat it as an error.
ZvmInteger* IntegerOut(ZvmArguments* arguments, int32_t index) {
    return CheckedCast<ZvmInteger>(ZvmContext::ConvertArgument(arguments, index, u"Integer"));
}

// The structure argument of the uninstall members.
ZvmHash* UninstallInfoArgument(ZvmArguments* arguments, int32_t index) {
    return CheckedCast<ZvmHash>(ZvmContext::ConvertArgument(arguments, index, u"UninstallInfo"));
}

// Pairs the name of a script element with the record field it stands for, as a pointer to member,
// so that both copy directions can run through one table.
struct InfoElement {
    const WChar* name;
    EWideString ZvmSetup::UninstallInfoRecord::*field;
};
// OnGetUninstallInfo copies from fields to elements along this table and OnRegisterUninstall the
// other way, so a new row serves both. The names are those that scripts use and need not resemble
// the fields: strUninstallCmdLine belongs to uninstallString.
const InfoElement kInfoElements[] = {
    {u"strDisplayName", &ZvmSetup::UninstallInfoRecord::displayName},
    {u"strDisplayIcon", &ZvmSetup::UninstallInfoRecord::displayIcon},
    {u"strUninstallCmdLine", &ZvmSetup::UninstallInfoRecord::uninstallString},
    {u"strUninstallPath", &ZvmSetup::UninstallInfoRecord::uninstallPath},
    {u"strInstallLocation", &ZvmSetup::UninstallInfoRecord::installLocation},
    {u"strPublisher", &ZvmSetup::UninstallInfoRecord::publisher},
    {u"strVersionMajor", &ZvmSetup::UninstallInfoRecord::versionMajor},
    {u"strVersionMinor", &ZvmSetup::UninstallInfoRecord::versionMinor},
};

// Running digests of the data members, fed in pieces.
struct Md5Digest {
    ZvmSetup::MD5Context context;
    // Initialised on construction, so Update can follow at once. Whoever owns the digest ends it
    // with MD5Final.
    Md5Digest() { ZvmSetup::MD5Init(&context); }
    void Update(const uint8_t* data, size_t n) { ZvmSetup::MD5Update(&context, data, n); }
};

// One step for each bit of the index, lowest first, with the reflected CRC-32 polynomial. Entry
// 0x80 is shifted down to 1 in seven steps, and the eighth makes it 0xEDB88320.
uint32_t CrcTableEntry(uint32_t n) {
    for (int k = 0; k < 8; k++) n = (n & 1) ? 0xEDB88320u ^ (n >> 1) : n >> 1;
    return n;
}

// The table is computed on the first call and shared from then on; C++ guarantees that this
// happens once even when threads arrive together.
const uint32_t* CrcTable() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; n++) t[n] = CrcTableEntry(n);
        return t;
    }();
    return table.data();
}

// The common CRC-32, as used by zip and PNG: the register starts with all bits set and is inverted
// at the end. The nine bytes "123456789" give 0xCBF43926. Between Update calls the register stays
// uninverted, so data fed in pieces gives the same result as data fed at once.
struct Crc32Digest {
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t count = 0;
    void Update(const uint8_t* data, size_t n) {
        const uint32_t* table = CrcTable();
        // The low byte of the register combined with the data byte picks the entry that stands for
        // eight single-bit steps.
        for (size_t i = 0; i < n; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
        count += n;
    }
    // Without input the result is 0, the same value that inverting the untouched register would
    // give.
    uint32_t Result() const { return count ? ~crc : 0; }
};

// Sign-extended bytes shifted by their place in a 32-bit word, added with
// the carry out of bit 31 added back in.
struct CheckSumDigest {
    uint32_t sum = 0;
    // Runs on from one Update call to the next, so the place of a byte within its word does not
    // depend on how the data was cut into pieces.
    uint64_t index = 0;
    void Update(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; i++, index++) {
            // The bytes 0x01, 0x02 add 0x1 and 0x200. A byte from 0x80 up also fills the bits
            // above its place with ones: 0xFF adds 0xFFFFFFFF at place 0 and 0xFFFFFF00 at place
            // 1.
            const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])))
                               << (8 * (index % 4));
            // The sum overflows exactly when v is greater than ~sum, the room that is left. With
            // sum 0xFFFFFFFF and v 0x100 the low 32 bits would be 0xFF, and the carry makes them
            // 0x100.
            sum = v > ~sum ? sum + v + 1 : sum + v;
        }
    }
};

// A negative length stands for a text that ends in a zero byte; the terminator is not counted, and
// null then has length 0. A length of 0 or more is taken as given.
size_t DataLength(const void* data, int32_t length) {
    if (length >= 0) return static_cast<size_t>(length);
    return data ? std::strlen(static_cast<const char*>(data)) : 0;
}

}  // namespace

// A null pointer is constant initialisation, which is done before g_registered runs its lambda.
// What the registration stores here is therefore not overwritten afterwards.
ZvmStrTagArray* ZvmSetup::s_registry = nullptr;

// The names as scripts write them. The place of a name is also the place of its handler in
// kHandlers, so a new member has to be inserted at the same position in both tables. The null at
// the end is not a member.
const WChar* const ZvmSetup::kMemberNames[] = {
    u"CreateInstallationDialog", u"CloseInstallationDialog", u"IsInstallationDialogCanceled",
    u"SetInstallationDialogFileText", u"SetInstallationDialogProgress", u"InstallationMessageBox",
    u"GetWindowsProductID", u"MakeMD5Digest", u"CalcCRC32", u"CheckSum32", u"GetDesktopDirectory",
    u"GetStartMenuDirectory", u"GetAppDataDirectory", u"GetWindowsDirectory",
    u"GetCurrentModulePath", u"GetDiskVolumeName", u"GetDiskSerialNumber", u"GetDiskFreeSpace",
    u"ShellExecute", u"BrowseForFolder", u"ReadInstalledLog", u"WriteInstalledLog",
    u"MeasureInstallSize", u"AddInstallDirectory", u"AddInstallArchiveDirectory", u"AddInstallFile",
    u"AddInstallArchiveTree", u"AddInstallDirectoryTree", u"BootCheck", u"ReleaseBootCheck",
    u"GetLastErrorMsg", u"BeginInstall", u"IsFinishedInstall", u"InstallNextFile",
    u"GetCurrentCopiedBytes", u"GetTotalCopiedBytes", u"WaitForCurrentCopy", u"EndInstall",
    u"InstallCreateDirectory", u"InstallCreateShortcutFile", u"GetUninstallInfo",
    u"RegisterUninstall", u"GetRegUninstallInteger32", u"GetRegUninstallInteger64",
    u"GetRegUninstallString", u"SetRegUninstallInteger32", u"SetRegUninstallInteger64",
    u"SetRegUninstallString", u"Uninstall", u"DeleteInstalledFile", u"IsNecessaryRebootToDelete",
    u"UnRegisterUninstall", u"RebootWindows", nullptr};

// Same order as kMemberNames; two entries swapped here would make a script's call run the wrong
// member without an error from the compiler.
const ZvmMemberHandler<ZvmSetup> ZvmSetup::kHandlers[] = {
    &ZvmSetup::OnCreateInstallationDialog, &ZvmSetup::OnCloseInstallationDialog,
    &ZvmSetup::OnIsInstallationDialogCanceled, &ZvmSetup::OnSetInstallationDialogFileText,
    &ZvmSetup::OnSetInstallationDialogProgress, &ZvmSetup::OnInstallationMessageBox,
    &ZvmSetup::OnGetWindowsProductID, &ZvmSetup::OnMakeMD5Digest, &ZvmSetup::OnCalcCRC32,
    &ZvmSetup::OnCheckSum32, &ZvmSetup::OnGetDesktopDirectory, &ZvmSetup::OnGetStartMenuDirectory,
    &ZvmSetup::OnGetAppDataDirectory, &ZvmSetup::OnGetWindowsDirectory,
    &ZvmSetup::OnGetCurrentModulePath, &ZvmSetup::OnGetDiskVolumeName,
    &ZvmSetup::OnGetDiskSerialNumber, &ZvmSetup::OnGetDiskFreeSpace, &ZvmSetup::OnShellExecute,
    &ZvmSetup::OnBrowseForFolder, &ZvmSetup::OnReadInstalledLog, &ZvmSetup::OnWriteInstalledLog,
    &ZvmSetup::OnMeasureInstallSize, &ZvmSetup::OnAddInstallDirectory,
    &ZvmSetup::OnAddInstallArchiveDirectory, &ZvmSetup::OnAddInstallFile,
    &ZvmSetup::OnAddInstallArchiveTree, &ZvmSetup::OnAddInstallDirectoryTree,
    &ZvmSetup::OnBootCheck, &ZvmSetup::OnReleaseBootCheck, &ZvmSetup::OnGetLastErrorMsg,
    &ZvmSetup::OnBeginInstall, &ZvmSetup::OnIsFinishedInstall, &ZvmSetup::OnInstallNextFile,
    &ZvmSetup::OnGetCurrentCopiedBytes, &ZvmSetup::OnGetTotalCopiedBytes,
    &ZvmSetup::OnWaitForCurrentCopy, &ZvmSetup::OnEndInstall, &ZvmSetup::OnInstallCreateDirectory,
    &ZvmSetup::OnInstallCreateShortcutFile, &ZvmSetup::OnGetUninstallInfo,
    &ZvmSetup::OnRegisterUninstall, &ZvmSetup::OnGetRegUninstallInteger32,
    &ZvmSetup::OnGetRegUninstallInteger64, &ZvmSetup::OnGetRegUninstallString,
    &ZvmSetup::OnSetRegUninstallInteger32, &ZvmSetup::OnSetRegUninstallInteger64,
    &ZvmSetup::OnSetRegUninstallString, &ZvmSetup::OnUninstall, &ZvmSetup::OnDeleteInstalledFile,
    &ZvmSetup::OnIsNecessaryRebootToDelete, &ZvmSetup::OnUnRegisterUninstall,
    &ZvmSetup::OnRebootWindows,
};
// Catches an entry that is missing or left over, but not a wrong order.
static_assert(sizeof ZvmSetup::kHandlers / sizeof ZvmSetup::kHandlers[0] == ZvmSetup::kMemberCount);

// ---- Boot check and digests ----------------------------------------------------

ZvmSetup::BootCheckHandle::~BootCheckHandle() {
    // A check that was kept ends with the Setup object, which gives up its hold on the name.
    if (handle) plat::CloseHandle(handle);
}

// Returns true when the named mutex already existed, meaning that another holder of the same name
// is running. The name is shared across processes, so programs that are to notice each other have
// to pass the same one. With keep, the handle stays open and makes this program visible to later
// checks.
bool ZvmSetup::BootCheck(const char* name, bool keep) {
    // A handle kept from an earlier check of the same name would otherwise be found here and taken
    // for another instance.
    ReleaseBootCheck();
    const std::string mutexName = std::string("QUARNI_") + (name ? name : "");
    m_bootCheck.handle = plat::CreateMutex(true, mutexName.c_str());
    // The last error is read directly after the creation, before another system call can replace
    // it. A mutex that could not be created at all also counts as another instance.
    const bool other = !m_bootCheck.handle || plat::GetLastError() == plat::kErrorAlreadyExists;
    // Without keep the call merely looks: its own handle is closed again, so a later check
    // elsewhere does not notice this program.
    if (!keep) ReleaseBootCheck();
    return other;
}

// Clearing the handle lets this be called repeatedly, and keeps the destructor from closing it a
// second time.
void ZvmSetup::ReleaseBootCheck() {
    if (m_bootCheck.handle) plat::CloseHandle(m_bootCheck.handle);
    m_bootCheck.handle = nullptr;
}

// The digest of data in memory, for callers in C++; the script member takes its data through
// DigestArgument instead. A negative length is allowed and measures a text, as DataLength
// describes.
EString ZvmSetup::MakeMD5Digest(const void* data, int32_t length) {
    Md5Digest digest;
    digest.Update(static_cast<const uint8_t*>(data), DataLength(data, length));
    uint8_t bytes[16];
    // Sixteen bytes become 32 hexadecimal digits, and one more place holds the terminator.
    char text[33];
    MD5Final(&digest.context, bytes);
    MD5DigestText(text, bytes);
    return EString(text);
}

// For data in memory. It uses the same digest as the script member, so equal bytes give equal
// results in both.
uint32_t ZvmSetup::CalcCRC32(const void* data, int32_t length) {
    Crc32Digest digest;
    digest.Update(static_cast<const uint8_t*>(data), DataLength(data, length));
    return digest.Result();
}

// The result depends on where each byte stands within its group of four, so the data has to start
// at the same byte for two sums to be comparable.
uint32_t ZvmSetup::CheckSum32(const void* data, int32_t length) {
    CheckSumDigest digest;
    digest.Update(static_cast<const uint8_t*>(data), DataLength(data, length));
    return digest.sum;
}

// The data of a digest member: a text's bytes in the system code page, or
// what is left of an open File, read in 64 KiB pieces.
template <class Digest>
AxoError ZvmSetup::DigestArgument(ZvmContext*, ZvmArguments* arguments, Digest&& digest) {
    // The File is looked for first, since it is read as data and not converted to a text. The
    // digest is changed in place, and the caller finishes it once this has succeeded.
    ZvmFile* file = CheckedCast<ZvmFile>(ZvmContext::GetArgument(arguments, 1));
    if (file && file->GetCurrentFile()) {
        AxoFileObject* current = file->GetCurrentFile();
        std::vector<uint8_t> piece(kCopyBlock);
        for (;;) {
            const uint32_t n = current->Read(piece.data(), kCopyBlock);
            if (n) digest.Update(piece.data(), n);
            // A read that returns less than it was asked for marks the end. 150000 bytes arrive as
            // 65536, 65536 and 18928; a file of exactly 65536 bytes needs a second read, which
            // returns 0 and adds nothing.
            if (n < kCopyBlock) break;
        }
        return kAxoSuccess;
    }
    EWideString text;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
    // A File that has nothing open is refused even if it could be converted to a text. The
    // conversion comes first, so an error from it takes precedence.
    if (file) return AXO_ERROR_TEXT(u8"不正な型変換です。");
    const EString bytes(text.GetText());
    // The length comes from the string, so the terminator does not enter the digest.
    digest.Update(reinterpret_cast<const uint8_t*>(bytes.GetText()), bytes.GetLength());
    return kAxoSuccess;
}

// ---- Class protocol ----------------------------------------------------------------

ZvmObject* ZvmSetup::CastToType(const WChar* name) {
    // A null name and other type names are left to the base class.
    if (name && WideCompare(name, u"Setup") == 0) return this;
    return ZvmObject::CastToType(name);
}

// A Setup object has no value of its own: assignment, and the operators and comparisons below,
// answer with an error and leave their operands untouched.
AxoError ZvmSetup::Move(ZvmContext*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Setup 型への代入です");
}

AxoError ZvmSetup::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"Setup 型の定義されていない単項演算子です");
}

AxoError ZvmSetup::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Setup 型の定義されていない演算子です");
}

AxoError ZvmSetup::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Setup 型の定義されていない比較演算子です");
}

// Turns a member name into the index that CallMemberFunction takes; an unknown name gives the
// error passed along here.
AxoError ZvmSetup::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(s_registry, index, name, AXO_ERROR_TEXT(u8"定義されていない関数を呼び出しています。"));
}

// Leads from the index to the handler in kHandlers. The handler takes its arguments from the list
// and pushes its result onto the context; the returned AxoError is for calls that cannot be
// carried out.
AxoError ZvmSetup::CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, s_registry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正な関数を呼び出そうとしました。"));
}

// A saved context keeps a Setup variable as an empty Setup object.
AxoError ZvmSetup::Serialize(AxoFileObject*, ZvmContext*) { return kAxoSuccess; }
AxoError ZvmSetup::Deserialize(AxoFileObject*, ZvmContext*) { return kAxoSuccess; }

// ---- Member handlers ------------------------------------------------------------------

#define SETUP_ARGS(minimum, maximum)                                                  \
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, minimum, maximum)) return e

// Declares the variable in the handler's own scope and returns from the handler when the
// conversion fails. As it expands to two statements, it cannot stand as the unbraced body of an
// if.
#define SETUP_STRING(name, index, fallback)                                           \
    EWideString name;                                                                 \
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, index, fallback)) return e

// The script's arguments start at index 1, and the counts given to SETUP_ARGS include index 0: 2
// to 5 means one required argument and up to three optional ones. Handlers without optional
// arguments pass 0 as the maximum. This member does not return to the script until the dialog has
// been answered.
AxoError ZvmSetup::OnCreateInstallationDialog(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 5);
    auto* destination = CheckedCast<ZvmString>(ZvmContext::ConvertArgument(arguments, 1, u"String"));
    if (!destination) {
        return AXO_ERROR_TEXT(u8"CreateInstallationDialog : 1つ目の引数が String オブジェクトではありません。");
    }
    // The options are an Integer object that receives the bits, or a number.
    auto* optionsOut = CheckedCast<ZvmInteger>(ZvmContext::ConvertArgument(arguments, 2, u"Integer"));
    int32_t given = 0;
    if (optionsOut) {
        // The object's present value serves as the starting options, so the same variable carries
        // them in and out.
        given = static_cast<int32_t>(optionsOut->GetValue());
    } else if (AxoError e = ZvmContext::GetIntegerArgument(&given, arguments, 2, 0)) {
        return e;
    }
    EWideString title;
    if (AxoError e = ZvmContext::GetStringArgument(&title, arguments, 3, nullptr)) return e;
    ZvmObject* window = ZvmContext::GetArgument(arguments, 4);
    // The dialog works on copies, so the script's String and Integer change only after Install.
    // After a Cancel they still hold what the script passed.
    EWideString folder = destination->GetText();
    uint32_t options = static_cast<uint32_t>(given);
    const int result = CreateInstallationDialog(&folder, &options, title.GetText(), window);
    if (result == 0) {
        destination->SetText(folder);
        // A 32-bit out: the bits within the low half of the width.
        if (optionsOut) optionsOut->SetValue(static_cast<int64_t>(options & (optionsOut->GetMask() & 0xFFFFFFFFu)));
    }
    return PushInteger(context, result);
}

// Needed after a Cancel as well, since the dialog stays up and blocks a new one until it is
// closed.
AxoError ZvmSetup::OnCloseInstallationDialog(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushInteger(context, CloseInstallationDialog());
}

AxoError ZvmSetup::OnIsInstallationDialogCanceled(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    // 1, not the -1 of the other truth values.
    return PushInteger(context, IsInstallationDialogCanceled() ? 1 : 0);
}

AxoError ZvmSetup::OnSetInstallationDialogFileText(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    EWideString text;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
    return PushInteger(context, SetInstallationDialogFileText(text.GetText()));
}

// The position within the current file comes first and that of the whole run second, both in
// thousandths.
AxoError ZvmSetup::OnSetInstallationDialogProgress(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    int32_t file = 0, overall = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&file, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&overall, arguments, 2, 0)) return e;
    return PushInteger(context, SetInstallationDialogProgress(file, overall));
}

// The style and the Window may be left out. Without a Window, the box goes to the installation
// dialog or its Window if there is one.
AxoError ZvmSetup::OnInstallationMessageBox(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 5);
    EWideString text, caption;
    int32_t style = 0;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&caption, arguments, 2, nullptr)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&style, arguments, 3, 0)) return e;
    ZvmObject* window = ZvmContext::GetArgument(arguments, 4);
    return PushInteger(context, InstallationMessageBox(text.GetText(), caption.GetText(),
                                                       static_cast<uint32_t>(style), window));
}

AxoError ZvmSetup::OnGetWindowsProductID(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetWindowsProductId());
}

AxoError ZvmSetup::OnMakeMD5Digest(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    Md5Digest digest;
    // If the argument is refused, the handler leaves before MD5Final and pushes nothing.
    if (AxoError e = DigestArgument(context, arguments, digest)) return e;
    uint8_t bytes[16];
    char text[33];
    MD5Final(&digest.context, bytes);
    MD5DigestText(text, bytes);
    return PushString(context, EWideString(text));
}

AxoError ZvmSetup::OnCalcCRC32(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    Crc32Digest digest;
    if (AxoError e = DigestArgument(context, arguments, digest)) return e;
    // The 32-bit value is widened without a sign, so the script does not see a negative number:
    // 0xCBF43926 becomes 3421780262.
    return PushInteger(context, digest.Result());
}

AxoError ZvmSetup::OnCheckSum32(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    CheckSumDigest digest;
    if (AxoError e = DigestArgument(context, arguments, digest)) return e;
    return PushInteger(context, digest.sum);
}

AxoError ZvmSetup::OnGetDesktopDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetDesktopDirectory());
}

AxoError ZvmSetup::OnGetStartMenuDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetStartMenuDirectory());
}

AxoError ZvmSetup::OnGetAppDataDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetAppDataDirectory());
}

AxoError ZvmSetup::OnGetWindowsDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetWindowsDirectory());
}

AxoError ZvmSetup::OnGetCurrentModulePath(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushString(context, GetCurrentModulePath());
}

// Shows the pattern of the members with an out argument: an argument of the wrong type ends the
// call with an error, whereas a failed operation pushes its nonzero result and leaves the script's
// object as it was.
AxoError ZvmSetup::OnGetDiskVolumeName(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(root, 1, nullptr);
    ZvmString* name = StringOut(arguments, 2);
    if (!name) return NoStringTypeObject();
    EWideString label;
    const int result = GetDiskVolumeName(root.GetText(), &label);
    if (result == 0) name->SetText(label);
    return PushInteger(context, result);
}

AxoError ZvmSetup::OnGetDiskSerialNumber(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(root, 1, nullptr);
    ZvmInteger* serial = IntegerOut(arguments, 2);
    if (!serial) return NoIntegerTypeObject();
    uint32_t value = 0;
    const int result = GetDiskSerialNumber(root.GetText(), &value);
    // A 32-bit out: the value within the low half of the width, the high half zero.
    if (result == 0) serial->SetValue(static_cast<int64_t>(value & (serial->GetMask() & 0xFFFFFFFFu)));
    return PushInteger(context, result);
}

AxoError ZvmSetup::OnGetDiskFreeSpace(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(5, 0);
    SETUP_STRING(root, 1, nullptr);
    // The three objects are fetched and checked before the disk is asked, so a wrong argument
    // leaves none of them changed.
    ZvmInteger* outs[3] = {IntegerOut(arguments, 2), IntegerOut(arguments, 3), IntegerOut(arguments, 4)};
    for (ZvmInteger* out : outs) {
        if (!out) return NoIntegerTypeObject();
    }
    uint64_t values[3] = {0, 0, 0};
    const int result = GetDiskFreeSpace(root.GetText(), &values[0], &values[1], &values[2]);
    if (result == 0) {
        for (int i = 0; i < 3; i++) outs[i]->Store(static_cast<int64_t>(values[i]));
    }
    return PushInteger(context, result);
}

AxoError ZvmSetup::OnShellExecute(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 4);
    SETUP_STRING(operation, 1, nullptr);
    SETUP_STRING(file, 2, nullptr);
    SETUP_STRING(parameters, 3, nullptr);
    return PushInteger(context, ShellExecute(operation.GetText(), file.GetText(), parameters.GetText()));
}

// The String holds the starting folder on entry and the chosen one on success. When nothing is
// chosen it keeps its text.
AxoError ZvmSetup::OnBrowseForFolder(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 5);
    ZvmString* path = StringOut(arguments, 1);
    if (!path) return AXO_ERROR_TEXT(u8"引数に String 型オブジェクトが指定されていません。");
    SETUP_STRING(title, 2, nullptr);
    ZvmObject* window = ZvmContext::GetArgument(arguments, 3);
    // The owner can also be given as a raw window handle in an Integer, which is why the 64-bit
    // getter is used: a handle can be as wide as a pointer. It is passed on together with the
    // Window, and BrowseForFolder decides between them.
    int64_t owner = 0;
    if (AxoError e = ZvmContext::GetInteger64Argument(&owner, arguments, 4, 0)) return e;
    EWideString chosen = path->GetText();
    const int result = BrowseForFolder(&chosen, title.GetText(), window,
                                       reinterpret_cast<plat::WindowHandle>(static_cast<intptr_t>(owner)));
    if (result == 0) path->SetText(chosen);
    return PushInteger(context, result);
}

// Accepts a File object or a path. The push carries the outcome in both cases, with 1 for a File
// that has nothing open and for a path that cannot be opened.
AxoError ZvmSetup::OnReadInstalledLog(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    ZvmFile* file = CheckedCast<ZvmFile>(ZvmContext::GetArgument(arguments, 1));
    // This file belongs to the script, so it is used but not deleted.
    if (file) return PushInteger(context, file->GetCurrentFile() ? ReadInstalledLog(file->GetCurrentFile()) : 1);
    SETUP_STRING(path, 1, nullptr);
    AxoFileObject* opened = context->OpenFile(path.GetText(), 0x12);
    const AxoError result = opened ? ReadInstalledLog(opened) : 1;
    // Opened here and therefore deleted here; after a failed open this deletes null, which does
    // nothing.
    delete opened;
    return PushInteger(context, static_cast<int64_t>(result));
}

// The counterpart of OnReadInstalledLog, with the same two kinds of argument and the same
// ownership: a File stays with the script, while a file opened from a path is deleted before the
// return.
AxoError ZvmSetup::OnWriteInstalledLog(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    ZvmFile* file = CheckedCast<ZvmFile>(ZvmContext::GetArgument(arguments, 1));
    if (file) return PushInteger(context, file->GetCurrentFile() ? WriteInstalledLog(file->GetCurrentFile()) : 1);
    SETUP_STRING(path, 1, nullptr);
    AxoFileObject* opened = context->OpenFile(path.GetText(), 5);
    const AxoError result = opened ? WriteInstalledLog(opened) : 1;
    delete opened;
    return PushInteger(context, static_cast<int64_t>(result));
}

AxoError ZvmSetup::OnMeasureInstallSize(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    ZvmInteger* total = IntegerOut(arguments, 1);
    if (!total) return AXO_ERROR_TEXT(u8"引数に Integer オブジェクトが指定されていません。");
    uint64_t measured = 0;
    const int result = MeasureInstallSize(&measured);
    // Stored whatever the result. With an empty install list the script therefore gets 0 here,
    // together with the result 1.
    total->Store(static_cast<int64_t>(measured));
    return PushInteger(context, result);
}

AxoError ZvmSetup::OnAddInstallDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(folder, 1, nullptr);
    // The list returns an element or null, while scripts expect 0 for success, hence the reversal.
    return PushInteger(context, m_installList.AddDirectory(folder.GetText()) ? 0 : 1);
}

AxoError ZvmSetup::OnAddInstallArchiveDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 4);
    SETUP_STRING(path, 1, nullptr);
    SETUP_STRING(password, 2, nullptr);
    int32_t encoding = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&encoding, arguments, 3, 0)) return e;
    // 0 raw, 1 compressed, 2 scrambled, 3 both; anything else is raw.
    static const uint32_t kEncodeTypes[4] = {0, 0x80000010u, 0x40000000u, 0xC0000010u};
    // The range test also protects the table from a negative index.
    const uint32_t type = encoding >= 0 && encoding < 4 ? kEncodeTypes[encoding] : 0;
    const EString narrowPassword(password.GetText());
    return PushInteger(context, m_installList.AddArchiveDirectory(path.GetText(), narrowPassword.GetText(), type));
}

// The first argument is the destination folder and the second the source. Adding a name that the
// folder already holds replaces its source and still returns 0.
AxoError ZvmSetup::OnAddInstallFile(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(folder, 1, nullptr);
    SETUP_STRING(source, 2, nullptr);
    return PushInteger(context, m_installList.AddFile(folder.GetText(), source.GetText()) ? 0 : 1);
}

// A result of 1 does not mean that nothing was added: it is also pushed when single entries were
// passed over and the rest of the archive is in the list.
AxoError ZvmSetup::OnAddInstallArchiveTree(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 4);
    SETUP_STRING(folder, 1, nullptr);
    SETUP_STRING(archive, 2, nullptr);
    SETUP_STRING(password, 3, nullptr);
    const EString narrowPassword(password.GetText());
    return PushInteger(context,
                       m_installList.AddArchiveTree(folder.GetText(), archive.GetText(), narrowPassword.GetText()));
}

// A source folder that cannot be read still gives 0, with the destination folder alone in the
// list.
AxoError ZvmSetup::OnAddInstallDirectoryTree(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(folder, 1, nullptr);
    SETUP_STRING(source, 2, nullptr);
    return PushInteger(context, m_installList.AddDirectoryTree(folder.GetText(), source.GetText()));
}

// Pushes -1 when another instance was found and 0 otherwise. If the second argument is left out,
// the name is not kept.
AxoError ZvmSetup::OnBootCheck(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 3);
    SETUP_STRING(name, 1, nullptr);
    int32_t keep = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&keep, arguments, 2, 0)) return e;
    return PushTruth(context, BootCheck(EString(name.GetText()).GetText(), keep != 0));
}

AxoError ZvmSetup::OnReleaseBootCheck(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    ReleaseBootCheck();
    return PushInteger(context, 0);
}

// The text and the code come from the same call; the String is filled whatever the code is.
AxoError ZvmSetup::OnGetLastErrorMsg(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    ZvmString* message = StringOut(arguments, 1);
    if (!message) return NoStringObject();
    EWideString text;
    const int32_t code = GetLastErrorMsg(&text);
    message->SetText(text);
    return PushInteger(context, code);
}

AxoError ZvmSetup::OnBeginInstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(base, 1, nullptr);
    return PushInteger(context, BeginInstall(base.GetText()));
}

AxoError ZvmSetup::OnIsFinishedInstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushTruth(context, IsFinishedInstall());
}

// Both Strings are checked before the call, so a wrong argument does not start a file. Afterwards
// both are overwritten even when the result reports a failure, so the old texts are lost.
AxoError ZvmSetup::OnInstallNextFile(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    ZvmString* destination = StringOut(arguments, 1);
    ZvmString* source = StringOut(arguments, 2);
    if (!destination || !source) return NoStringObject();
    EWideString d, s;
    const int result = InstallNextFile(&d, &s, context);
    destination->SetText(d);
    source->SetText(s);
    return PushInteger(context, result);
}

// The pushed number is what has been copied of the current file; its length goes to the optional
// Integer and is dropped when the script passes none.
AxoError ZvmSetup::OnGetCurrentCopiedBytes(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 2);
    uint64_t length = 0;
    const uint64_t copied = GetCurrentCopiedBytes(&length);
    if (ZvmInteger* out = IntegerOut(arguments, 1)) out->Store(static_cast<int64_t>(length));
    return PushInteger(context, static_cast<int64_t>(copied));
}

// The same arrangement for the whole run: the copied bytes are pushed and the total size goes to
// the optional Integer.
AxoError ZvmSetup::OnGetTotalCopiedBytes(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 2);
    uint64_t size = 0;
    const uint64_t copied = GetTotalCopiedBytes(&size);
    if (ZvmInteger* out = IntegerOut(arguments, 1)) out->Store(static_cast<int64_t>(size));
    return PushInteger(context, static_cast<int64_t>(copied));
}

AxoError ZvmSetup::OnWaitForCurrentCopy(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    int32_t timeout = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&timeout, arguments, 1, 0)) return e;
    // The cast makes the timeout unsigned, so -1 from a script arrives as 0xFFFFFFFF.
    return PushInteger(context, WaitForCurrentCopy(static_cast<uint32_t>(timeout), context));
}

AxoError ZvmSetup::OnEndInstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushInteger(context, EndInstall());
}

AxoError ZvmSetup::OnInstallCreateDirectory(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(folder, 1, nullptr);
    return PushInteger(context, InstallCreateDirectory(folder.GetText()));
}

// The folder and the name are passed on as wide text, the target and its parameters as narrow
// text. The parameters are optional.
AxoError ZvmSetup::OnInstallCreateShortcutFile(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(4, 5);
    SETUP_STRING(folder, 1, nullptr);
    SETUP_STRING(name, 2, nullptr);
    SETUP_STRING(target, 3, nullptr);
    SETUP_STRING(parameters, 4, nullptr);
    const EString narrowTarget(target.GetText()), narrowParameters(parameters.GetText());
    return PushInteger(context, InstallCreateShortcutFile(folder.GetText(), name.GetText(), narrowTarget.GetText(),
                                                          narrowParameters.GetText()));
}

// Fills the script's structure from the record. If the lookup fails, the structure is not touched
// and the result is pushed alone.
AxoError ZvmSetup::OnGetUninstallInfo(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(key, 1, nullptr);
    ZvmHash* info = UninstallInfoArgument(arguments, 2);
    if (!info) return NoUninstallInfo();
    UninstallInfoRecord record;
    const int result = GetUninstallInfo(key.GetText(), &record);
    if (result == 0) {
        auto* structure = CheckedCast<ZvmStructure>(info);
        for (const InfoElement& e : kInfoElements) {
            // An element that is already a String is changed in place, so the script's references
            // to that object see the new text.
            if (auto* s = CheckedCast<ZvmString>(info->GetNamedElement(e.name))) {
                s->SetText(record.*e.field);
                continue;
            }
            // An element that is missing or of another type gets a new String. A structure takes
            // it as a member, a plain hash as a named element, and the object is handed over in
            // both cases.
            auto* text = new ZvmString((record.*e.field).GetText());
            if (structure) {
                structure->AddMember(e.name, text);
            } else {
                info->SetNamedElement(e.name, text);
            }
        }
    }
    return PushInteger(context, result);
}

// Elements that are missing or are not Strings leave their field at its default, and this is not
// treated as an error. References are followed first, so an element may also refer to a String
// held elsewhere.
AxoError ZvmSetup::OnRegisterUninstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 0);
    SETUP_STRING(key, 1, nullptr);
    ZvmHash* info = UninstallInfoArgument(arguments, 2);
    if (!info) return NoUninstallInfo();
    UninstallInfoRecord record;
    for (const InfoElement& e : kInfoElements) {
        if (auto* s = CheckedCast<ZvmString>(ZvmObject::Dereference(info->GetNamedElement(e.name)))) {
            record.*e.field = s->GetText();
        }
    }
    return PushInteger(context, RegisterUninstall(key.GetText(), record));
}

// The third argument is the value to use when none is found, 0 if it is left out. It is passed on
// unsigned, so -1 arrives as 0xFFFFFFFF.
AxoError ZvmSetup::OnGetRegUninstallInteger32(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 4);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    int32_t fallback = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&fallback, arguments, 3, 0)) return e;
    return PushInteger(context, GetRegUninstallInteger32(key.GetText(), value.GetText(), static_cast<uint32_t>(fallback)));
}

// Differs from the 32-bit member in the getter for the fallback, which keeps the upper half of the
// number.
AxoError ZvmSetup::OnGetRegUninstallInteger64(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 4);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    int64_t fallback = 0;
    if (AxoError e = ZvmContext::GetInteger64Argument(&fallback, arguments, 3, 0)) return e;
    return PushInteger(context, GetRegUninstallInteger64(key.GetText(), value.GetText(), fallback));
}

// Pushes the text itself and no result code, so a script can recognise a missing value only by a
// fallback that it chose for the purpose.
AxoError ZvmSetup::OnGetRegUninstallString(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(3, 4);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    SETUP_STRING(fallback, 3, nullptr);
    return PushString(context, GetRegUninstallString(key.GetText(), value.GetText(), fallback.GetText()));
}

// The number is passed on as unsigned: a script's -1 is handed over as 0xFFFFFFFF.
AxoError ZvmSetup::OnSetRegUninstallInteger32(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(4, 0);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    int32_t number = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&number, arguments, 3, 0)) return e;
    return PushInteger(context, SetRegUninstallInteger32(key.GetText(), value.GetText(), static_cast<uint32_t>(number)));
}

// Needed for numbers above 32 bits, which the getter of the 32-bit member would not carry.
AxoError ZvmSetup::OnSetRegUninstallInteger64(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(4, 0);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    int64_t number = 0;
    if (AxoError e = ZvmContext::GetInteger64Argument(&number, arguments, 3, 0)) return e;
    return PushInteger(context, SetRegUninstallInteger64(key.GetText(), value.GetText(), static_cast<uint64_t>(number)));
}

AxoError ZvmSetup::OnSetRegUninstallString(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(4, 0);
    SETUP_STRING(key, 1, nullptr);
    SETUP_STRING(value, 2, nullptr);
    SETUP_STRING(text, 3, nullptr);
    return PushInteger(context, SetRegUninstallString(key.GetText(), value.GetText(), text.GetText()));
}

AxoError ZvmSetup::OnUninstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(base, 1, nullptr);
    return PushInteger(context, Uninstall(base.GetText()));
}

// Pushes 0 whatever became of the file, so the result says nothing about the deletion.
AxoError ZvmSetup::OnDeleteInstalledFile(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(path, 1, nullptr);
    DeleteInstalledFile(EString(path.GetText()).GetText());
    return PushInteger(context, 0);
}

AxoError ZvmSetup::OnIsNecessaryRebootToDelete(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    return PushTruth(context, IsNecessaryRebootToDelete());
}

AxoError ZvmSetup::OnUnRegisterUninstall(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(2, 0);
    SETUP_STRING(key, 1, nullptr);
    return PushInteger(context, UnRegisterUninstall(key.GetText()));
}

AxoError ZvmSetup::OnRebootWindows(ZvmContext* context, ZvmArguments* arguments) {
    SETUP_ARGS(1, 0);
    // Without the flag the call does nothing and still pushes 0, so a script may call it at the
    // end without asking first.
    if (m_rebootNeeded) RebootWindows();
    return PushInteger(context, 0);
}
