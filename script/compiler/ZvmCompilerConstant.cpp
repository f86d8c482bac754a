// The constant-expression evaluator: the expression grammar evaluated while
// compiling, through the script object model in the compiler's context.
#include "base/text/TextEncoding.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"

namespace {

// Replaces a value by the replacement its last operation left, if any.
ZvmObject* TakeReplacement(ZvmObject* value) {
    // A replacement is the new object an operation leaves when the result can't stay in the old
    // one. The old value is deleted here, so a caller must go on with the returned pointer alone.
    ZvmObject* replacement = value->TakeResultReplacement();
    if (!replacement) return value;
    delete value;
    return replacement;
}

// A Reference replaced by a copy of what it points to.
ZvmObject* CopyTarget(ZvmObject* value) {
    // Takes over the value and hands back the one to own from then on. A null, a plain value, a
    // Reference without a target and a failed Duplicate all come back as they were, so a caller
    // can't count on the result being no Reference.
    if (!value || !value->IsReference()) return value;
    ZvmObject* target = ZvmObject::Dereference(value);
    if (!target) return value;
    ZvmObject* copy = target->Duplicate();
    if (!copy) return value;
    delete value;
    return copy;
}

}  // namespace

// Reads one operand, then lets EvaluateLoop apply the operators that follow it for as long as they
// bind tighter than minimum. The terminator that ends the expression stays unread for the caller
// to check and consume. On failure the result is null, so there is nothing for the caller to
// delete.
AxoError ZvmCompiler::EvaluateConstantExpression(ZvmObject** result, ZvmSourceStream* s,
                                                 int32_t minimum, const WChar* terminators,
                                                 uint8_t valueMode) {
    *result = nullptr;
    // The guard counts this call before the check, so depth 256 still passes and 257 fails; its
    // destructor takes the count back on every return.
    DepthGuard guard(this);
    if (AxoError e = guard.Check()) return e;
    ZvmObject* value = nullptr;
    if (AxoError e = EvaluateOperand(&value, s, terminators, valueMode)) return e;
    // EvaluateLoop may swap the object behind value as it goes. On failure value holds whatever is
    // still owned here, possibly null, which delete accepts.
    if (AxoError e = EvaluateLoop(&value, s, minimum, terminators, valueMode)) {
        delete value;
        return e;
    }
    // Mode 1 asks for a value detached from the symbol it was read from. Mode 0 lets the Reference
    // through, which an assignment or an index further out needs to reach the symbol itself.
    if (valueMode == 1) value = CopyTarget(value);
    *result = value;
    return kAxoSuccess;
}

// The first character picks the form: number, bracket, array, string, and otherwise a word for
// EvaluateNamed. Numbers are tried first because ReadNumber leaves the read index alone when it
// finds none.
AxoError ZvmCompiler::EvaluateOperand(ZvmObject** result, ZvmSourceStream* s,
                                      const WChar* terminators, uint8_t valueMode) {
    if (s->SkipSpace()) return AXO_ERROR_TEXT(u8"定数式の解析中に行末に到達しました。");
    bool real = false;
    double d = 0;
    int64_t v = 0;
    if (ReadNumber(s, &real, &d, &v)) {
        *result = real ? static_cast<ZvmObject*>(new ZvmReal(d)) : new ZvmInteger(v);
        return kAxoSuccess;
    }
    const WChar c = s->GetAt(s->GetReadIndex());
    if (c == u'(') {
        s->SetReadIndex(s->GetReadIndex() + 1);
        ZvmObject* inner = nullptr;
        // The minimum starts again at 0, so operators of any precedence above it are taken up to
        // the ")". The mode is passed on, so a bracketed symbol stays a Reference in mode 0.
        if (AxoError e = EvaluateConstantExpression(&inner, s, 0, u")", valueMode)) return e;
        if (!s->ReadCharIf(u")")) {
            delete inner;
            return AXO_ERROR_TEXT(u8"'(' に対応する ')' が見つかりません。");
        }
        *result = inner;
        return kAxoSuccess;
    }
    if (c == u'{') {
        s->SetReadIndex(s->GetReadIndex() + 1);
        auto* array = new ZvmArray();
        // An empty array has to be caught before the loop, which expects an element at the start
        // of each pass.
        if (s->ReadCharIf(u"}")) {
            *result = array;
            return kAxoSuccess;
        }
        for (;;) {
            ZvmObject* element = nullptr;
            // Elements are evaluated in mode 1, so the array holds a copy of a symbol's value and
            // a later change of the symbol doesn't reach it.
            if (AxoError e = EvaluateConstantExpression(&element, s, 0, u",}", 1)) {
                delete array;
                return e;
            }
            if (!array->Append(element)) {
                delete element;
                delete array;
                return kAxoErrorGeneral;
            }
            WChar sep = s->ReadCharIf(u",}");
            if (sep == u'}') break;
            if (sep != u',') {
                delete array;
                return AXO_ERROR_TEXT(u8"'{' に対応する '}' が見つかりません。");
            }
        }
        *result = array;
        return kAxoSuccess;
    }
    if (c == u'"' || c == u'\'') {
        EWideString text;
        if (AxoError e = ReadString(s, &text)) return e;
        *result = new ZvmString(text.GetText());
        return kAxoSuccess;
    }
    int kind = 0;
    EWideString word = s->GetToken(&kind);
    return EvaluateNamed(result, s, word, terminators, valueMode);
}

// Answers 0 for an unknown name, else a code for where it was found; the first match wins. A name
// that is both static and extern gives 6, since the extern names are looked at last.
int32_t ZvmCompiler::IsDefined(const WChar* name) {
    if (ZvmObject* symbol = FindSymbol(name)) {
        // Code 2 means the object FindSymbol chose is the very one in the symbol table, 1 that it
        // came from elsewhere. The entry's name is compared too, as an index alone doesn't prove a
        // match, and the pointer comparison tells a table symbol from another of the same name
        // that hides it.
        int32_t at = m_symbols.FindIndex(name);
        ENamedEntry* entry = m_symbols.GetAt(static_cast<uint32_t>(at));
        if (entry && entry->Compare(name) == 0 && entry->GetObject() == symbol) return 2;
        return 1;
    }
    if (FindTypeIndex(name) >= 0) return 3;
    if (FindLocalVariable(name) >= 0) return 4;
    if (m_output->GetGlobalDefinitions().FindName(name) >= 0 || m_output->HasDeclaredGlobal(name)) {
        return 5;
    }
    if (m_output->GetStaticData().FindName(name) >= 0 || m_output->HasDeclaredStatic(name)) {
        return 6;
    }
    if (m_externNames.FindTag(name) >= 0) return 5;
    return 0;
}

// The order of the lookups decides what a word means: symbol, macro function, built-in "@"
// function, unary operator, type name. A symbol therefore hides a type or an operator word spelled
// the same.
AxoError ZvmCompiler::EvaluateNamed(ZvmObject** result, ZvmSourceStream* s,
                                    const EWideString& word, const WChar* terminators,
                                    uint8_t valueMode) {
    if (ZvmObject* symbol = FindSymbol(word.GetText())) {
        *result = new ZvmReference(symbol);
        return kAxoSuccess;
    }
    if (ZvmMacro* macro = FindMacroFunction(word.GetText())) {
        return CallMacroFunction(macro, s, result);
    }
    const bool compile = word.Compare(u"@") == 0 || EqualsNoCase(word.GetText(), u"@compile");
    if (compile || EqualsNoCase(word.GetText(), u"@isdefined")) {
        if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"@compile マクロ関数に引数がありません。");
        ZvmObject* argument = nullptr;
        // Mode 1 turns a symbol holding a string into a String of its own; as a Reference it would
        // fail the type check below.
        if (AxoError e = EvaluateConstantExpression(&argument, s, 0, u")", 1)) return e;
        if (!s->ReadCharIf(u")")) {
            delete argument;
            return ComposeError("", word, PLAT_SJIS(u8" マクロ関数の引数が ')' 括弧で閉じられていません。"));
        }
        if (!argument || argument->GetTypeCode() != kZvmTypeString) {
            delete argument;
            return ComposeError("", word, PLAT_SJIS(u8" マクロ関数の引数が文字列型でありません。"));
        }
        EWideString text(static_cast<ZvmString*>(argument)->GetText());
        delete argument;
        if (!compile) {
            *result = new ZvmInteger(IsDefined(text.GetText()));
            return kAxoSuccess;
        }
        // The text is evaluated as an expression of its own, without terminators, so it runs to
        // the end of the text. Blank text gives 0 instead of the end-of-line error EvaluateOperand
        // would raise.
        ZvmSourceStream inner(text.GetText());
        if (inner.SkipSpace()) {
            *result = new ZvmInteger(0);
            return kAxoSuccess;
        }
        return EvaluateConstantExpression(result, &inner, 0, nullptr, 1);
    }
    ZvmOperatorInfo info;
    // Warnings are off because this is only a trial: a word that is no unary operator goes on to
    // the type lookup.
    if (ParseOperatorWord(&info, word.GetText(), true, false) == kAxoSuccess &&
        info.kind == ZvmOperatorInfo::kUnary) {
        ZvmObject* operand = nullptr;
        // With the unary precedence as minimum, the operand takes in only operators that bind
        // tighter; the rest are left to the outer loop. Mode 1 makes the operator work on a copy,
        // so negating a symbol leaves the symbol unchanged.
        if (AxoError e = EvaluateConstantExpression(&operand, s, GetUnaryPrecedence(info),
                                                    terminators, 1)) {
            return e;
        }
        if (AxoError e = operand->UnaryOperate(&m_context, info.unaryCode)) {
            delete operand;
            return e;
        }
        *result = TakeReplacement(operand);
        return kAxoSuccess;
    }
    const int32_t type = FindTypeIndex(word.GetText());
    if (type >= 0) {
        // Only these four built-in types can be made in a constant expression. Without a bracket
        // after the name the result is the empty or zero object made here.
        ZvmObject* made;
        switch (type) {
            case 2: made = new ZvmArray(); break;
            case 4: made = new ZvmInteger(0); break;
            case 5: made = new ZvmReal(0.0); break;
            case 6: made = new ZvmString(u""); break;
            default:
                return AXO_ERROR_TEXT(u8"定数式で使用できない型のオブジェクトを構築しようとしています。");
        }
        if (s->ReadCharIf(u"(")) {
            ZvmObject* argument = nullptr;
            if (AxoError e = EvaluateConstantExpression(&argument, s, 0, u")", 1)) {
                delete made;
                return e;
            }
            if (!s->ReadCharIf(u")")) {
                delete argument;
                delete made;
                return AXO_ERROR_TEXT(u8"'(' に対応する ')' が見つかりませんでした。");
            }
            // Move keeps the argument when it succeeds, so it is deleted here on failure only.
            if (AxoError e = made->Move(&m_context, argument)) {
                delete argument;
                delete made;
                return e;
            }
        }
        *result = made;
        return kAxoSuccess;
    }
    return ComposeError(PLAT_SJIS(u8"定数式の中で使用できないシンボル '"), word,
                        PLAT_SJIS(u8"' があります。"));
}

// The caller owns *value throughout, also after a failure. Each branch must therefore leave it
// pointing at a live object or at null before it returns, or the caller would delete an object
// twice.
AxoError ZvmCompiler::EvaluateLoop(ZvmObject** value, ZvmSourceStream* s, int32_t minimum,
                                   const WChar* terminators, uint8_t valueMode) {
    int kind = 0;
    for (;;) {
        EWideString token;
        ZvmOperatorInfo info;
        int32_t q = 0;
        AxoError r = ReadNextOperator(s, minimum, terminators, &info, &token, &q);
        // UnknownOperator serves as a marker from ReadNextOperator and is turned into the message
        // for a missing operator, as when two operands stand side by side.
        if (r == UnknownOperator()) return AXO_ERROR_TEXT(u8"演算子が指定されていません。");
        if (r != kAxoSuccess) return r;
        if (info.kind < 0) return kAxoSuccess;
        ZvmObject* left = *value;
        if (info.kind == ZvmOperatorInfo::kBinary) {
            ZvmObject* right = nullptr;
            // The right side stops before an operator binding no tighter than this one, which
            // makes equal operators group from the left: in 10 - 4 - 3 the first right side is 4,
            // the value becomes 6, and the next pass gives 3.
            if (AxoError e = EvaluateConstantExpression(&right, s, q, terminators, 1)) return e;
            // A symbol never changes through an ordinary operator.
            left = *value = CopyTarget(left);
            // Operate takes over the right operand on success. The left one is still in *value, so
            // a failure leaves it to the caller.
            if (AxoError e = left->Operate(&m_context, info.code, right)) {
                delete right;
                return e;
            }
            *value = TakeReplacement(left);
        } else if (info.kind == ZvmOperatorInfo::kComparison) {
            ZvmObject* right = nullptr;
            if (AxoError e = EvaluateConstantExpression(&right, s, q, terminators, 1)) return e;
            int32_t truth = 0;
            // Compare only borrows both operands, unlike Operate, so the right one is deleted
            // whatever the outcome and the left one once the truth value is known.
            AxoError e = left->Compare(&m_context, &truth, info.compareCode, right);
            delete right;
            if (e != kAxoSuccess) return e;
            delete left;
            *value = new ZvmInteger(static_cast<int64_t>(truth));
        } else if (info.kind == ZvmOperatorInfo::kAssignment && valueMode == 0) {
            ZvmObject* right = nullptr;
            if (AxoError e = EvaluateConstantExpression(&right, s, q, terminators, 0)) return e;
            // A negative code is plain assignment; the others are compound and use the same
            // Operate as binary operators. Here left is not copied first, so the change lands in
            // the symbol its Reference points to.
            AxoError e = info.code < 0 ? left->Move(&m_context, right)
                                       : left->Operate(&m_context, info.code, right);
            if (e != kAxoSuccess) {
                delete right;
                return e;
            }
            // The Reference stays the value; a changed type stays with the
            // symbol it points to.
            delete left->TakeResultReplacement();
        } else if (info.kind == ZvmOperatorInfo::kMember) {
            EWideString member = s->GetToken(&kind);
            if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"メンバ関数の引数が指定されていません。");
            // The object itself becomes the first argument, so a call with two arguments passes
            // three elements. The array owns it from here, which is why *value is cleared: the
            // early returns below would otherwise have it deleted twice.
            ZvmArray arguments;
            *value = nullptr;
            arguments.Append(left);
            s->SkipSpace();
            if (!s->ReadCharIf(u")")) {
                for (;;) {
                    ZvmObject* argument = nullptr;
                    if (AxoError e =
                            EvaluateConstantExpression(&argument, s, 0, u",)", valueMode)) {
                        return e;
                    }
                    if (!arguments.Append(argument)) {
                        delete argument;
                        return kAxoErrorGeneral;
                    }
                    WChar sep = s->ReadCharIf(u",)");
                    if (sep == u')') break;
                    if (sep != u',') {
                        return AXO_ERROR_TEXT(u8"メンバ関数の引数が ')' で閉じられていません。");
                    }
                }
            }
            // The target is looked up only after the arguments have been evaluated; left is still
            // alive as the first element of the array.
            ZvmObject* self = ZvmObject::Dereference(left);
            if (!self) return AXO_ERROR_TEXT(u8"メンバ関数の引数が指定されていません。");
            int32_t index = -1;
            if (AxoError e = self->GetMemberFunctionIndex(&m_context, &index, member.GetText())) {
                return e;
            }
            if (AxoError e = self->CallMemberFunction(&m_context, index, &arguments.GetElements())) {
                // Whatever the handler pushed before failing is dropped.
                while (ZvmObject* o = m_context.PopObject()) delete o;
                return e;
            }
            ZvmObject* out = m_context.PopObject();
            if (!out) return AXO_ERROR_TEXT(u8"メンバ関数が値を返しませんでした。");
            *value = out;
        } else if (info.kind == ZvmOperatorInfo::kIndex) {
            ZvmObject* key = nullptr;
            if (AxoError e = EvaluateConstantExpression(&key, s, 0, u"]", 1)) return e;
            if (!s->ReadCharIf(u"]")) {
                delete key;
                return AXO_ERROR_TEXT(u8"'[' に対応する ']' が見つかりません。");
            }
            ZvmObject* container = ZvmObject::Dereference(left);
            int32_t index = -1;
            AxoError e = container ? container->GetElementIndex(&index, key)
                                   : AXO_ERROR_TEXT(u8"配列の指標が範囲を超えています。");
            delete key;
            if (e != kAxoSuccess) return e;
            ZvmObject* element = container->GetElementAt(index);
            if (!element) return AXO_ERROR_TEXT(u8"配列の指標が範囲を超えています。");
            // An element of a symbol is passed on as a Reference, so that in mode 0 an assignment
            // to it changes the symbol's own array. An element of a temporary array is duplicated,
            // because the array is deleted just below.
            ZvmObject* next = left->IsReference() ? new ZvmReference(element) : element->Duplicate();
            if (!next) return kAxoErrorGeneral;
            delete left;
            *value = next;
        } else {
            // Assignments in any mode but 0 end up here, so one inside an array literal, an index
            // or the text given to "@" is refused.
            return AXO_ERROR_TEXT(u8"不正な演算子です。");
        }
    }
}
