/*
 * Keeps four byte lookup tables, one per channel, with a word of flags, and maps the pixels of an
 * image through them. The tables are filled from level and mode pairs, from a caller's tables,
 * from a filter file or by mixing two other filters. ApplyToneFilter then works on the image in
 * place, where the flags choose a detour through YCbCr and a final premultiplication. Scripts
 * reach loading, setting and mixing through a list of names and a list of handlers matched by
 * index.
 */
#include "script/bind/ZvmToneFilter.h"

#include <cstring>

#include "base/EString.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/UvoPixelOps.h"
#include "media/container/WOXFile.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmValueSupport.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// These are indexes into m_tables and also the order of the tables in a saved record, so
// renumbering them would misread data saved earlier.
enum : uint32_t { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

ZvmObject* CreateToneFilter() { return new ZvmToneFilter; }

// Runs while the program's globals are initialised, so scripts can create the class by name
// without a setup call.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmToneFilter::s_registry, ZvmToneFilter::kMemberNames);
    zvmRegisterBoundClass(u"ToneFilter", CreateToneFilter);
    return true;
}();

// The table a file record fills, by its tag; -1 for the flags, -2 for none.
int32_t RecordTarget(const uint8_t* tag) {
    static const struct {
        // Eight characters padded with spaces, plus the literal's closing zero. Only the eight are
        // compared, so the file's tag needs no terminator.
        char tag[9];
        int32_t target;
    } kTags[] = {{"info    ", -1},
                 {"red     ", kRed},
                 {"green   ", kGreen},
                 {"blue    ", kBlue},
                 {"alpha   ", kAlpha}};
    if (!tag) return -2;
    for (const auto& t : kTags) {
        if (std::memcmp(tag, t.tag, 8) == 0) return t.target;
    }
    return -2;
}

}  // namespace

// Null is a constant initialiser, set before the registration above runs, so this later definition
// does not wipe what it stored.
ZvmStrTagArray* ZvmToneFilter::s_registry = nullptr;

const WChar* const ZvmToneFilter::kMemberNames[] = {u"LoadFilterFile", u"SetGeneralTone",
                                                    u"MorphingFilter", nullptr};

// Entry i handles name i of kMemberNames; both lists must change together.
const ZvmMemberHandler<ZvmToneFilter> ZvmToneFilter::kHandlers[] = {
    &ZvmToneFilter::OnLoadFilterFile, &ZvmToneFilter::OnSetGeneralTone,
    &ZvmToneFilter::OnMorphingFilter};

ZvmToneFilter::ZvmToneFilter() : m_flags(0) {
    (void)g_registered;
    // Gives the filter filled tables and clear flags from the start, so it can be applied or saved
    // before a script sets it.
    SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 0);
}

ZvmToneFilter::~ZvmToneFilter() = default;

const WChar* ZvmToneFilter::GetTypeName() const { return u"ToneFilter"; }

ZvmObject* ZvmToneFilter::Duplicate() {
    auto* copy = new ZvmToneFilter;
    if (copy) copy->CopyFrom(this);
    return copy;
}

AxoError ZvmToneFilter::Move(ZvmContext* context, ZvmObject* source) {
    auto* other = CheckedCast<ZvmToneFilter>(ZvmObject::Dereference(source));
    if (!other) return AXO_ERROR_TEXT(u8"ToneFilter オブジェクトへ変換できません。");
    CopyFrom(other);
    // The copy comes first, since releasing a temporary source may destroy it.
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmToneFilter::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"ToneFilter に単項演算子は定義されていません。");
}

AxoError ZvmToneFilter::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"ToneFilter に二項演算子は定義されていません。");
}

AxoError ZvmToneFilter::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"ToneFilter に比較演算子は定義されていません。");
}

AxoError ZvmToneFilter::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(
        s_registry, index, name,
        AXO_ERROR_TEXT(u8"ToneFilter の定義されていないメンバ関数を呼び出そうとしています。"));
}

AxoError ZvmToneFilter::CallMemberFunction(ZvmContext* context, int32_t index,
                                           ZvmArguments* arguments) {
    return zvmCallMember(
        this, kHandlers, s_registry, context, index, arguments,
        AXO_ERROR_TEXT(u8"ToneFilter の定義されていないメンバ関数を呼び出そうとしました。"));
}

// The record holds the flags, low byte first, then the four tables in index order. Flags of 0x0102
// are written as 02 01 00 00 on any machine. A short write counts as failure.
AxoError ZvmToneFilter::Serialize(AxoFileObject* file, ZvmContext*) {
    uint8_t record[kSavedSize];
    for (uint32_t i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(m_flags >> (8 * i));
    for (uint32_t t = 0; t < 4; t++) std::memcpy(record + 4 + t * kTableSize, m_tables[t], kTableSize);
    if (!file || file->Write(record, kSavedSize) != kSavedSize) return kAxoErrorGeneral;
    return kAxoSuccess;
}

AxoError ZvmToneFilter::Deserialize(AxoFileObject* file, ZvmContext*) {
    uint8_t record[kSavedSize];
    // The whole record is read into a local first, so a short read leaves the filter unchanged.
    if (!file || file->Read(record, kSavedSize) != kSavedSize) return kAxoErrorGeneral;
    m_flags = uint32_t(record[0]) | uint32_t(record[1]) << 8 | uint32_t(record[2]) << 16 |
              uint32_t(record[3]) << 24;
    for (uint32_t t = 0; t < 4; t++) std::memcpy(m_tables[t], record + 4 + t * kTableSize, kTableSize);
    return kAxoSuccess;
}

AxoFileObject* ZvmToneFilter::OpenFilterFile(const WChar* path, ZvmContext* context) {
    return zvmOpenBindingFile(path, context, kZvmOpenReadShared);
}

// Records may come in any order, and those with unknown tags are skipped. The flags start from 0,
// but a table without a record keeps its former contents.
AxoError ZvmToneFilter::LoadFilterFile(const WChar* path, ZvmContext* context) {
    AxoFileObject* file = OpenFilterFile(path, context);
    if (!file) return kAxoErrorGeneral;
    WOXFile container;
    if (container.Open(file, nullptr) != kAxoSuccess) {
        delete file;
        return kAxoErrorGeneral;
    }
    m_flags = 0;
    while (container.DescendRecord(nullptr) == kAxoSuccess) {
        int32_t target = RecordTarget(container.GetRecordTag());
        if (target == -1) {
            uint8_t bytes[4] = {};
            container.Read(bytes, sizeof bytes);
            m_flags = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                      uint32_t(bytes[3]) << 24;
        } else if (target >= 0) {
            container.Read(m_tables[target], kTableSize);
        }
        // Needed after every record, unknown ones included, so that the next descent starts at the
        // following record and not inside this one.
        container.AscendRecord();
    }
    // The container reads through the file, so it is closed before the file is deleted.
    container.Close();
    delete file;
    return kAxoSuccess;
}

void ZvmToneFilter::GetToneTables(uint8_t* red, uint8_t* green, uint8_t* blue,
                                  uint8_t* alpha) const {
    // The parameters start with red, the tables with blue; this array puts them in table order. A
    // null pointer skips its channel.
    uint8_t* out[4] = {blue, green, red, alpha};
    for (uint32_t t = 0; t < 4; t++) {
        if (out[t]) std::memcpy(out[t], m_tables[t], kTableSize);
    }
}

void ZvmToneFilter::SetGeneralTone(int32_t redLevel, int32_t redMode, int32_t greenLevel,
                                   int32_t greenMode, int32_t blueLevel, int32_t blueMode,
                                   int32_t alphaLevel, int32_t alphaMode, uint32_t flags) {
    uvoMakeToneTable(m_tables[kRed], redLevel, redMode);
    uvoMakeToneTable(m_tables[kGreen], greenLevel, greenMode);
    uvoMakeToneTable(m_tables[kBlue], blueLevel, blueMode);
    uvoMakeToneTable(m_tables[kAlpha], alphaLevel, alphaMode);
    // Must be set before ClearEntryZero, which tests the new flags.
    m_flags = flags;
    ClearEntryZero();
}

void ZvmToneFilter::SetToneTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                  const uint8_t* alpha, uint32_t flags) {
    const uint8_t* in[4] = {blue, green, red, alpha};
    for (uint32_t t = 0; t < 4; t++) {
        // The caller may pass one of this filter's own tables, so the areas may overlap, which
        // memcpy does not allow.
        if (in[t]) std::memmove(m_tables[t], in[t], kTableSize);
    }
    m_flags = flags;
    ClearEntryZero();
}

// Entry 0 is what a channel value of 0 turns into; with kKeepZero it stays 0 whatever the tone
// does.
void ZvmToneFilter::ClearEntryZero() {
    if (!(m_flags & kKeepZero)) return;
    for (uint32_t t = 0; t < 4; t++) m_tables[t][0] = 0;
}

void ZvmToneFilter::MorphingFilter(const ZvmToneFilter* a, const ZvmToneFilter* b,
                                   uint32_t degree) {
    if (!a || !b) return;
    // Larger degrees count as 256. That includes negative ones from a script, as -1 arrives here
    // as 4294967295.
    uint32_t d = degree > 256 ? 256 : degree;
    uint8_t ta[kTableSize], tb[kTableSize];
    // The two levels sum to -256: degree 64 gives -64 for a and -192 for b, degree 256 gives -256
    // and 0.
    uvoMakeToneTable(ta, -static_cast<int32_t>(d), 0);
    uvoMakeToneTable(tb, static_cast<int32_t>(d) - 256, 0);
    // Either source may be this filter: read both before writing.
    uint8_t sa[4][kTableSize], sb[4][kTableSize];
    std::memcpy(sa, a->m_tables, sizeof sa);
    std::memcpy(sb, b->m_tables, sizeof sb);
    m_flags = a->m_flags;
    for (uint32_t t = 0; t < 4; t++) {
        for (uint32_t i = 0; i < kTableSize; i++) {
            // The sum is cut to a byte without clamping and relies on both shares together staying
            // within 255.
            m_tables[t][i] = static_cast<uint8_t>(ta[sa[t][i]] + tb[sb[t][i]]);
        }
    }
}

void ZvmToneFilter::ApplyToneFilter(UvoImageBuffer* view) {
    if (!view) return;
    // Only the format differs in this copy of the record. The tables run over view between the two
    // conversions, so both records have to name the same pixels.
    UvoImageBuffer model = *view;
    if (m_flags & kYCbCr) {
        model.format = kUvoFormatYCbCr;
        uvoConvertImageFormat(&model, view, 0);
    }
    uvoApplyToneTables(view, view, m_tables[kBlue], m_tables[kGreen], m_tables[kRed],
                       m_tables[kAlpha]);
    if (m_flags & kYCbCr) uvoConvertImageFormat(view, &model, 0);
    // Comes last because the tables may change colour and alpha alike, and the product needs the
    // final values of both.
    if ((m_flags & kPremultiply) && (view->format & kUvoFormatAlpha)) {
        uvoPackAlphaChannel(view, nullptr, nullptr, kUvoPackPremultiply, 0, 16);
    }
}

void ZvmToneFilter::CopyFrom(const ZvmToneFilter* other) {
    if (!other || other == this) return;
    m_flags = other->m_flags;
    std::memcpy(m_tables, other->m_tables, sizeof m_tables);
}

AxoError ZvmToneFilter::OnLoadFilterFile(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    EWideString path;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
    // A failed load reaches the script as a number it can test, not as a script error.
    return zvmPushInteger(context, LoadFilterFile(path.GetText(), context));
}

AxoError ZvmToneFilter::OnSetGeneralTone(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 9, 10)) return e;
    int32_t v[9] = {};
    for (int32_t i = 0; i < 9; i++) {
        if (AxoError e = ZvmContext::GetIntegerArgument(&v[i], arguments, i + 1, 0)) return e;
    }
    // Slots 1 to 8 hold the level and mode pairs for red, green, blue and alpha, slot 9 the flags.
    SetGeneralTone(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], static_cast<uint32_t>(v[8]));
    return zvmPushInteger(context, 0);
}

AxoError ZvmToneFilter::OnMorphingFilter(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 4, 0)) return e;
    auto* a = CheckedCast<ZvmToneFilter>(ZvmContext::ConvertArgument(arguments, 1, u"ToneFilter"));
    auto* b = CheckedCast<ZvmToneFilter>(ZvmContext::ConvertArgument(arguments, 2, u"ToneFilter"));
    if (!a || !b) return AXO_ERROR_TEXT(u8"引数に ToneFilter オブジェクトが渡されていません。");
    int32_t degree = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&degree, arguments, 3, 0)) return e;
    MorphingFilter(a, b, static_cast<uint32_t>(degree));
    return zvmPushInteger(context, 0);
}
