/*
 * Implements the script's string value on one text, m_text, which also carries a read index.
 * Operators change the text in place, or hand over a separate Integer when the outcome is a truth
 * value. A member call is resolved to an index by name, dispatched through a handler table, and
 * answered by pushing a result onto the context. The reading members share the read index, so one
 * continues where the last stopped, while the searching, cutting and path members work on the
 * whole text and leave that index alone. Evaluation and native calls go through two process-wide
 * hooks and answer "not supported" until those are installed.
 */
#include "script/runtime/ZvmString.h"

#include <atomic>

#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// Both hooks start out null. Their users load the pointer once into a local, so the null test and
// the call see the same value even if another thread replaces the hook in between.
std::atomic<ZvmEvaluator> g_evaluator{nullptr};
std::atomic<ZvmNativeCaller> g_nativeCaller{nullptr};

AxoError OperationError() {
    return AXO_ERROR_TEXT(u8"定義されていない String 型の演算です。");
}

AxoError NotAStringError() {
    return AXO_ERROR_TEXT(u8"引数に String オブジェクトが指定されていません");
}

WChar FoldAscii(WChar c) {
    return c >= u'a' && c <= u'z' ? WChar(c - 32) : c;
}

bool IsSeparatorUnit(WChar c) {
    return c == u'\\' || c == u'/';
}

// The file-name part: after the last backslash or slash.
uint32_t FileNameStart(const EWideString& t) {
    // A text without separators is all file name. For C:\dir\a.txt the separators at 2 and 6 leave
    // start at 7; a trailing separator leaves it at the length, which means an empty name.
    uint32_t start = 0;
    for (uint32_t i = 0; i < t.GetLength(); i++) {
        if (IsSeparatorUnit(t.GetAt(i))) start = i + 1;
    }
    return start;
}

// First index >= start where `what` occurs, or -1.
int32_t FindUnits(const EWideString& text, const EWideString& what, uint32_t start) {
    uint32_t n = text.GetLength();
    uint32_t m = what.GetLength();
    if (start >= n) return -1;
    // Testing m <= n first keeps n - m from wrapping below zero. With 5 units of text and 2 to
    // find, the last start tried is 3.
    for (uint32_t i = start; m <= n && i <= n - m; i++) {
        uint32_t k = 0;
        while (k < m && text.GetAt(i + k) == what.GetAt(k)) k++;
        if (k == m) return static_cast<int32_t>(i);
    }
    return -1;
}

// Stores a status into an Integer argument by its store rule, when given.
void StoreIntegerArgument(ZvmArguments* arguments, int32_t index, int64_t value) {
    ZvmObject* o = ZvmContext::GetArgument(arguments, index);
    if (o && o->GetTypeCode() == kZvmTypeInteger) static_cast<ZvmInteger*>(o)->Store(value);
}

ZvmString* StringArgument(ZvmArguments* arguments, int32_t index) {
    ZvmObject* o = ZvmContext::ConvertArgument(arguments, index, u"String");
    return o && o->GetTypeCode() == kZvmTypeString ? static_cast<ZvmString*>(o) : nullptr;
}

ZvmArray* ArrayArgument(ZvmArguments* arguments, int32_t index) {
    ZvmObject* o = ZvmContext::GetArgument(arguments, index);
    return o && o->GetTypeCode() == kZvmTypeArray ? static_cast<ZvmArray*>(o) : nullptr;
}

void AppendString(ZvmArray* array, const EWideString& text) {
    ZvmString* s = new ZvmString;
    s->SetText(text);
    // Append takes over the string when it succeeds; a refused one still belongs to this function.
    if (!array->Append(s)) delete s;
}

using Handler = ZvmMemberHandler<ZvmString>;
// The position here is the member index that zvmFindMember takes from zvmStringRegistry, so both
// tables must list the members in the same order; an entry added to one needs its partner at the
// same place in the other.
const Handler kHandlers[] = {
    &ZvmString::OnGetLength,        &ZvmString::OnChar,
    &ZvmString::OnSetChar,          &ZvmString::OnLeft,
    &ZvmString::OnRight,            &ZvmString::OnMiddle,
    &ZvmString::OnMakeUpper,        &ZvmString::OnMakeLower,
    &ZvmString::OnTrimLeft,         &ZvmString::OnTrimRight,
    &ZvmString::OnCompare,          &ZvmString::OnCompareNoCase,
    &ZvmString::OnCompareLeft,      &ZvmString::OnCompareLeftNoCase,
    &ZvmString::OnOffsetFilePath,   &ZvmString::OnParseFileDrive,
    &ZvmString::OnParseFileDirectory, &ZvmString::OnParseFileName,
    &ZvmString::OnParseFileTitle,   &ZvmString::OnParseFileExtension,
    &ZvmString::OnFind,             &ZvmString::OnReplace,
    &ZvmString::OnSeparate,         &ZvmString::OnCalculate,
    &ZvmString::OnIsMatchUsage,     &ZvmString::OnGetIndex,
    &ZvmString::OnSeekIndex,        &ZvmString::OnSeekNext,
    &ZvmString::OnNextChar,         &ZvmString::OnNextInteger,
    &ZvmString::OnNextRealNumber,   &ZvmString::OnNextNeedChar,
    &ZvmString::OnNextString,       &ZvmString::OnNextToken,
    &ZvmString::OnNextEnclosedString, &ZvmString::OnNextMatchUsage,
    &ZvmString::OnCall,
};

}  // namespace

void zvmSetEvaluator(ZvmEvaluator evaluator) {
    g_evaluator.store(evaluator);
}

ZvmEvaluator zvmGetEvaluator() {
    return g_evaluator.load();
}

void zvmSetNativeCaller(ZvmNativeCaller caller) {
    g_nativeCaller.store(caller);
}

ZvmString::ZvmString() {
    m_typeCode = kZvmTypeString;
}

ZvmString::ZvmString(const WChar* text) : m_text(text) {
    m_typeCode = kZvmTypeString;
}

const WChar* ZvmString::GetTypeName() const {
    return u"String";
}

ZvmObject* ZvmString::Duplicate() {
    ZvmString* copy = new ZvmString;
    if (copy) copy->SetText(m_text);
    return copy;
}

int32_t ZvmString::CompareTexts(const EWideString& a, const EWideString& b) {
    // Compares code units over the common length, then lets the shorter text come first: "ab"
    // against "abc" gives -1, "ad" against "ab" gives 2. Lengths come from the strings, so a zero
    // unit inside a text does not end the comparison.
    uint32_t n = a.GetLength() < b.GetLength() ? a.GetLength() : b.GetLength();
    for (uint32_t i = 0; i < n; i++) {
        if (a.GetAt(i) != b.GetAt(i)) return int32_t(a.GetAt(i)) - int32_t(b.GetAt(i));
    }
    return a.GetLength() == b.GetLength() ? 0 : a.GetLength() < b.GetLength() ? -1 : 1;
}

AxoError ZvmString::Move(ZvmContext* context, ZvmObject* source) {
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    switch (s->GetTypeCode()) {
        case kZvmTypeString: {
            // The local copy lets a string be assigned to itself, since SetText then does not read
            // from the text it is replacing.
            EWideString text(static_cast<ZvmString*>(s)->GetText());
            SetText(text);
            break;
        }
        case kZvmTypeInteger:
            SetText(ZvmInteger::Format(static_cast<ZvmInteger*>(s)->GetValue(), 0, 0));
            break;
        case kZvmTypeReal:
            SetText(EWideString(static_cast<ZvmReal*>(s)->GetValue(), 0));
            break;
        default:
            if (ZvmScriptFile* f = zvmAsScriptFile(s)) {
                SetText(f->ReadScriptTextLine());
                break;
            }
            return AXO_ERROR_TEXT(u8"定義されていない String 型への代入操作です。");
    }
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmString::UnaryOperate(ZvmContext* context, int32_t code) {
    switch (code) {
        case kZvmUnaryPlus:
            return kAxoSuccess;
        case kZvmUnaryMinus: {
            // Minus reverses the text in place by swapping from both ends: abcd swaps 0 with 3 and
            // 1 with 2. The bound n / 2 leaves the middle unit of an odd length where it is.
            WChar* b = m_text.GetBuffer();
            for (uint32_t i = 0, n = m_text.GetLength(); b && i < n / 2; i++) {
                WChar t = b[i];
                b[i] = b[n - 1 - i];
                b[n - 1 - i] = t;
            }
            return kAxoSuccess;
        }
        case kZvmUnaryLogicalNot: {
            // The outcome is an Integer, which a String cannot become in place, so it is handed
            // over as a replacement result and the text stays as it was. True is -1, so an empty
            // text gives -1.
            auto* r = static_cast<ZvmInteger*>(zvmAllocate(context, kZvmTypeInteger));
            if (!r) return kAxoErrorGeneral;
            r->SetValue(m_text.IsEmpty() ? -1 : 0);
            SetResultReplacement(r);
            return kAxoSuccess;
        }
        default:
            return AXO_ERROR_TEXT(u8"定義されていない String 型の単項演算子です。");
    }
}

AxoError ZvmString::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (!o) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    const bool mine = !m_text.IsEmpty();
    int truth = 0;  // 1 or 2 for a truth result
    if (o->GetTypeCode() == kZvmTypeString) {
        const ZvmSourceStream& other = static_cast<ZvmString*>(o)->GetText();
        if (code == kZvmOpAdd) {
            // Joined in a separate string first, so adding a string to itself reads the operand
            // while it is still whole.
            EWideString joined(m_text);
            joined += other;
            SetText(joined);
        } else if (code == kZvmOpLogicalAnd || code == kZvmOpLogicalOr) {
            bool t = code == kZvmOpLogicalAnd ? mine && !other.IsEmpty() : mine || !other.IsEmpty();
            truth = t ? 1 : 2;
        } else {
            return OperationError();
        }
    } else if (o->GetTypeCode() == kZvmTypeInteger) {
        int64_t v = static_cast<ZvmInteger*>(o)->GetValue();
        if (code == kZvmOpMultiply) {
            // Only the low 32 bits of the Integer count, taken as signed: 0x100000002 repeats
            // twice.
            int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v));
            // A repetition too long to hold fails instead of yielding nothing.
            uint64_t times = n < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(n)) : n;
            // The size is checked by the magnitude of the count, in 64 bits so the product cannot
            // wrap: -3 on 10 units measures 30, while 0x40000000 on 3 units gives 0xC0000000 and
            // is refused. The sign itself is left for Repeat to interpret.
            if (times * m_text.GetLength() > 0x7FFFFFFFu) return OperationError();
            SetText(m_text.Repeat(n));
        } else if (code == kZvmOpLogicalAnd || code == kZvmOpLogicalOr) {
            bool t = code == kZvmOpLogicalAnd ? mine && v != 0 : mine || v != 0;
            truth = t ? 1 : 2;
        } else {
            return OperationError();
        }
    } else if (ZvmScriptFile* f = zvmAsScriptFile(o); f && code == kZvmOpAdd) {
        EWideString joined(m_text);
        joined += f->ReadScriptTextLine();
        SetText(joined);
    } else {
        return OperationError();
    }
    if (truth) {
        auto* r = static_cast<ZvmInteger*>(zvmAllocate(context, kZvmTypeInteger));
        if (!r) return kAxoErrorGeneral;
        r->SetValue(truth == 1 ? -1 : 0);
        SetResultReplacement(r);
    }
    zvmReleaseTemporary(context, operand);
    return kAxoSuccess;
}

AxoError ZvmString::Compare(ZvmContext*, int32_t* truth, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (!o) return AXO_ERROR_TEXT(u8"比較元オブジェクトが存在しません。");
    if (o->GetTypeCode() != kZvmTypeString) {
        return AXO_ERROR_TEXT(u8"定義されていない String 型の比較です。");
    }
    // The signed difference is tested against 0 under the operator's code, so a less-than holds
    // when CompareTexts answers a negative number.
    int32_t c = CompareTexts(m_text, static_cast<ZvmString*>(o)->GetText());
    zvmWriteTruth(truth, c, 0, code);
    return kAxoSuccess;
}

AxoError ZvmString::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(zvmStringRegistry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていないメンバ関数を呼び出しています。"));
}

AxoError ZvmString::CallMemberFunction(ZvmContext* context, int32_t index,
                                       ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, zvmStringRegistry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正なメンバ関数を呼び出そうとしました。"));
}

AxoError ZvmString::Serialize(AxoFileObject* file, ZvmContext*) {
    // The layout is a count of UTF-16 units and then the units, with no terminator: "ab" is stored
    // as the count 2 and two units. Deserialize depends on this order.
    uint32_t n = m_text.GetLength();
    zvmWriteU32(file, n);
    if (!zvmWriteUnits(file, m_text.GetText(), n)) {
        return AXO_ERROR_TEXT(u8"文字列の書き出しに失敗しました。");
    }
    return kAxoSuccess;
}

AxoError ZvmString::Deserialize(AxoFileObject* file, ZvmContext*) {
    uint32_t n = 0;
    // This failure leaves the present text as it was; the later ones empty it.
    if (!zvmReadU32(file, &n)) return AXO_ERROR_TEXT(u8"文字列の読み込みに失敗しました。");
    // A length the remaining data cannot hold is refused before any room is
    // made for it.
    if (uint64_t(n) * 2 > zvmRemainingBytes(file)) {
        SetText(u"");
        return AXO_ERROR_TEXT(u8"文字列の読み込みに失敗しました。");
    }
    EWideString text;
    // The length is set before reading so the buffer has room for n units; a length that did not
    // take means the room could not be had. Reading into a local keeps a half-read text out of
    // m_text.
    text.SetLength(n);
    if (text.GetLength() != n || !zvmReadUnits(file, text.GetBuffer(), n)) {
        SetText(u"");
        return AXO_ERROR_TEXT(u8"文字列の読み込みに失敗しました。");
    }
    SetText(text);
    return kAxoSuccess;
}

AxoError ZvmString::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    uint32_t n = m_text.GetLength();
    EString line("length = ");
    line += EString(static_cast<int32_t>(n), 0);
    line += ", \"";
    line += EString(m_text.GetText(), static_cast<int32_t>(n < 32 ? n : 32));
    if (n > 32) line += EString(u"…");
    line += "\"";
    zvmWriteNarrow(stream, line);
    return kAxoSuccess;
}

AxoError ZvmString::PushPoolString(ZvmContext* context, const EWideString& text) {
    auto* s = static_cast<ZvmString*>(zvmAllocate(context, kZvmTypeString));
    if (!s) return kAxoErrorGeneral;
    s->SetText(text);
    return zvmPushResult(context, s);
}

AxoError ZvmString::OnGetLength(ZvmContext* context, ZvmArguments* arguments) {
    // The argument list holds the object itself at index 0, so a count of 1 means no explicit
    // arguments, and the first explicit one is at index 1.
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushInteger(context, m_text.GetLength());
}

AxoError ZvmString::OnChar(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    // A negative index turns into a very large unsigned one (-1 becomes 0xFFFFFFFF) and so lies
    // past the end like an index that is too big.
    return zvmPushInteger(context, m_text.GetAt(static_cast<uint32_t>(i)));
}

AxoError ZvmString::OnSetChar(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    ZvmObject* c = ZvmContext::GetArgument(arguments, 2);
    if (!c) return AXO_ERROR_TEXT(u8"引数が指定されていません。");
    WChar unit = 0;
    if (c->GetTypeCode() == kZvmTypeInteger) {
        // An Integer gives its low 16 bits, so 0x10041 stores 0x41; a String gives its first unit.
        unit = static_cast<WChar>(static_cast<ZvmInteger*>(c)->GetValue() & 0xFFFF);
    } else if (c->GetTypeCode() == kZvmTypeString) {
        unit = static_cast<ZvmString*>(c)->GetText().GetAt(0);
    } else {
        return AXO_ERROR_TEXT(u8"2 番目の引数が整数型でも文字列型でもありません。");
    }
    // An index outside the text changes nothing and is not an error; the unsigned comparison
    // catches negative ones too. The text never grows here.
    if (static_cast<uint32_t>(i) < m_text.GetLength()) m_text.GetBuffer()[i] = unit;
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnLeft(ZvmContext* context, ZvmArguments* arguments) {
    int32_t n = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&n, arguments, 1, 0)) return e;
    return zvmPushString(context, m_text.Left(n));
}

AxoError ZvmString::OnRight(ZvmContext* context, ZvmArguments* arguments) {
    int32_t n = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&n, arguments, 1, 0)) return e;
    return zvmPushString(context, m_text.Right(n));
}

AxoError ZvmString::OnMiddle(ZvmContext* context, ZvmArguments* arguments) {
    int32_t start = 0;
    int32_t count = -1;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&start, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&count, arguments, 2, -1)) return e;
    return zvmPushString(context, m_text.Middle(start, count));
}

AxoError ZvmString::OnMakeUpper(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // Changes the buffer in place and answers 0 rather than the text. The null test covers a
    // string without storage.
    WChar* b = m_text.GetBuffer();
    for (uint32_t i = 0; b && i < m_text.GetLength(); i++) b[i] = FoldAscii(b[i]);
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnMakeLower(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    WChar* b = m_text.GetBuffer();
    for (uint32_t i = 0; b && i < m_text.GetLength(); i++) {
        if (b[i] >= u'A' && b[i] <= u'Z') b[i] = WChar(b[i] + 32);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnTrimLeft(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // Units below 33 are trimmed, meaning the space and the control codes; the ideographic space
    // U+3000 stays. For two spaces followed by ab, i stops at 2.
    uint32_t i = 0;
    while (i < m_text.GetLength() && m_text.GetAt(i) < 33) i++;
    if (i) SetText(m_text.Middle(static_cast<int32_t>(i)));
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnTrimRight(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    uint32_t n = m_text.GetLength();
    while (n && m_text.GetAt(n - 1) < 33) n--;
    if (n != m_text.GetLength()) SetText(m_text.Left(static_cast<int32_t>(n)));
    return zvmPushInteger(context, 0);
}

// Serves the four compare members: left restricts the comparison to a prefix, noCase ignores case.
// The pushed Integer is 0 for a match, and otherwise its sign tells which text sorts first.
AxoError ZvmString::CompareMember(ZvmContext* context, ZvmArguments* arguments, bool noCase,
                                  bool left) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    ZvmString* other = StringArgument(arguments, 1);
    if (!other) return NotAStringError();
    const EWideString& a = m_text;
    const EWideString& b = other->GetText();
    if (!left) {
        return zvmPushInteger(context, noCase ? WideCompareNoCase(a.GetText(), b.GetText())
                                              : WideCompare(a.GetText(), b.GetText()));
    }
    // Only this text's length counts: a longer text that begins with the
    // argument compares equal, and so does a prefix of the argument.
    if (a.IsEmpty()) return zvmPushInteger(context, -int32_t(b.GetAt(0)));
    // Taking abc against ab, i = 2 meets y = 0, the end of the argument, and the answer is 0; ab
    // against abc runs out of its own units and also answers 0; abd against abc answers 100 - 99 =
    // 1.
    for (uint32_t i = 0; i < a.GetLength(); i++) {
        WChar x = a.GetAt(i);
        WChar y = b.GetAt(i);
        if (x == y) continue;
        if (noCase && FoldAscii(x) == FoldAscii(y)) continue;
        if (y == 0) return zvmPushInteger(context, 0);
        return zvmPushInteger(context, noCase ? int32_t(FoldAscii(x)) - int32_t(FoldAscii(y))
                                              : int32_t(x) - int32_t(y));
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnCompare(ZvmContext* context, ZvmArguments* arguments) {
    return CompareMember(context, arguments, false, false);
}

AxoError ZvmString::OnCompareNoCase(ZvmContext* context, ZvmArguments* arguments) {
    return CompareMember(context, arguments, true, false);
}

AxoError ZvmString::OnCompareLeft(ZvmContext* context, ZvmArguments* arguments) {
    return CompareMember(context, arguments, false, true);
}

AxoError ZvmString::OnCompareLeftNoCase(ZvmContext* context, ZvmArguments* arguments) {
    return CompareMember(context, arguments, true, true);
}

AxoError ZvmString::OnOffsetFilePath(ZvmContext* context, ZvmArguments* arguments) {
    EWideString relative;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&relative, arguments, 1, u"")) return e;
    return zvmPushString(context, m_text.CombinePath(relative.GetText()));
}

AxoError ZvmString::OnParseFileDrive(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushString(context, m_text.GetPathRoot());
}

AxoError ZvmString::OnParseFileDirectory(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushString(context, m_text.GetFileDirectory());
}

AxoError ZvmString::OnParseFileName(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushString(context, m_text.Middle(static_cast<int32_t>(FileNameStart(m_text))));
}

AxoError ZvmString::OnParseFileTitle(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    EWideString copy(m_text);
    return zvmPushString(context, copy.GetFileTitle());
}

AxoError ZvmString::OnParseFileExtension(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    uint32_t start = FileNameStart(m_text);
    int32_t dot = -1;
    // The scan starts at the file name, so a dot in a directory does not count: dir.old\readme
    // answers an empty string. The last dot wins, so a.tar.gz answers gz, without the dot.
    for (uint32_t i = start; i < m_text.GetLength(); i++) {
        if (m_text.GetAt(i) == u'.') dot = static_cast<int32_t>(i);
    }
    return zvmPushString(context, dot < 0 ? EWideString() : m_text.Middle(dot + 1));
}

AxoError ZvmString::OnFind(ZvmContext* context, ZvmArguments* arguments) {
    int32_t start = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&start, arguments, 2, 0)) return e;
    ZvmString* what = StringArgument(arguments, 1);
    EWideString search;
    if (!what) {
        if (AxoError e = ZvmContext::GetStringArgument(&search, arguments, 1, nullptr)) return e;
    } else {
        search = what->GetText();
    }
    // An argument without any text storage finds nothing to look at.
    if (!what || !what->GetText().GetBuffer()) return zvmPushInteger(context, 0);
    // Clamped before the cast, since -1 as unsigned would lie past the end and FindUnits would
    // answer -1.
    if (start < 0) start = 0;
    return zvmPushInteger(context, FindUnits(m_text, search, static_cast<uint32_t>(start)));
}

AxoError ZvmString::OnReplace(ZvmContext* context, ZvmArguments* arguments) {
    EWideString search;
    EWideString replacement;
    int32_t pattern = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 4)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&search, arguments, 1, u"")) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&replacement, arguments, 2, u"")) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&pattern, arguments, 3, 0)) return e;
    // With this flag set the search text is taken as a format and matched on a copy, which leaves
    // the read index alone. When ReplaceFormatted does not succeed, control falls through to the
    // plain replacement, so the call still answers a string.
    if (pattern) {
        EStreamWideString copy(static_cast<const EWideString&>(m_text));
        EStreamWideString patternText(search);
        EWideString out;
        if (copy.ReplaceFormatted(&out, &patternText, replacement.GetText(), 0) == kAxoSuccess) {
            return zvmPushString(context, out);
        }
    }
    if (search.IsEmpty()) return zvmPushString(context, m_text);
    return zvmPushString(context, m_text.Replace(search.GetText(), replacement.GetText()));
}

AxoError ZvmString::OnSeparate(ZvmContext* context, ZvmArguments* arguments) {
    EWideString separator;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    ZvmArray* array = ArrayArgument(arguments, 1);
    if (!array) return AXO_ERROR_TEXT(u8"引数に Array オブジェクトが指定されていません");
    if (AxoError e = ZvmContext::GetStringArgument(&separator, arguments, 2, u"")) return e;
    // Without a separator the text is split into tokens. Either way the results are appended, so
    // elements already in the array stay.
    if (separator.IsEmpty()) {
        ZvmSourceStream copy(m_text);
        // Starting at 0 covers the whole text wherever the last read stopped, and moving in the
        // copy leaves m_text's own index alone.
        copy.SetReadIndex(0);
        while (!copy.SkipSpace()) {
            int kind = 0;
            AppendString(array, copy.GetToken(&kind));
            if (kind < 0) break;
        }
        return zvmPushInteger(context, 0);
    }
    // A text with n separators yields n + 1 pieces, empty ones included. For a,b, split at commas,
    // next = 1 gives a and next = 3 gives b; then at = 4 is the end, FindUnits answers -1 and an
    // empty last piece is added. The separator is not empty here, so at grows on each round.
    uint32_t at = 0;
    for (;;) {
        int32_t next = FindUnits(m_text, separator, at);
        if (next < 0) {
            AppendString(array, m_text.Middle(static_cast<int32_t>(at)));
            break;
        }
        AppendString(array, m_text.Middle(static_cast<int32_t>(at),
                                          next - static_cast<int32_t>(at)));
        at = static_cast<uint32_t>(next) + separator.GetLength();
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmString::OnCalculate(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    ZvmString* error = StringArgument(arguments, 1);
    ZvmObject* result = nullptr;
    // Without an installed evaluator the text cannot be evaluated: that is
    // a failed evaluation with the "not supported" text.
    ZvmEvaluator evaluate = zvmGetEvaluator();
    EWideString text(m_text);
    AxoError r = evaluate ? evaluate(text.GetText(), &result) : kAxoErrorNotSupported;
    // Success without an object counts as a failure and is reported as a general error.
    if (r == kAxoSuccess && result) {
        if (error) error->SetText(u"");
        return zvmPushResult(context, result);
    }
    // A failed evaluation may still have produced an object, which is deleted here. The script
    // gets a fresh reference and the call itself goes on; the reason goes to the error argument
    // when one was given.
    delete result;
    if (error) error->SetText(EWideString(AxoErrorText(r == kAxoSuccess ? kAxoErrorGeneral : r)));
    return zvmPushResult(context, new ZvmReference());
}

AxoError ZvmString::Match(ZvmContext* context, ZvmArguments* arguments,
                          EStreamWideString* subject, int32_t maximum) {
    EWideString patternText;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, maximum)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&patternText, arguments, 1, u"")) return e;
    EStreamWideString pattern(patternText);
    EString errorText;
    EFormatCaptures captures;
    // Remembered so a failed match can put the stream back, as ParseFormatted may have moved on
    // before it failed. This matters when the subject is m_text itself.
    uint32_t start = subject->GetReadIndex();
    AxoError r = subject->ParseFormatted(&pattern, &errorText, &captures);
    if (r == kAxoSuccess) {
        if (ZvmArray* array = ArrayArgument(arguments, 2)) {
            // Only a successful match empties the array, so after a failure it still holds what it
            // held before.
            array->DeleteAllElements();
            for (uint32_t i = 0; i < captures.GetLength(); i++) {
                EWideString* c = captures.GetAt(i);
                // A null capture becomes an empty string, so that element i stays capture i.
                AppendString(array, c ? *c : EWideString());
            }
        }
        ZvmObject* o = ZvmContext::GetArgument(arguments, 3);
        if (maximum == 4 && o && o->GetTypeCode() == kZvmTypeInteger) {
            auto* position = static_cast<ZvmInteger*>(o);
            // The end position is cut to the width of the receiving Integer: with a mask of 0xFF,
            // position 300 is stored as 44.
            position->SetValue(static_cast<int64_t>(
                uint64_t(subject->GetReadIndex()) & 0xFFFFFFFFu & position->GetMask()));
        }
        errorText = "";
    } else {
        subject->SetReadIndex(start);
        if (errorText.IsEmpty() && AxoErrorIsText(r)) errorText = AxoErrorText(r);
    }
    // A match is answered by an empty string and a failed one by its reason, so a text that does
    // not fit the pattern is not an error of the call.
    return zvmPushString(context, EWideString(errorText.GetText()));
}

AxoError ZvmString::OnIsMatchUsage(ZvmContext* context, ZvmArguments* arguments) {
    // Matching a copy keeps m_text's read index in place; the position reached goes out through
    // the optional Integer argument, which the maximum of 4 allows.
    EStreamWideString copy(static_cast<const EWideString&>(m_text));
    return Match(context, arguments, &copy, 4);
}

AxoError ZvmString::OnNextMatchUsage(ZvmContext* context, ZvmArguments* arguments) {
    // Works on m_text itself, so a match moves the read index on for the next reading member.
    return Match(context, arguments, &m_text, 3);
}

AxoError ZvmString::OnGetIndex(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushPoolInteger(context, m_text.GetReadIndex());
}

AxoError ZvmString::OnSeekIndex(ZvmContext* context, ZvmArguments* arguments) {
    int32_t index = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&index, arguments, 1, 0)) return e;
    m_text.SetReadIndex(static_cast<uint32_t>(index));
    // The index is read back after setting, so the script sees the position actually in effect. An
    // omitted argument asks for 0, the start.
    return zvmPushPoolInteger(context, m_text.GetReadIndex());
}

AxoError ZvmString::OnSeekNext(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushPoolInteger(context, m_text.SkipSpace());
}

AxoError ZvmString::OnNextChar(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    uint32_t i = m_text.GetReadIndex();
    WChar c = m_text.GetAt(i);
    // At the end the index stays put and an empty string is pushed. A zero unit inside the text
    // also yields an empty string, but the index moves on, so reading cannot get stuck there.
    if (i < m_text.GetLength()) m_text.SetReadIndex(i + 1);
    return PushPoolString(context, c ? EWideString(c) : EWideString());
}

AxoError ZvmString::NextNumber(ZvmContext* context, ZvmArguments* arguments, bool real) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    // A negative form means no number follows; then nothing is read, the value is 0 and the status
    // argument gets -1, which tells that case from a real 0. Otherwise the form found here is
    // passed on to the reader.
    int form = m_text.IsNumberAhead();
    int64_t i = 0;
    double d = 0;
    if (form >= 0) {
        if (real) {
            d = m_text.ReadReal(form);
        } else {
            i = m_text.ReadLargeInteger(form);
        }
    }
    StoreIntegerArgument(arguments, 1, form >= 0 ? 0 : -1);
    ZvmObject* r = zvmAllocate(context, real ? kZvmTypeReal : kZvmTypeInteger);
    if (!r) return kAxoErrorGeneral;
    if (real) {
        static_cast<ZvmReal*>(r)->SetValue(d);
    } else {
        static_cast<ZvmInteger*>(r)->SetValue(i);
    }
    return zvmPushResult(context, r);
}

AxoError ZvmString::OnNextInteger(ZvmContext* context, ZvmArguments* arguments) {
    return NextNumber(context, arguments, false);
}

AxoError ZvmString::OnNextRealNumber(ZvmContext* context, ZvmArguments* arguments) {
    return NextNumber(context, arguments, true);
}

AxoError ZvmString::OnNextNeedChar(ZvmContext* context, ZvmArguments* arguments) {
    EWideString set;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&set, arguments, 1, u"")) return e;
    // An empty set can match nothing, so the stream is not asked; a unit that is not in the set
    // shows up as an empty string.
    WChar c = set.IsEmpty() ? WChar(0) : m_text.ReadCharIf(set.GetText());
    return PushPoolString(context, c ? EWideString(c) : EWideString());
}

AxoError ZvmString::OnNextString(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushPoolString(context, m_text.GetWord());
}

AxoError ZvmString::OnNextToken(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    int kind = 0;
    EWideString token = m_text.GetToken(&kind);
    StoreIntegerArgument(arguments, 1, kind);
    return PushPoolString(context, token);
}

AxoError ZvmString::OnNextEnclosedString(ZvmContext* context, ZvmArguments* arguments) {
    EWideString delimiter;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&delimiter, arguments, 1, u"")) return e;
    // Without a delimiter this behaves like OnNextString; of a longer delimiter only the first
    // unit is used.
    if (delimiter.IsEmpty()) return PushPoolString(context, m_text.GetWord());
    return PushPoolString(context, m_text.ReadUntil(delimiter.GetAt(0), 1));
}

AxoError ZvmString::OnCall(ZvmContext* context, ZvmArguments* arguments) {
    if (m_text.IsEmpty()) return AXO_ERROR_TEXT(u8"不正な関数の呼び出しです。");
    if (!arguments || !context) return kAxoErrorInvalidParam;
    // The explicit arguments start at index 0 for the called function.
    if (arguments->GetLength()) {
        // Moves the object from the front to the back: [self, x, y] becomes [x, y] and then [x, y,
        // self]. The list keeps its length, and the object can still be found in it.
        void* self = arguments->GetAt(0);
        arguments->RemoveAt(0, 1);
        arguments->SetAt(arguments->GetLength(), self);
    }
    // Copied so the name stays valid if the called function changes this string.
    EWideString name(m_text);
    if (ZvmNativeCaller call = g_nativeCaller.load()) return call(context, arguments, name.GetText());
    // Until the execution context installs its caller nothing is callable.
    zvmPushInteger(context, 0);
    return kAxoErrorNotSupported;
}
