// The expression compiler: operators, operands, names by storage class and
// the instructions they become.
#include <cstring>

#include "base/text/TextEncoding.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmReal.h"


namespace {

// One spelling of an operator and its code. Several spellings may share a code, and
// CompileExpression writes that code as the operand of the instruction.
struct Word {
    const WChar* text;
    int code;
};

// Spellings with letters are in lower case because ParseOperatorWord lowers the word before the
// lookup.
const Word kBinary[] = {{u"+", 0},  {u"-", 1},   {u"*", 2},  {u"/", 3},    {u"mod", 4},
                        {u"%", 4},  {u"and", 5}, {u"&", 5},  {u"or", 6},   {u"|", 6},
                        {u"xor", 7}, {u"^", 7},  {u"land", 8}, {u"&&", 8}, {u"lor", 9},
                        {u"||", 9}};
// The codes match those of the same operators in kBinary, so "+=" and "+" are both 0.
const Word kCompound[] = {{u"+=", 0}, {u"-=", 1}, {u"*=", 2}, {u"/=", 3},
                          {u"%=", 4}, {u"&=", 5}, {u"|=", 6}, {u"^=", 7}};
const Word kUnary[] = {{u"+", 0}, {u"-", 1}, {u"not", 2}, {u"~", 2}, {u"lnot", 3}, {u"!", 3}};
const Word kComparison[] = {{u"!=", 0}, {u"==", 1}, {u"<", 2},
                            {u"<=", 3}, {u">", 4},  {u">=", 5}};

template <size_t N>
int Lookup(const Word (&table)[N], const EWideString& word) {
    for (const Word& w : table) {
        if (word.Compare(w.text) == 0) return w.code;
    }
    return -1;
}

bool FitsInt32(int64_t v) {
    // The lowest 32-bit value, -2147483648, is left out and therefore takes the 8-byte form in
    // WriteInteger.
    return v >= -2147483647LL && v <= 2147483647LL;
}

}  // namespace

// The error is created once and the same value returned each time; CompileExpression compares
// against it to tell an unknown word from other failures.
AxoError ZvmCompiler::UnknownOperator() {
    static const AxoError e = AXO_ERROR_TEXT(u8"定義されていない演算子が指定されました。");
    return e;
}

AxoError ZvmCompiler::ParseOperator(ZvmOperatorInfo* info, const WChar* word, bool unaryOnly) {
    return ParseOperatorWord(info, word, unaryOnly, true);
}

// Classifies a word by trying the tables in turn. "+" and "-" are in both the binary and the unary
// table, so the order decides: as a rule they come out binary, and unary only when unaryOnly skips
// the binary and assignment tables. Comparisons, "." and "[" are recognised either way.
AxoError ZvmCompiler::ParseOperatorWord(ZvmOperatorInfo* info, const WChar* word,
                                        bool unaryOnly, bool warn) {
    EWideString w(word ? word : u"");
    for (uint32_t i = 0; i < w.GetLength(); i++) {
        WChar c = w.GetAt(i);
        // Only the letters A to Z are lowered, enough to make MOD and mod the same operator.
        if (c >= u'A' && c <= u'Z') w.GetBuffer()[i] = WChar(c - u'A' + u'a');
    }
    *info = ZvmOperatorInfo();
    int code;
    if (!unaryOnly) {
        if ((code = Lookup(kBinary, w)) >= 0) {
            info->kind = ZvmOperatorInfo::kBinary;
            info->code = code;
            // Codes 0 and 1 mean plus and minus in both tables. For the other binary operators 4
            // is outside the unary codes, and GetUnaryPrecedence answers 0 for it.
            info->unaryCode = code <= 1 ? code : 4;
            return kAxoSuccess;
        }
        if (w.Compare(u":=") == 0 || w.Compare(u"=") == 0) {
            if (warn && w.Compare(u"=") == 0) {
                // The result of Warn decides whether compilation goes on. Callers that merely
                // probe a word pass warn as false, so that no message appears.
                AxoError e = Warn(AXO_ERROR_TEXT(
                    u8"代入演算子に = が使用されています。:= を用いてください。（推奨）"));
                if (e != kAxoSuccess) return e;
            }
            info->kind = ZvmOperatorInfo::kAssignment;
            // -1 marks a plain assignment, as 0 already means "+=". CompileExpression turns it
            // into the operand 0xFF.
            info->code = -1;
            return kAxoSuccess;
        }
        if ((code = Lookup(kCompound, w)) >= 0) {
            info->kind = ZvmOperatorInfo::kAssignment;
            info->code = code;
            return kAxoSuccess;
        }
    }
    if ((code = Lookup(kUnary, w)) >= 0) {
        info->kind = ZvmOperatorInfo::kUnary;
        info->unaryCode = code;
        return kAxoSuccess;
    }
    if ((code = Lookup(kComparison, w)) >= 0) {
        info->kind = ZvmOperatorInfo::kComparison;
        info->compareCode = code;
        return kAxoSuccess;
    }
    if (w.Compare(u".") == 0) {
        info->kind = ZvmOperatorInfo::kMember;
        return kAxoSuccess;
    }
    if (w.Compare(u"[") == 0) {
        info->kind = ZvmOperatorInfo::kIndex;
        return kAxoSuccess;
    }
    return UnknownOperator();
}

// Signs bind tighter than multiplication (10), so -a * b negates a first. The not operators rank
// below addition (9) but above "and" (7), so "not a + b" negates the sum.
int32_t ZvmCompiler::GetUnaryPrecedence(const ZvmOperatorInfo& info) {
    if (info.unaryCode == 0 || info.unaryCode == 1) return 11;
    if (info.unaryCode == 2 || info.unaryCode == 3) return 8;
    return 0;
}

// A higher number binds tighter. Comparisons (4) rank below the bitwise operators (5 to 7), unlike
// in C: a & b == c compares the result of a & b with c. An operator with 0 is not taken, as no
// caller passes a minimum below 0.
int32_t ZvmCompiler::GetOperatorPrecedence(const ZvmOperatorInfo& info) {
    switch (info.kind) {
        case ZvmOperatorInfo::kMember:
        case ZvmOperatorInfo::kIndex: return 12;
        case ZvmOperatorInfo::kUnary: return GetUnaryPrecedence(info);
        case ZvmOperatorInfo::kComparison: return 4;
        case ZvmOperatorInfo::kAssignment: return 1;
        case ZvmOperatorInfo::kBinary:
            switch (info.code) {
                case 0:
                case 1: return 9;
                case 2:
                case 3:
                case 4: return 10;
                case 5: return 7;
                case 6: return 6;
                case 7: return 5;
                case 8: return 3;
                case 9: return 2;
            }
            break;
    }
    return 0;
}

// Names in m_typeNames come before the built-in ones. Those are matched without regard to case and
// answer 1 to 6, so "string" gives 6, and CompileOperand writes that number into the load
// instruction.
int32_t ZvmCompiler::FindTypeIndex(const WChar* name) const {
    int32_t found = m_typeNames.FindTag(name);
    if (found >= 0 && *name) return found;
    static const WChar* const kBuiltIn[] = {u"Reference", u"Array", u"Hash",
                                            u"Integer",   u"Real",  u"String"};
    for (int32_t i = 0; i < 6; i++) {
        if (EqualsNoCase(kBuiltIn[i], name)) return i + 1;
    }
    return -1;
}

// Answers 1 to 5 in the order of the list, or 0 for no storage class. The number doubles as the
// space byte of a load and as the case in CompileName, so the order must not change.
int32_t ZvmCompiler::FindStorageClass(const WChar* name) {
    static const WChar* const kNames[] = {u"STACK", u"THIS", u"GLOBAL", u"STATIC", u"AUTO"};
    // Upper-casing the name and comparing matches the same names.
    for (int32_t i = 0; i < 5; i++) {
        if (EqualsNoCase(kNames[i], name)) return i + 1;
    }
    return 0;
}

// A local's index counts through the nested blocks of the function. If the function block holds 2
// names and the block inside it has the wanted one at position 1, the answer is 2 + 1 = 3. An
// inner name hides an outer one.
int32_t ZvmCompiler::FindLocalVariable(const WChar* name) const {
    // The blocks of the current function, innermost first.
    uint32_t n = m_blocks.GetLength();
    uint32_t bottom = 0;
    for (uint32_t i = n; i > 0; i--) {
        ZvmControlBlock* block = m_blocks.GetAt(i - 1);
        // Kind 10 bounds the search, so locals of an enclosing function are not seen. Without such
        // a block the whole stack is searched.
        if (block && block->kind == 10) {
            bottom = i - 1;
            break;
        }
    }
    for (uint32_t i = n; i > bottom; i--) {
        ZvmControlBlock* block = m_blocks.GetAt(i - 1);
        if (!block) continue;
        int32_t found = block->localNames.FindTag(name);
        if (found < 0) continue;
        // Adds the names of the blocks from the bottom up to the one just beneath the match.
        for (uint32_t j = bottom; j + 1 < i; j++) {
            if (ZvmControlBlock* outer = m_blocks.GetAt(j)) {
                found += static_cast<int32_t>(outer->localNames.GetLength());
            }
        }
        return found;
    }
    return -1;
}

// A name the output image defines answers its index, the operand being
// recorded for relocation. A name it declares (defined in the image it links
// into) answers 0, the operand being recorded under the name so that the link
// writes the index there. Otherwise -1.
int32_t ZvmCompiler::FindGlobalVariable(const WChar* name, uint32_t operandPosition) {
    int32_t found = m_output->GetGlobalDefinitions().FindName(name);
    if (found >= 0) {
        // The lookup has a side effect: it records the operand position. Call it only when an
        // index will really be written there, as CompileName does.
        m_output->AddGlobalReference(operandPosition);
        return found;
    }
    if (!m_output->HasDeclaredGlobal(name)) return -1;
    m_output->AddDeclaredGlobal(name, operandPosition);
    return 0;
}

// Works like FindGlobalVariable but on the static tables, so it has the same side effect on the
// output image.
int32_t ZvmCompiler::FindStaticVariable(const WChar* name, uint32_t operandPosition) {
    int32_t found = m_output->GetStaticData().FindName(name);
    if (found >= 0) {
        m_output->AddStaticReference(operandPosition);
        return found;
    }
    if (!m_output->HasDeclaredStatic(name)) return -1;
    m_output->AddDeclaredStatic(name, operandPosition);
    return 0;
}

// Looks at the character without consuming it; the caller that passed the terminators reads it.
// Null means that the expression runs to the end of the stream.
bool ZvmCompiler::AtTerminator(ZvmSourceStream* s, const WChar* terminators) const {
    if (!terminators) return false;
    WChar c = s->GetAt(s->GetReadIndex());
    for (const WChar* t = terminators; *t; t++) {
        if (*t == c) return true;
    }
    return false;
}

// The third byte tells the form of the constant: 4 is followed by 32 bits, 7 by 64. So 5 is
// written in the short form and 3000000000 in the long one.
void ZvmCompiler::WriteInteger(int64_t value) {
    m_output->WriteByte(kZvmOpLoad);
    m_output->WriteByte(0);
    if (FitsInt32(value)) {
        m_output->WriteByte(4);
        WriteInt32(static_cast<int32_t>(value));
    } else {
        m_output->WriteByte(7);
        m_output->WriteBytes(&value, 8);
    }
}

// Turns a value known at compile time into a load instruction. Only Integer, Real and String can
// be written this way; an array, a hash or a missing value is an error.
AxoError ZvmCompiler::WriteImmediate(ZvmObject* value) {
    ZvmObject* v = ZvmObject::Dereference(value);
    if (v && v->GetTypeCode() == kZvmTypeInteger) {
        WriteInteger(static_cast<ZvmInteger*>(v)->GetValue());
    } else if (v && v->GetTypeCode() == kZvmTypeReal) {
        double d = static_cast<ZvmReal*>(v)->GetValue();
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(0);
        m_output->WriteByte(5);
        m_output->WriteBytes(&d, 8);
    } else if (v && v->GetTypeCode() == kZvmTypeString) {
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(0);
        m_output->WriteByte(6);
        m_output->WriteString(static_cast<ZvmString*>(v)->GetText());
    } else {
        return AXO_ERROR_TEXT(u8"不正な定数型です。");
    }
    return kAxoSuccess;
}

// Expects the read index on the opening quote, and accepts either quote mark as long as the same
// one closes the string.
AxoError ZvmCompiler::ReadString(ZvmSourceStream* s, EWideString* text) {
    const uint32_t open = s->GetReadIndex();
    const WChar quote = s->GetAt(open);
    s->SetReadIndex(open + 1);
    uint32_t close = s->SkipToChar(quote, 0);
    // Checks the character as well as the position, so a search that stopped without finding the
    // quote is not taken for a match. With the quotes at 4 and 8 the text has 8 - 4 - 1 = 3
    // characters.
    if (close >= s->GetLength() || s->GetAt(close) != quote) {
        return AXO_ERROR_TEXT(u8"文字列がクォーテーションで閉じられていません。");
    }
    *text = EWideString(s->GetText() + open + 1, static_cast<int32_t>(close - open - 1));
    s->SetReadIndex(close + 1);
    // Escapes are decoded only after the closing quote has been found, on the text between the
    // quotes.
    return DecodeEscapeSequences(*text);
}

// Reads the number as a real first to find where it ends, then decides the type by whether a "."
// occurs in it. False means that no number was there and the read index has not moved.
bool ZvmCompiler::ReadNumber(ZvmSourceStream* s, bool* real, double* realValue,
                             int64_t* integerValue) {
    const int radix = s->IsNumberAhead();
    if (radix < 0) return false;
    const uint32_t start = s->GetReadIndex();
    *realValue = s->ReadReal(radix);
    const uint32_t end = s->GetReadIndex();
    if (end <= start) {
        s->SetReadIndex(start);
        return false;
    }
    *real = false;
    for (uint32_t i = start; i < end; i++) {
        if (s->GetAt(i) == u'.') *real = true;
    }
    if (!*real) {
        // An integer is read again from the start because a double cannot hold every 64-bit value:
        // 9007199254740993 would lose its last digit.
        s->SetReadIndex(start);
        *integerValue = s->ReadLargeInteger(radix);
        // The end found by the first reading holds, so both readings consume the same characters.
        if (s->GetReadIndex() < end) s->SetReadIndex(end);
    }
    return true;
}

// Success with info->kind still negative means that the expression stops here: at the end, at a
// terminator or at an operator for an outer level.
AxoError ZvmCompiler::ReadNextOperator(ZvmSourceStream* s, int32_t minimum,
                                       const WChar* terminators, ZvmOperatorInfo* info,
                                       EWideString* token, int32_t* precedence) {
    *info = ZvmOperatorInfo();
    if (s->SkipSpace() || AtTerminator(s, terminators)) return kAxoSuccess;
    const uint32_t before = s->GetReadIndex();
    int kind = 0;
    *token = s->GetToken(&kind);
    ZvmOperatorInfo read;
    if (AxoError r = ParseOperator(&read, token->GetText(), false)) return r;
    *precedence = GetOperatorPrecedence(read);
    // The operator is put back for the outer call to read. Stopping at equal precedence makes
    // operators group from the left.
    if (*precedence <= minimum) {
        s->SetReadIndex(before);
        return kAxoSuccess;
    }
    *info = read;
    return kAxoSuccess;
}

// Precedence climbing that emits code in postfix order: an operand, then for each operator its
// right side followed by the instruction. a + b * c loads a, b and c, then multiplies, then adds,
// because the right side of + is compiled with minimum 9 and so takes in the * of precedence 10.
AxoError ZvmCompiler::CompileExpression(ZvmSourceStream* s, int32_t minimum,
                                        const WChar* terminators) {
    // Nested brackets and operators recurse through here, so this is where the depth is checked.
    DepthGuard guard(this);
    if (AxoError e = guard.Check()) return e;
    if (AxoError e = CompileOperand(s, terminators)) return e;
    int kind = 0;
    for (;;) {
        EWideString token;
        ZvmOperatorInfo info;
        int32_t q = 0;
        AxoError r = ReadNextOperator(s, minimum, terminators, &info, &token, &q);
        if (r == UnknownOperator()) {
            return ComposeError("", token, PLAT_SJIS(u8"は有効な演算子ではありません。"));
        }
        if (r != kAxoSuccess) return r;
        if (info.kind < 0) return kAxoSuccess;
        switch (info.kind) {
            case ZvmOperatorInfo::kBinary:
                // Passing the operator's own precedence leaves an equal one to this loop: in a - b
                // - c the inner call stops at the second minus, which gives (a - b) - c.
                if (AxoError e = CompileExpression(s, q, terminators)) return e;
                m_output->WriteByte(kZvmOpOperate);
                m_output->WriteByte(static_cast<uint8_t>(info.code));
                break;
            case ZvmOperatorInfo::kMember: {
                EWideString member = s->GetToken(&kind);
                if (member.IsEmpty() || kind != EStreamWideString::kTokenWord) {
                    return AXO_ERROR_TEXT(u8"不正なメンバ名が指定されています。");
                }
                if (s->ReadCharIf(u"(")) {
                    uint32_t count = 0;
                    if (AxoError e = CompileArgumentList(&count, s)) return e;
                    m_output->WriteByte(kZvmOpCall);
                    m_output->WriteByte(2);
                    // The object on the left has been loaded before the arguments and counts as
                    // one of them: x.f(1, 2) writes 3.
                    WriteUint32(count + 1);
                    m_output->WriteStringLiteral(member.GetText());
                } else {
                    m_output->WriteByte(kZvmOpElement);
                    m_output->WriteByte(6);
                    m_output->WriteStringLiteral(member.GetText());
                }
                break;
            }
            case ZvmOperatorInfo::kIndex:
                // The minimum starts again at 0 inside the brackets, so an operator of any
                // precedence may appear in the index.
                if (AxoError e = CompileExpression(s, 0, u"]")) return e;
                m_output->WriteByte(kZvmOpElementIndirect);
                if (!s->ReadCharIf(u"]")) {
                    return AXO_ERROR_TEXT(u8"'[' に対応する ']' が見つかりません。");
                }
                break;
            case ZvmOperatorInfo::kAssignment:
                // One less than its own precedence, 0 here, lets the right side take in another
                // assignment: a := b := c stores c in b first and then in a.
                if (AxoError e = CompileExpression(s, q - 1, terminators)) return e;
                m_output->WriteByte(kZvmOpStore);
                m_output->WriteByte(info.code < 0 ? 0xFF : static_cast<uint8_t>(info.code));
                break;
            case ZvmOperatorInfo::kComparison:
                if (AxoError e = CompileExpression(s, q, terminators)) return e;
                m_output->WriteByte(kZvmOpCompare);
                m_output->WriteByte(static_cast<uint8_t>(info.compareCode));
                break;
            default:
                // Reached by a unary-only word such as "not" standing where an operator between
                // two operands belongs.
                return AXO_ERROR_TEXT(u8"不正な演算子です。");
        }
    }
}

// Emits the code for one operand. The order of the tests gives the priority of names: compile-time
// symbols, macro functions, operators, types and storage classes are tried before variables, so
// each of them hides a variable of the same name.
AxoError ZvmCompiler::CompileOperand(ZvmSourceStream* s, const WChar* terminators) {
    if (s->SkipSpace()) return AXO_ERROR_TEXT(u8"式の解析中に行末に到達しました。");
    bool real = false;
    double d = 0;
    int64_t v = 0;
    if (ReadNumber(s, &real, &d, &v)) {
        if (real) {
            m_output->WriteByte(kZvmOpLoad);
            m_output->WriteByte(0);
            m_output->WriteByte(5);
            m_output->WriteBytes(&d, 8);
        } else {
            WriteInteger(v);
        }
        return kAxoSuccess;
    }
    const WChar c = s->GetAt(s->GetReadIndex());
    if (c == u'"' || c == u'\'') {
        EWideString text;
        if (AxoError e = ReadString(s, &text)) return e;
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(0);
        m_output->WriteByte(6);
        m_output->WriteString(text);
        return kAxoSuccess;
    }
    if (c == u'(') {
        s->SetReadIndex(s->GetReadIndex() + 1);
        // No instruction is written for the parentheses; compiling the inside completely before
        // going on is what groups it.
        if (AxoError e = CompileExpression(s, 0, u")")) return e;
        if (!s->ReadCharIf(u")")) return AXO_ERROR_TEXT(u8"'(' に対応する ')' が見つかりません。");
        return kAxoSuccess;
    }
    if (c == u'[') {
        s->SetReadIndex(s->GetReadIndex() + 1);
        // A bracket without an object in front gives the same instructions as AUTO[...], whose
        // storage class is 5.
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(5);
        m_output->WriteByte(1);
        if (AxoError e = CompileExpression(s, 0, u"]")) return e;
        if (!s->ReadCharIf(u"]")) return AXO_ERROR_TEXT(u8"'[' に対応する ']' が見つかりません。");
        m_output->WriteByte(kZvmOpElementIndirect);
        return kAxoSuccess;
    }
    if (c == u'{') {
        s->SetReadIndex(s->GetReadIndex() + 1);
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(0);
        // Type 2 is Array in FindTypeIndex. The literal starts as an empty array and each element
        // is added with operator 0: {1, 2} loads the array, loads 1, adds, loads 2, adds.
        m_output->WriteByte(2);
        if (s->ReadCharIf(u"}")) return kAxoSuccess;
        for (;;) {
            if (AxoError e = CompileExpression(s, 0, u",}")) return e;
            m_output->WriteByte(kZvmOpOperate);
            m_output->WriteByte(0);
            WChar sep = s->ReadCharIf(u",}");
            if (sep == u'}') return kAxoSuccess;
            if (sep != u',') return AXO_ERROR_TEXT(u8"'{' に対応する '}' が見つかりません。");
        }
    }

    int kind = 0;
    EWideString word = s->GetToken(&kind);
    if (ZvmObject* symbol = FindSymbol(word.GetText())) {
        ZvmObject* value = ZvmObject::Dereference(symbol);
        // Indexes on a compile-time array are resolved here, one level per turn, and only the
        // final element reaches the output. On another type the "[" is left for CompileExpression
        // to handle at run time.
        while (value && value->GetTypeCode() == kZvmTypeArray &&
               s->GetAt(s->GetReadIndex()) == u'[') {
            s->SetReadIndex(s->GetReadIndex() + 1);
            ZvmObject* key = nullptr;
            if (AxoError e = EvaluateConstantExpression(&key, s, 0, u"]", 1)) return e;
            if (!s->ReadCharIf(u"]")) {
                delete key;
                return AXO_ERROR_TEXT(u8"']' 閉じ括弧がありません。");
            }
            int32_t index = -1;
            AxoError e = value->GetElementIndex(&index, key);
            // The key is freed before the result is tested, so both outcomes release it. The
            // element found still belongs to the array and is not deleted.
            delete key;
            if (e != kAxoSuccess) return e;
            value = ZvmObject::Dereference(value->GetElementAt(index));
            if (!value) return AXO_ERROR_TEXT(u8"定数式の参照している配列要素がありません。");
        }
        return WriteImmediate(value);
    }
    if (ZvmMacro* macro = FindMacroFunction(word.GetText())) {
        ZvmObject* value = nullptr;
        if (AxoError e = CallMacroFunction(macro, s, &value)) return e;
        AxoError e = WriteImmediate(ZvmObject::Dereference(value));
        // Unlike a symbol's value, the result of a macro function belongs to this code.
        delete value;
        return e;
    }
    // Evaluates the argument to a String at compile time and compiles that text in place of the
    // call. The text is compiled as a whole, so @("1 + 2") * 3 multiplies the sum.
    if (word.Compare(u"@") == 0 || EqualsNoCase(word.GetText(), u"@compile")) {
        if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"@compile マクロ関数に引数がありません。");
        ZvmObject* argument = nullptr;
        if (AxoError e = EvaluateConstantExpression(&argument, s, 0, u")", 1)) return e;
        if (!s->ReadCharIf(u")")) {
            delete argument;
            return AXO_ERROR_TEXT(u8"@compile マクロ関数の引数が ')' 括弧で閉じられていません。");
        }
        if (!argument || argument->GetTypeCode() != kZvmTypeString) {
            delete argument;
            return AXO_ERROR_TEXT(u8"@compile マクロ関数の引数が文字列型でありません。");
        }
        ZvmSourceStream inner(static_cast<ZvmString*>(argument)->GetText().GetText());
        delete argument;
        // Blank text still has to leave one operand, so a 0 is loaded.
        if (inner.SkipSpace()) {
            WriteInteger(0);
            return kAxoSuccess;
        }
        return CompileExpression(&inner, 0, nullptr);
    }
    ZvmOperatorInfo info;
    // Asks for the unary meaning first, otherwise a leading "-" would come back as binary.
    const bool isOperator = ParseOperatorWord(&info, word.GetText(), true, false) == kAxoSuccess;
    if (isOperator && info.kind == ZvmOperatorInfo::kUnary) {
        // The operand is compiled before the instruction, with the unary precedence as the
        // minimum: in -a.b the member access (12) goes first, in -a * b the multiplication (10)
        // waits.
        if (AxoError e = CompileExpression(s, GetUnaryPrecedence(info), terminators)) return e;
        m_output->WriteByte(kZvmOpUnaryOperate);
        m_output->WriteByte(static_cast<uint8_t>(info.unaryCode));
        return kAxoSuccess;
    }
    // The second probe catches binary words and assignments, which the first one skips, so that
    // they are not compiled as variable names.
    if (isOperator || ParseOperatorWord(&info, word.GetText(), false, false) == kAxoSuccess) {
        // A comparison, ".", "[" or an assignment where an operand belongs.
        return AXO_ERROR_TEXT(u8"不正な演算子です。");
    }
    const int32_t type = FindTypeIndex(word.GetText());
    if (type >= 0) {
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(0);
        if (type >= 1 && type <= 6) {
            m_output->WriteByte(static_cast<uint8_t>(type));
            // Types 4, 5 and 6 carry an operand in the stream, so a zero of the right size has to
            // follow: 4 bytes, 8 bytes and a 32-bit 0. Types 1 to 3 have none.
            if (type == 4) WriteInt32(0);
            if (type == 5) {
                double zero = 0;
                m_output->WriteBytes(&zero, 8);
            }
            if (type == 6) WriteUint32(0);
        } else {
            m_output->WriteByte(0);
            m_output->WriteStringLiteral(word.GetText());
        }
        if (s->ReadCharIf(u"(")) {
            if (AxoError e = CompileExpression(s, 0, u")")) return e;
            if (!s->ReadCharIf(u")")) {
                return AXO_ERROR_TEXT(u8"'(' に対応する ')' が見つかりません。");
            }
            // Type(value) is a fresh object followed by a plain store: Integer(5) loads an Integer
            // 0, loads 5 and stores.
            m_output->WriteByte(kZvmOpStore);
            m_output->WriteByte(0xFF);
        }
        return kAxoSuccess;
    }
    const int32_t storage = FindStorageClass(word.GetText());
    if (storage != 0) {
        if (storage == 2 && !HasThisLocal()) {
            return AXO_ERROR_TEXT(u8"この関数には this オブジェクトは存在しません。");
        }
        if (s->ReadCharIf(u".")) {
            EWideString name = s->GetToken(&kind);
            return CompileName(s, name, storage);
        }
        // A storage class without "." loads the storage as a whole, and an index in brackets then
        // picks an element of it.
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(static_cast<uint8_t>(storage));
        m_output->WriteByte(1);
        if (s->ReadCharIf(u"[")) {
            if (AxoError e = CompileExpression(s, 0, u"]")) return e;
            if (!s->ReadCharIf(u"]")) {
                return AXO_ERROR_TEXT(u8"'[' に対応する ']' が見つかりません。");
            }
            m_output->WriteByte(kZvmOpElementIndirect);
        }
        return kAxoSuccess;
    }
    // Compared with regard to case, and tried before the variables, so where a this object exists
    // a local called parent is not reached by its bare name.
    if (word.Compare(u"parent") == 0 && HasThisLocal()) {
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(2);
        m_output->WriteByte(6);
        m_output->WriteStringLiteral(u"parent");
        return kAxoSuccess;
    }
    // 5 is AUTO, so a bare name and AUTO.name are looked up alike.
    return CompileName(s, word, 5);
}

// Compiles a call if "(" follows, otherwise a load. Storage 1 to 4 restricts the lookup to one
// place, while 5 searches them in order.
AxoError ZvmCompiler::CompileName(ZvmSourceStream* s, const EWideString& name, int32_t storage) {
    if (s->ReadCharIf(u"(")) {
        if (storage == 1 || storage == 4) {
            return AXO_ERROR_TEXT(u8"関数の呼び出しが不正な記憶クラスを伴っています。");
        }
        if (storage == 2) {
            // The this object has to be loaded before the arguments, the same layout that
            // CompileExpression uses for x.f(...). It is counted below, so two arguments are
            // written as 3.
            m_output->WriteByte(kZvmOpLoad);
            m_output->WriteByte(2);
            m_output->WriteByte(1);
        }
        uint32_t count = 0;
        if (AxoError e = CompileArgumentList(&count, s)) return e;
        if (storage == 2) count++;
        m_output->WriteByte(kZvmOpCall);
        m_output->WriteByte(static_cast<uint8_t>(storage));
        WriteUint32(count);
        m_output->WriteStringLiteral(name.GetText());
        return kAxoSuccess;
    }
    // Where the index operand will stand: a load has three single bytes before it. With the stream
    // at 100 they take 100 to 102 and the index starts at 103. The lookups record this position,
    // so nothing may be written between here and the load.
    const uint32_t p = m_output->GetStreamLength() + 3;
    auto load = [&](uint8_t space, uint8_t mode) {
        m_output->WriteByte(kZvmOpLoad);
        m_output->WriteByte(space);
        m_output->WriteByte(mode);
    };
    auto byIndex = [&](uint8_t space, int32_t index) {
        load(space, 4);
        WriteInt32(index);
        return kAxoSuccess;
    };
    auto byName = [&](uint8_t space) {
        load(space, 6);
        m_output->WriteStringLiteral(name.GetText());
        return kAxoSuccess;
    };
    int32_t index;
    switch (storage) {
        case 1:
            if ((index = FindLocalVariable(name.GetText())) >= 0) return byIndex(1, index);
            break;
        case 2:
            // Members of this are not checked at compile time; the name goes into the output.
            return byName(2);
        case 3:
            if ((index = FindGlobalVariable(name.GetText(), p)) >= 0) return byIndex(3, index);
            break;
        case 4:
            if ((index = FindStaticVariable(name.GetText(), p)) >= 0) return byIndex(4, index);
            break;
        default:
            if ((index = FindLocalVariable(name.GetText())) >= 0) {
                // Inside a block of kind 24 a local is addressed by its name instead of its index.
                if (m_blockKind == 24 || FindControlBlock(24, 24, nullptr)) return byName(1);
                return byIndex(1, index);
            }
            // A global hides a static variable of the same name. Stopping at the first match also
            // keeps the position from being recorded in both tables.
            if ((index = FindGlobalVariable(name.GetText(), p)) >= 0) return byIndex(3, index);
            if ((index = FindStaticVariable(name.GetText(), p)) >= 0) return byIndex(4, index);
            if (m_externNames.FindTag(name.GetText()) >= 0) return byName(3);
            if (HasThisLocal()) {
                AxoError text = ComposeError(
                    PLAT_SJIS(u8"定義されていない変数名 '"), name,
                    PLAT_SJIS(u8"' が指定されていますが、動的に名前を解決します。this オブジェクトのメンバであれば明示してください。"));
                // The name may still be a member of this, so it only causes a warning, unless Warn
                // itself returns an error.
                if (AxoError e = Warn(text)) return e;
                return byName(2);
            }
            break;
    }
    return ComposeError(PLAT_SJIS(u8"定義されていない変数名 '"), name,
                        PLAT_SJIS(u8"' が指定されています。"));
}

// Starts just after "(" and ends just after ")". The count includes places left empty between
// commas: f(a,,b) gives 3 and f() gives 0, while a comma right before ")" adds nothing, so f(a,)
// gives 1.
AxoError ZvmCompiler::CompileArgumentList(uint32_t* count, ZvmSourceStream* s) {
    *count = 0;
    WChar c = s->ReadCharIf(u",)");
    for (;;) {
        if (c == u')') return kAxoSuccess;
        if (c == u',') {
            // An omitted argument still needs a place on the stack, so an empty Reference, type 1,
            // is loaded for it.
            m_output->WriteByte(kZvmOpLoad);
            m_output->WriteByte(0);
            m_output->WriteByte(1);
            (*count)++;
        } else {
            if (AxoError e = CompileExpression(s, 0, u",)")) return e;
            (*count)++;
            c = s->ReadCharIf(u",)");
            if (c == u')') return kAxoSuccess;
            if (c != u',') return AXO_ERROR_TEXT(u8"関数の引数が、, 記号で区切られていません。");
        }
        // Reads ahead for the next turn: a second comma here means an omitted argument, and no
        // match means that an expression follows.
        c = s->ReadCharIf(u",)");
    }
}
