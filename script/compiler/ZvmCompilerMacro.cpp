// Text macros, literals, statement macros and macro functions.
#include <memory>
#include <string>
#include <vector>

#include "base/text/EFormatElement.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReference.h"

// The pattern sequence exists from the start, so its child count can be asked for on any macro;
// macro functions leave it without children.
ZvmMacro::ZvmMacro() : pattern(new EFormatElement(EFormatElement::kSequence)) {}

// The macro owns its pattern, lines and parameter names. The last two are taken over from the
// directive block in DirectiveEndMacro.
ZvmMacro::~ZvmMacro() {
    delete pattern;
    recordedLines.DeleteAll();
    parameterNames.DeleteAll();
}

namespace {

// The text of a String result, or false for another type or none.
bool StringValue(ZvmObject* value, EWideString* text) {
    ZvmObject* v = ZvmObject::Dereference(value);
    if (!v || v->GetTypeCode() != kZvmTypeString) return false;
    *text = static_cast<ZvmString*>(v)->GetText();
    return true;
}

// The index from FindIndex is not proof of a hit: the entry there counts only if its own name
// compares equal. Otherwise the answer is null.
AxoObject* LookUp(ENamedEntryArray& table, const WChar* name) {
    const int32_t at = table.FindIndex(name);
    ENamedEntry* entry = table.GetAt(static_cast<uint32_t>(at));
    return entry && entry->Compare(name) == 0 ? entry->GetObject() : nullptr;
}

ZvmObject* LookUpSymbol(ENamedEntryArray& table, const WChar* name) {
    return static_cast<ZvmObject*>(LookUp(table, name));
}

}  // namespace

// Accepts a word token that is not empty and does not begin with a digit.
bool ZvmCompiler::IsMacroWord(const EWideString& word, int kind) {
    if (kind != EStreamWideString::kTokenWord || word.IsEmpty()) return false;
    return word.GetAt(0) < u'0' || word.GetAt(0) > u'9';
}

// Copies the statement into a new string, replacing "@<expression>" and literal names by their
// string values. Inserted text is not scanned again, because reading goes on in the original
// statement. On failure the text stays as it was and the read index returns to where it began.
AxoError ZvmCompiler::ExpandTextMacro(ZvmSourceStream* statement) {
    EWideString rewritten;
    // The start of the source text not yet copied. Each replacement copies from here up to itself
    // and then moves this past itself. For a @<"b"> c, "a " is copied, b is added, the mark moves
    // to 8 and the tail " c" follows, giving a b c.
    uint32_t mark = statement->GetReadIndex();
    const uint32_t original = mark;
    auto fail = [&](AxoError e) {
        statement->SetReadIndex(original);
        return e;
    };
    for (;;) {
        if (statement->SkipSpace()) break;
        const uint32_t p = statement->GetReadIndex();
        const WChar c = statement->GetAt(p);
        if (c == u'@' && p + 1 < statement->GetLength() && statement->GetAt(p + 1) == u'<') {
            rewritten.Append(statement->GetText() + mark, static_cast<int32_t>(p - mark));
            statement->SetReadIndex(p + 2);
            ZvmObject* value = nullptr;
            if (AxoError e = EvaluateConstantExpression(&value, statement, 0, u">", 1)) {
                return fail(e);
            }
            std::unique_ptr<ZvmObject> owned(value);
            if (!statement->ReadCharIf(u">")) {
                return fail(
                    AXO_ERROR_TEXT(u8"テキストマクロ演算子が '>' 括弧で閉じられていません。"));
            }
            EWideString text;
            if (!StringValue(value, &text)) {
                return fail(
                    AXO_ERROR_TEXT(u8"テキストマクロ演算子のパラメータが文字列型でありません。"));
            }
            rewritten += text;
            mark = statement->GetReadIndex();
            continue;
        }
        // Quoted text is stepped over whole, so literal names and "@<" inside it stay as written.
        // Nothing is copied here; the mark stays behind and the next copy takes the quotes along.
        if (c == u'"' || c == u'\'') {
            statement->SetReadIndex(p + 1);
            statement->SkipToChar(c, 0);
            statement->SetReadIndex(statement->GetReadIndex() + 1);
            continue;
        }
        int kind = 0;
        EWideString word = statement->GetToken(&kind);
        if (kind != EStreamWideString::kTokenWord) continue;
        auto* literal = static_cast<ZvmSourceStream*>(LookUp(m_literals, word.GetText()));
        if (!literal) continue;
        // Saved before the literal is evaluated, so copying resumes right behind the word.
        const uint32_t after = statement->GetReadIndex();
        rewritten.Append(statement->GetText() + mark, static_cast<int32_t>(p - mark));
        // The stored stream is shared by all uses of the literal, and an earlier evaluation may
        // have left its read index elsewhere.
        literal->SetReadIndex(0);
        ZvmObject* value = nullptr;
        if (AxoError e = EvaluateConstantExpression(&value, literal, 0, nullptr, 1)) {
            return fail(e);
        }
        std::unique_ptr<ZvmObject> owned(value);
        EWideString text;
        if (!StringValue(value, &text)) {
            return fail(AXO_ERROR_TEXT(u8"リテラルの評価値が文字列型でありません。"));
        }
        rewritten += text;
        mark = after;
    }
    const uint32_t length = statement->GetLength();
    if (mark < length)
        rewritten.Append(statement->GetText() + mark, static_cast<int32_t>(length - mark));
    *statement = rewritten;
    // The old index belongs to the old text; compilation has to start at the beginning of the
    // rewritten one.
    statement->SetReadIndex(0);
    return kAxoSuccess;
}

AxoError ZvmCompiler::DirectiveLiteral(ZvmSourceStream* s) {
    if (!s->ReadCharIf(u"\"")) {
        return AXO_ERROR_TEXT(u8"リテラル定数名が \" 記号で囲まれていません。");
    }
    int kind = 0;
    EWideString name = s->GetToken(&kind);
    if (kind != EStreamWideString::kTokenWord)
        return AXO_ERROR_TEXT(u8"リテラル定数名が不正です。");
    if (!s->ReadCharIf(u"\"")) {
        return AXO_ERROR_TEXT(u8"リテラル定数名が \" 記号で閉じられていません。");
    }
    if (!s->CompareNextToken(u":=")) {
        return AXO_ERROR_TEXT(u8"文字列式が := 演算子で結び付けられていません。");
    }
    s->SkipSpace();
    const uint32_t p = s->GetReadIndex();
    // The rest of the line is kept as source, not as a value. ExpandTextMacro evaluates it at each
    // use, so the result follows the symbols in force there, and a wrong expression is reported
    // only on use.
    auto* text = new ZvmSourceStream(EWideString(s->GetText() + p).GetText());
    s->SetReadIndex(s->GetLength());
    m_literals.SetAt(name.GetText(), text);
    return kAxoSuccess;
}

// Opens a block that gathers the macro until DirectiveEndMacro turns it into a ZvmMacro. What
// follows the name picks the form: a colon takes the rest of the line as pattern, quotes enclose a
// pattern, and a parenthesis starts the parameter list of a macro function. With nothing after the
// name, it is a statement macro with no pattern text of its own.
AxoError ZvmCompiler::DirectiveMacro(ZvmSourceStream* s) {
    int kind = 0;
    EWideString name = s->GetToken(&kind);
    if (!IsMacroWord(name, kind)) return AXO_ERROR_TEXT(u8"マクロ名が不正です。");
    if (LookUp(m_macros, name.GetText())) {
        return ComposeError(PLAT_SJIS(u8"マクロ '"), name,
                            PLAT_SJIS(u8"' はすでに定義されています。"));
    }
    auto block = std::make_unique<ZvmDirectiveBlock>(ZvmDirectiveBlock::kMacro);
    block->macroName = name;
    s->SkipSpace();
    const uint32_t p = s->GetReadIndex();
    const WChar c = p < s->GetLength() ? s->GetAt(p) : WChar(0);
    if (c == u':') {
        block->patternText = EWideString(s->GetText() + p + 1);
        s->SetReadIndex(s->GetLength());
    } else if (c == u'"' || c == u'\'') {
        s->SetReadIndex(p + 1);
        block->patternText = s->ReadUntil(c, 0);
    } else if (c == u'(') {
        block->macroFunctionFrame = 1;
        s->SetReadIndex(p + 1);
        if (!s->ReadCharIf(u")")) {
            for (;;) {
                EWideString parameter = s->GetToken(&kind);
                if (!IsMacroWord(parameter, kind)) {
                    // The name strings are held by pointer, so they are deleted before the
                    // half-built block is dropped.
                    block->parameterNames.DeleteAll();
                    return AXO_ERROR_TEXT(u8"マクロ関数の引数名が不正です。");
                }
                block->parameterNames.SetAt(block->parameterNames.GetLength(),
                                            new EWideString(parameter));
                const WChar sep = s->ReadCharIf(u",)");
                if (sep == u')') break;
                if (sep != u',') {
                    block->parameterNames.DeleteAll();
                    return AXO_ERROR_TEXT(u8"マクロ関数の引数が丸括弧で閉じられていません。");
                }
            }
        }
    } else if (c != 0) {
        return AXO_ERROR_TEXT(u8"@Macro 文の書式が不正です。");
    }
    if (!block->macroFunctionFrame) {
        const uint32_t n = block->patternText.GetLength();
        // A pattern is made to end in exactly one added backslash if it has none at its end: "foo"
        // becomes "foo\" and an empty pattern becomes "\". Testing for length 0 first keeps n - 1
        // from wrapping.
        if (n == 0 || block->patternText.GetAt(n - 1) != u'\\') block->patternText += u"\\";
    }
    PushDirectiveBlock(block.release());
    return kAxoSuccess;
}

AxoError ZvmCompiler::DirectiveEndMacro(ZvmSourceStream*) {
    const uint32_t n = m_directiveBlocks.GetLength();
    // Only the innermost block may be closed, so any other block opened inside the macro must have
    // ended first.
    ZvmDirectiveBlock* block = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    if (!block || block->kind != ZvmDirectiveBlock::kMacro) {
        return AXO_ERROR_TEXT(u8"@EndMacro に対応する @Macro 文がありません。");
    }
    auto* macro = new ZvmMacro();
    macro->name = block->macroName;
    macro->macroFunction = block->macroFunctionFrame;
    AxoError result = kAxoSuccess;
    if (!macro->macroFunction) {
        EStreamWideString pattern(block->patternText);
        m_errorText = "";
        if (pattern.CompileElements(macro->pattern, &pattern, &m_errorText) != kAxoSuccess) {
            // The macro is still registered after a bad pattern, but with no children, and
            // TryStatementMacros passes over such macros.
            macro->pattern->DeleteAll();
            result = AXO_ERROR_TEXT(u8"マクロの書式構文が不正です。");
        }
        AxoObject* existing = LookUp(m_symbols, macro->name.GetText());
        // A symbol of the macro's own name is its switch: TryStatementMacros skips the macro while
        // it holds integer 0. A symbol that already exists keeps its value, so a macro can be
        // switched off before it is defined.
        if (!existing) m_symbols.SetAt(macro->name.GetText(), new ZvmInteger(-1));
    } else {
        for (uint32_t i = 0; i < block->parameterNames.GetLength(); i++) {
            macro->parameterNames.SetAt(i, block->parameterNames.GetAt(i));
        }
        // Clears the pointers without deleting the strings, which now belong to the macro; the
        // recorded lines below are handed over the same way.
        block->parameterNames.RemoveAll();
    }
    for (uint32_t i = 0; i < block->recordedLines.GetLength(); i++) {
        macro->recordedLines.SetAt(i, block->recordedLines.GetAt(i));
    }
    block->recordedLines.RemoveAll();
    m_macros.SetAt(macro->name.GetText(), macro);
    PopDirectiveBlock();
    return result;
}

AxoError ZvmCompiler::DirectiveUndefMacro(ZvmSourceStream* s) {
    int kind = 0;
    EWideString name = s->GetToken(&kind);
    const int32_t at = m_macros.FindIndex(name.GetText());
    ENamedEntry* entry = m_macros.GetAt(static_cast<uint32_t>(at));
    // An unknown name is no error. The switch symbol in m_symbols is left in place, so a later
    // macro of the same name finds it.
    if (entry && entry->Compare(name.GetText()) == 0) {
        m_macros.RemoveAt(static_cast<uint32_t>(at));
        delete entry;
    }
    return kAxoSuccess;
}

AxoError ZvmCompiler::DirectiveExitMacro(ZvmSourceStream* s) {
    ZvmObject* value = nullptr;
    if (!s->SkipSpace()) {
        // Evaluated before any block is popped, while the symbols of the macro's scope can still
        // be reached.
        if (AxoError e = EvaluateConstantExpression(&value, s, 0, nullptr, 1)) return e;
    }
    std::unique_ptr<ZvmObject> owned(value);
    uint32_t n = m_directiveBlocks.GetLength();
    uint32_t at = n;
    while (at > 0 && m_directiveBlocks.GetAt(at - 1)->kind != ZvmDirectiveBlock::kScope) at--;
    // Here at is one more than the index of the innermost scope, so the loop below removes that
    // scope and all blocks above it. With frame, scope and one inner block, at is 2 and only the
    // frame is left.
    if (at == 0) return AXO_ERROR_TEXT(u8"@ExitMacro 文に対応するマクロブロックがありません。");
    while (m_directiveBlocks.GetLength() >= at) PopDirectiveBlock();
    n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* top = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    // The value outlives the scope by going into the frame beneath, where ExpandMacro reads it. If
    // the block on top is no macro frame, the value is discarded.
    if (top && (top->macroFunctionFrame || top->statementMacroFrame)) {
        if (owned) {
            top->scopeSymbols.SetAt(u"@return", owned.release());
        } else {
            // Leaving without a value also removes a result set earlier, so ExpandMacro reports
            // none.
            const int32_t i = top->scopeSymbols.FindIndex(u"@return");
            ENamedEntry* entry = top->scopeSymbols.GetAt(static_cast<uint32_t>(i));
            if (entry && entry->Compare(u"@return") == 0) {
                top->scopeSymbols.RemoveAt(static_cast<uint32_t>(i));
                delete entry;
            }
        }
    }
    return kAxoSuccess;
}

// Runs the macro body on two pushed blocks: a frame that receives the result and, above it, a
// scope for arguments and local symbols. Statement macros get their captures as unevaluated
// strings in "@arg"; macro functions get each argument evaluated under its parameter name.
AxoError ZvmCompiler::ExpandMacro(ZvmMacro* macro, EObjArray<EWideString>* arguments,
                                  ZvmObject** result) {
    // A body line compiles a statement and an expression inside it: an
    // expansion without room for both is nested too deep as well.
    if (m_directiveBlocks.GetLength() >= static_cast<uint32_t>(kMaxNestingDepth) ||
        m_depth + 2 > kMaxNestingDepth) {
        return AXO_ERROR_TEXT(u8"マクロ展開の入れ子が深すぎます。");
    }
    // The count is not lowered when an expansion ends, so it bounds the total work, including
    // repeated expansions that never nest deeply.
    if (++m_expansions > m_expansionLimit) return AXO_ERROR_TEXT(u8"マクロ展開の回数が上限を超えました。");
    auto* frame = new ZvmDirectiveBlock(ZvmDirectiveBlock::kScope);
    frame->macroFunctionFrame = macro->macroFunction;
    frame->statementMacroFrame = macro->macroFunction ? 0 : 1;
    PushDirectiveBlock(frame);
    // Measured with the frame on the stack but not the scope. The body runs while the stack is
    // higher than this; DirectiveExitMacro removes the scope and so ends the loop. From an empty
    // stack, depth is 1 and the body runs at 2 or more.
    const uint32_t depth = m_directiveBlocks.GetLength();
    auto* scope = new ZvmDirectiveBlock(ZvmDirectiveBlock::kScope);
    PushDirectiveBlock(scope);
    // The name is kept: the body may undefine or redefine its own macro.
    const EWideString name(macro->name);
    EObjArray<ZvmSourceStream> lines;
    // The body runs on copies with read indices of their own, so a macro can expand itself. Names
    // and the function flag are copied too, and nothing below reads the macro object, which its
    // own body may remove.
    for (uint32_t i = 0; i < macro->recordedLines.GetLength(); i++) {
        lines.SetAt(i, macro->recordedLines.GetAt(i)->Duplicate());
    }
    std::vector<EWideString> parameters;
    for (uint32_t i = 0; i < macro->parameterNames.GetLength(); i++) {
        parameters.push_back(*macro->parameterNames.GetAt(i));
    }
    const bool function = macro->macroFunction != 0;
    AxoError failure = kAxoSuccess;
    const uint32_t count = arguments ? arguments->GetLength() : 0;
    if (!function) {
        auto* array = new ZvmArray();
        for (uint32_t i = 0; i < count; i++) {
            EWideString* text = arguments->GetAt(i);
            array->Append(new ZvmString(text ? text->GetText() : u""));
        }
        scope->scopeSymbols.SetAt(u"@arg", array);
    } else {
        for (uint32_t i = 0; i < count && !failure; i++) {
            // Too many arguments fail, but too few do not: the remaining parameters simply get no
            // symbol in this scope.
            if (i >= parameters.size()) {
                failure = AXO_ERROR_TEXT(u8"マクロ関数の引数の数が多すぎます。");
                break;
            }
            EWideString* text = arguments->GetAt(i);
            ZvmSourceStream stream(text ? text->GetText() : u"");
            ZvmObject* value = nullptr;
            failure = EvaluateConstantExpression(&value, &stream, 0, nullptr, 1);
            if (!failure && value) scope->scopeSymbols.SetAt(parameters[i].GetText(), value);
        }
    }
    for (uint32_t i = 0; !failure && i < lines.GetLength() && m_directiveBlocks.GetLength() > depth;
         i++) {
        ZvmSourceStream* line = lines.GetAt(i);
        line->SetReadIndex(0);
        if (AxoError e = CompileStatement(line, m_lineNumber, nullptr, false)) {
            // The failure's text may live in the error text itself.
            const EString inner(AxoErrorText(e));
            // Prefixes the macro name and the line within its body, counted from 1, as in
            // "name(2): ". Nested expansions each add their own prefix, the outermost first.
            m_errorText = EString(name.GetText());
            m_errorText += "(";
            m_errorText += EString(std::to_string(i + 1).c_str());
            m_errorText += "): ";
            m_errorText += inner;
            failure = AxoErrorFromText(m_errorText.GetText());
        }
    }
    lines.DeleteAll();
    while (m_directiveBlocks.GetLength() > depth) PopDirectiveBlock();
    if (!failure && result) {
        ZvmObject* returned = LookUpSymbol(frame->scopeSymbols, u"@return");
        *result = returned ? returned->Duplicate() : nullptr;
    }
    PopDirectiveBlock();
    return failure;
}

// Splits a parenthesised list into source texts without evaluating them. On failure, the texts
// read so far stay in the array for the caller to delete.
AxoError ZvmCompiler::ParseMacroArguments(EObjArray<EWideString>* arguments, ZvmSourceStream* s) {
    if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"マクロ引数が指定されていません。");
    if (s->ReadCharIf(u")")) return kAxoSuccess;
    for (;;) {
        if (s->SkipSpace()) return AXO_ERROR_TEXT(u8"マクロ引数が丸括弧で閉じられていません。");
        const uint32_t start = s->GetReadIndex();
        uint32_t end = start;
        WChar separator = 0;
        for (;;) {
            if (s->SkipSpace()) break;
            separator = s->ReadCharIf(u",)");
            if (separator) break;
            s->SkipElement();
            // Moved only after an element, so spaces before a separator are left out: "( a b , c)"
            // starts at 2, ends at 5 and gives "a b". With no element, end equals start and the
            // argument is empty, so "(a,)" yields two arguments.
            end = s->GetReadIndex();
        }
        arguments->SetAt(
            arguments->GetLength(),
            new EWideString(
                EWideString(s->GetText() + start).Left(static_cast<int32_t>(end - start))));
        if (separator == u')') return kAxoSuccess;
        if (!separator) return AXO_ERROR_TEXT(u8"マクロ引数が丸括弧で閉じられていません。");
    }
}

// Answers null for a statement macro too, since those are matched by pattern and not called by
// name.
ZvmMacro* ZvmCompiler::FindMacroFunction(const WChar* name) {
    auto* macro = static_cast<ZvmMacro*>(LookUp(m_macros, name));
    return macro && macro->macroFunction ? macro : nullptr;
}

AxoError ZvmCompiler::CallMacroFunction(ZvmMacro* macro, ZvmSourceStream* s, ZvmObject** result) {
    EObjArray<EWideString> arguments;
    AxoError e = ParseMacroArguments(&arguments, s);
    ZvmObject* value = nullptr;
    if (!e) e = ExpandMacro(macro, &arguments, &value);
    arguments.DeleteAll();
    if (e) {
        delete value;
        return e;
    }
    // A macro function stands for a value in an expression, so a body that ends without "@return"
    // is an error. On success the caller owns the result.
    if (!value) return AXO_ERROR_TEXT(u8"マクロ関数に返り値がありません。");
    *result = value;
    return kAxoSuccess;
}

// Tries the statement macros in table order until one handles the statement. Macros defined by an
// expansion are not tried in this pass, and ones removed meanwhile fail the lookup and are
// skipped.
AxoError ZvmCompiler::TryStatementMacros(ZvmSourceStream* statement, uint32_t start, bool* done) {
    *done = false;
    // Expansion may change the table, so the macros are visited by name.
    std::vector<EWideString> names;
    for (uint32_t i = 0; i < m_macros.GetLength(); i++) names.push_back(*m_macros.GetAt(i));
    for (const EWideString& name : names) {
        auto* macro = static_cast<ZvmMacro*>(LookUp(m_macros, name.GetText()));
        if (!macro || macro->macroFunction || macro->pattern->GetChildCount() == 0) continue;
        // This name, in any letter case, is never matched against statements here.
        if (EqualsNoCase(name.GetText(), u"@epilogue")) continue;
        ZvmObject* sw = ZvmObject::Dereference(LookUpSymbol(m_symbols, name.GetText()));
        if (sw && sw->GetTypeCode() == kZvmTypeInteger &&
            static_cast<ZvmInteger*>(sw)->GetValue() == 0) {
            continue;
        }
        // Each macro matches from the same place, whatever an earlier match or expansion has read.
        statement->SetReadIndex(start);
        EFormatCaptures captures;
        m_errorText = "";
        const AxoError m = statement->MatchSequence(macro->pattern, 0, &m_errorText, &captures);
        if (m != kAxoSuccess) {
            captures.DeleteAll();
            continue;
        }
        ZvmObject* value = nullptr;
        AxoError e = ExpandMacro(macro, &captures, &value);
        captures.DeleteAll();
        std::unique_ptr<ZvmObject> owned(value);
        if (e) return e;
        ZvmObject* v = ZvmObject::Dereference(value);
        // A non-zero integer result declines the statement: the next macro is tried, though the
        // effects of this expansion remain. No result, 0 or a value of another type counts as
        // handled.
        if (v && v->GetTypeCode() == kZvmTypeInteger &&
            static_cast<ZvmInteger*>(v)->GetValue() != 0) {
            continue;
        }
        *done = true;
        return kAxoSuccess;
    }
    // Nothing took the statement, so the caller finds it at its starting index with done still
    // false.
    statement->SetReadIndex(start);
    return kAxoSuccess;
}
