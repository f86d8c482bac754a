// Directives acting at compile time: messages, computed statements,
// conditional regions, compile-time variables and loops.
#include <memory>
#include <string>

#include "script/compiler/ZvmCompiler.h"

namespace {

// DirectiveIf reads the captures by number: 0 is the condition, 1 the word then, 2 its text, 3 the
// word else, 4 its text. A change to the brackets has to be matched by the indexes there.
const WChar kIfPattern[] = u" (%x) [(&!then&) (%x)] [(&!else&) (%x)]\\";
// DirectiveFor reads eight captures from this pattern: 0 element variable, 1 array expression, 2
// counter, 3 initial value, 4 the "to" limit, 5 the "while" condition, 6 the "step" amount and 7
// the "by" statement.
const WChar kForPattern[] =
    u" [(%t) | (%x)] [&!as& (%t) [:= (%x)]] [{&!to& (%x)|&!while& (%x)}] "
    u"[{&!step& (%x)|&!by& (%x)}]\\";

// Returns a copy, so the text outlives captures.DeleteAll(). A capture with no string reads as
// empty, which is how the callers tell that an optional clause was left out.
EWideString Capture(EFormatCaptures& captures, uint32_t i) {
    EWideString* c = captures.GetAt(i);
    return c ? *c : EWideString();
}

// The text of a String value, or false for another type.
bool StringOf(ZvmObject* value, EWideString* text) {
    // The type is tested on the object behind the reference. Nothing is converted: an Integer
    // value gives false and leaves *text as it was.
    ZvmObject* v = ZvmObject::Dereference(value);
    if (!v || v->GetTypeCode() != kZvmTypeString) return false;
    *text = static_cast<ZvmString*>(v)->GetText();
    return true;
}

}  // namespace

// The numbers 0 to 15 are a contract with whoever produces the directive number. Each handler gets
// the stream with the rest of the line, and its result is passed back unchanged; an unknown number
// leaves the stream untouched.
AxoError ZvmCompiler::CompileDirective(int32_t directive, ZvmSourceStream* s) {
    switch (directive) {
        case 0:
            return DirectiveError(s);
        case 1:
            return DirectiveWarning(s);
        case 2:
            return DirectiveCompile(s);
        case 3:
            return DirectiveIf(s);
        case 4:
            return DirectiveElseIf(s);
        case 5:
            return DirectiveElse(s);
        case 6:
            return DirectiveEndIf(s);
        case 7:
            return DirectiveLet(s);
        case 8:
            return DirectiveLocal(s);
        case 9:
            return DirectiveFor(s);
        case 10:
            return DirectiveNext(s);
        case 11:
            return DirectiveLiteral(s);
        case 12:
            return DirectiveMacro(s);
        case 13:
            return DirectiveEndMacro(s);
        case 14:
            return DirectiveExitMacro(s);
        case 15:
            return DirectiveUndefMacro(s);
        default:
            return kAxoErrorInvalidParam;
    }
}

namespace {

// @Error and @Warning: the String value of the rest of the line goes to
// OnError or OnWarning, whose result is the directive's.
AxoError ReportMessage(ZvmCompiler* compiler, ZvmSourceStream* s, bool warning) {
    ZvmObject* value = nullptr;
    if (AxoError e = compiler->EvaluateConstantExpression(&value, s, 0, nullptr, 1)) return e;
    // Takes ownership at once, so the early returns below free the value as well.
    std::unique_ptr<ZvmObject> owned(value);
    if (!value) {
        return warning ? AXO_ERROR_TEXT(u8"警告メッセージが指定されていません。")
                       : AXO_ERROR_TEXT(u8"エラーメッセージが指定されていません。");
    }
    EWideString text;
    if (!StringOf(value, &text)) {
        return warning ? AXO_ERROR_TEXT(u8"警告メッセージに文字列が指定されていません。")
                       : AXO_ERROR_TEXT(u8"エラーメッセージに文字列が指定されていません。");
    }
    const EString message(text.GetText());
    // The report carries the compiler's current file name and line, so a message raised from a
    // recorded @For line bears the line number current when @Next runs the loop.
    const char* file = compiler->GetFileName().GetText();
    return warning ? compiler->OnWarning(message.GetText(), file, compiler->GetLineNumber())
                   : compiler->OnError(message.GetText(), file, compiler->GetLineNumber());
}

}  // namespace

AxoError ZvmCompiler::DirectiveError(ZvmSourceStream* s) {
    return ReportMessage(this, s, false);
}

AxoError ZvmCompiler::DirectiveWarning(ZvmSourceStream* s) {
    return ReportMessage(this, s, true);
}

// Runs in two stages: the rest of the line is evaluated now to a String, and that text is then
// compiled as a statement of its own under the current line number. An expression without a value
// compiles nothing and succeeds.
AxoError ZvmCompiler::DirectiveCompile(ZvmSourceStream* s) {
    ZvmObject* value = nullptr;
    if (AxoError e = EvaluateConstantExpression(&value, s, 0, nullptr, 1)) return e;
    std::unique_ptr<ZvmObject> owned(value);
    if (!value) return kAxoSuccess;
    EWideString text;
    if (!StringOf(value, &text))
        return AXO_ERROR_TEXT(u8"@Compile 文に文字列が指定されていません。");
    ZvmSourceStream statement(text.GetText());
    return CompileStatement(&statement, m_lineNumber, nullptr, false);
}

namespace {

// Truth of an evaluated condition: 1 true, 0 false, -1 not testable.
int Truth(ZvmObject* value) {
    switch (zvmTestCondition(ZvmObject::Dereference(value))) {
        case 0:
            return 1;
        case 6:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

// Handles two forms. Without then and else it opens a block that lasts until @EndIf; with either
// word it is complete in one line, evaluates the chosen text and pushes nothing.
AxoError ZvmCompiler::DirectiveIf(ZvmSourceStream* s) {
    EStreamWideString pattern(kIfPattern);
    EFormatCaptures captures;
    EString diagnostics;
    if (s->ParseFormatted(&pattern, &diagnostics, &captures) != kAxoSuccess) {
        captures.DeleteAll();
        return AXO_ERROR_TEXT(u8"@If 文の書式が不正です。");
    }
    // The whole line counts as consumed, whatever part of it is evaluated later from the captured
    // copies.
    s->SetReadIndex(s->GetLength());
    const EWideString condition = Capture(captures, 0);
    const bool hasThen = !Capture(captures, 1).IsEmpty();
    const EWideString thenText = Capture(captures, 2);
    const bool hasElse = !Capture(captures, 3).IsEmpty();
    const EWideString elseText = Capture(captures, 4);
    captures.DeleteAll();
    const uint32_t n = m_directiveBlocks.GetLength();
    // Only the top block needs testing, because a block opened inside a skipped region is itself
    // given a non-zero skipState.
    const bool skipping = n && m_directiveBlocks.GetAt(n - 1)->skipState != 0;
    int truth = 0;
    // In a skipped region the condition is not evaluated, so it may use names that are undefined
    // there and has no side effects.
    if (!skipping) {
        ZvmSourceStream text(condition.GetText());
        ZvmObject* value = nullptr;
        if (AxoError e = EvaluateConstantExpression(&value, &text, 0, nullptr, 1)) return e;
        truth = Truth(value);
        delete value;
        if (truth < 0) return AXO_ERROR_TEXT(u8"条件式の型が不正です。");
    }
    if (!hasThen && !hasElse) {
        auto* block = new ZvmDirectiveBlock(ZvmDirectiveBlock::kIf);
        // skipState 0 compiles the region, 1 skips it but lets a later branch be taken, and 2
        // skips everything up to @EndIf. An @If nested in a skipped region gets 2, so its own
        // @Else cannot switch compilation back on.
        block->skipState = skipping ? 2 : (truth ? 0 : 1);
        // The block is pushed even while skipping; otherwise the inner @EndIf would close the
        // outer @If.
        PushDirectiveBlock(block);
        return kAxoSuccess;
    }
    if (skipping) return kAxoSuccess;
    const EWideString* chosen = nullptr;
    if (truth && hasThen) chosen = &thenText;
    if (!truth && hasElse) chosen = &elseText;
    if (!chosen) return kAxoSuccess;
    ZvmSourceStream text(chosen->GetText());
    ZvmObject* value = nullptr;
    // Value mode 0 is the one @Let uses: the chosen text is run for its effect and its value is
    // thrown away.
    AxoError e = EvaluateConstantExpression(&value, &text, 0, nullptr, 0);
    delete value;
    return e;
}

// Moves the block on top to its next branch. With a false @If the state goes from 1 to 0 at the
// first true @ElseIf, and to 2 at the next one, so at most one branch is compiled.
AxoError ZvmCompiler::DirectiveElseIf(ZvmSourceStream* s) {
    const uint32_t n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* block = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    if (!block || (block->kind != 3 && block->kind != 4)) {
        return AXO_ERROR_TEXT(u8"@ElseIf に対応する @If がありません。");
    }
    // State 1 means that no branch has been taken yet. In the other states the condition is not
    // evaluated, so an error in it goes unnoticed.
    if (block->skipState == 1) {
        ZvmObject* value = nullptr;
        if (AxoError e = EvaluateConstantExpression(&value, s, 0, nullptr, 1)) return e;
        const int truth = Truth(value);
        delete value;
        if (truth < 0) return AXO_ERROR_TEXT(u8"条件式の型が不正です。");
        if (truth) block->skipState = 0;
    } else if (block->skipState == 0) {
        block->skipState = 2;
    }
    // Drops the condition text that was not read when the state was 0 or 2.
    s->SetReadIndex(s->GetLength());
    return kAxoSuccess;
}

AxoError ZvmCompiler::DirectiveElse(ZvmSourceStream*) {
    const uint32_t n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* block = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    if (!block || (block->kind != 3 && block->kind != 4)) {
        return AXO_ERROR_TEXT(u8"@Else に対応する @If がありません。");
    }
    // Kind 5 marks that @Else has been seen. A second @Else or a later @ElseIf accepts only kinds
    // 3 and 4 and is refused.
    block->kind = 5;
    if (block->skipState == 1) {
        block->skipState = 0;
    } else if (block->skipState == 0) {
        block->skipState = 2;
    }
    return kAxoSuccess;
}

// Only the top block is considered, so a block of another kind left open inside the @If makes this
// fail instead of being closed silently.
AxoError ZvmCompiler::DirectiveEndIf(ZvmSourceStream*) {
    const uint32_t n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* block = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    if (!block || block->kind < 3 || block->kind > 5) {
        return AXO_ERROR_TEXT(u8"@EndIf に対応する @If がありません。");
    }
    PopDirectiveBlock();
    return kAxoSuccess;
}

// The work lies in the side effects of the expression, such as an assignment to a macro variable;
// the resulting value is not used.
AxoError ZvmCompiler::DirectiveLet(ZvmSourceStream* s) {
    ZvmObject* value = nullptr;
    AxoError e = EvaluateConstantExpression(&value, s, 0, nullptr, 0);
    delete value;
    return e;
}

// Defines variables in the block on top of the stack, whatever its kind. With two macro words X
// and Y, "X := 1, Y" stores 1 and 0. Names handled before a failing one stay defined.
AxoError ZvmCompiler::DirectiveLocal(ZvmSourceStream* s) {
    const uint32_t n = m_directiveBlocks.GetLength();
    if (n == 0) return AXO_ERROR_TEXT(u8"@Local 文はマクロブロック内で有効です");
    ENamedEntryArray& scope = m_directiveBlocks.GetAt(n - 1)->scopeSymbols;
    while (!s->SkipSpace()) {
        int kind = 0;
        EWideString name = s->GetToken(&kind);
        if (!IsMacroWord(name, kind)) return AXO_ERROR_TEXT(u8"マクロ変数名が不正です。");
        const int32_t at = scope.FindIndex(name.GetText());
        ENamedEntry* entry = scope.GetAt(static_cast<uint32_t>(at));
        // The index alone does not prove a match, so the entry must exist, bear this very name and
        // hold an object. Only this block is searched, so the same name in an outer block is no
        // obstacle.
        if (entry && entry->Compare(name.GetText()) == 0 && entry->GetObject()) {
            return ComposeError(PLAT_SJIS(u8"マクロ変数 '"), name,
                                PLAT_SJIS(u8"' はすでに定義されています。"));
        }
        ZvmObject* value = nullptr;
        if (s->CompareNextToken(u":=")) {
            if (AxoError e = EvaluateConstantExpression(&value, s, 0, u",", 1)) return e;
        }
        // Covers both a missing := and an initial expression without a value. From SetAt on the
        // scope holds the object, so it is not deleted here.
        if (!value) value = new ZvmInteger(0);
        scope.SetAt(name.GetText(), value);
        if (!s->ReadCharIf(u",")) break;
    }
    return kAxoSuccess;
}

// Turns the header into texts on the block and evaluates none of them; DirectiveNext does that,
// again on each pass. The defaults are filled in here, so DirectiveNext only has to test whether a
// text is empty.
AxoError ZvmCompiler::DirectiveFor(ZvmSourceStream* s) {
    auto block = std::make_unique<ZvmDirectiveBlock>(ZvmDirectiveBlock::kFor);
    EStreamWideString pattern(kForPattern);
    EFormatCaptures captures;
    EString diagnostics;
    if (s->ParseFormatted(&pattern, &diagnostics, &captures) != kAxoSuccess) {
        captures.DeleteAll();
        return AXO_ERROR_TEXT(u8"@For 構文が不正です。");
    }
    s->SetReadIndex(s->GetLength());
    EWideString c[8];
    // Stays false only for a bare @For. That loop gets no counter, step, limit or condition, and
    // ends by an exit from its body, a failure or the pass limit.
    bool any = false;
    for (uint32_t i = 0; i < 8; i++) {
        c[i] = Capture(captures, i);
        any = any || !c[i].IsEmpty();
    }
    captures.DeleteAll();
    if (c[0].IsEmpty() && !c[1].IsEmpty())
        return AXO_ERROR_TEXT(u8"配列参照変数名が指定されていません。");
    if (!c[0].IsEmpty() && c[1].IsEmpty()) return AXO_ERROR_TEXT(u8"配列式が指定されていません。");
    block->elementVariable = c[0];
    block->arrayExpression = c[1];
    block->counterVariable = c[2];
    if (block->counterVariable.IsEmpty() && any) block->counterVariable = u"@I";
    block->initialValue = c[3].IsEmpty() ? EWideString(u"0") : c[3];
    block->limit = c[4];
    block->condition = c[5];
    // An array without limit or condition is walked to its end: array A with the default counter
    // gives "@I < (A).GetLength()". The parentheses keep a compound array expression together.
    if (block->limit.IsEmpty() && block->condition.IsEmpty() && !block->arrayExpression.IsEmpty()) {
        block->condition = block->counterVariable;
        block->condition += u" < (";
        block->condition += block->arrayExpression;
        block->condition += u").GetLength()";
    }
    // "step" gives an amount and "by" a complete statement. A step of 2 with the default counter
    // becomes "@I += 2"; with neither clause the counter grows by 1.
    if (!c[6].IsEmpty()) {
        block->stepStatement = block->counterVariable;
        block->stepStatement += u" += ";
        block->stepStatement += c[6];
    } else if (!c[7].IsEmpty()) {
        block->stepStatement = c[7];
    } else if (!block->counterVariable.IsEmpty()) {
        block->stepStatement = block->counterVariable;
        block->stepStatement += u" += 1";
    }
    PushDirectiveBlock(block.release());
    return kAxoSuccess;
}

namespace {

// Evaluates a text as a constant expression; the caller owns the value.
AxoError EvaluateText(ZvmCompiler* compiler, const EWideString& text, uint8_t valueMode,
                      ZvmObject** value) {
    // A fresh stream for each call lets the same text be evaluated again on every pass.
    ZvmSourceStream stream(text.GetText());
    return compiler->EvaluateConstantExpression(value, &stream, 0, nullptr, valueMode);
}

}  // namespace

// Runs the loop: sets the counter, then for each pass tests the condition, binds the array
// element, compiles the recorded lines, tests the limit and steps. The loop block stays on the
// stack meanwhile, so its texts and counter remain reachable.
AxoError ZvmCompiler::DirectiveNext(ZvmSourceStream*) {
    const uint32_t n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* loop = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    if (!loop || loop->kind != ZvmDirectiveBlock::kFor) {
        return AXO_ERROR_TEXT(u8"@Next に対応する @For 文がありません。");
    }
    const uint32_t depth = n;  // the stack with the loop block on top
    AxoError failure = kAxoSuccess;
    if (!loop->counterVariable.IsEmpty()) {
        ZvmObject* initial = nullptr;
        failure = EvaluateText(this, loop->initialValue, 1, &initial);
        if (!failure) {
            if (!initial) initial = new ZvmInteger(0);
            // The counter lives in the loop block and survives from pass to pass, while names made
            // in the body go into the scope block that is dropped after each pass.
            loop->scopeSymbols.SetAt(loop->counterVariable.GetText(), initial);
        }
    }
    while (!failure) {
        if (!loop->condition.IsEmpty()) {
            ZvmObject* value = nullptr;
            failure = EvaluateText(this, loop->condition, 1, &value);
            const int truth = failure ? 0 : Truth(value);
            delete value;
            // The test comes before the body, so a loop may make no pass at all. A condition that
            // cannot be tested ends the loop like a false one.
            if (failure || truth != 1) break;
        }
        // The count is a member and is not reset here, so nested loops draw on the same allowance.
        if (++m_forPasses > m_forPassLimit) {
            failure = AXO_ERROR_TEXT(u8"@For の繰り返し回数が上限を超えました。");
            break;
        }
        auto* scope = new ZvmDirectiveBlock(ZvmDirectiveBlock::kScope);
        if (!loop->elementVariable.IsEmpty() && !loop->arrayExpression.IsEmpty()) {
            EWideString text(u"(");
            text += loop->arrayExpression;
            text += u")[";
            text += loop->counterVariable;
            text += u"]";
            ZvmObject* element = nullptr;
            // The element is read as "(array)[counter]" before the scope is pushed, which is why
            // the failure path deletes the scope by hand.
            failure = EvaluateText(this, text, 1, &element);
            if (failure) {
                delete scope;
                break;
            }
            if (element) scope->scopeSymbols.SetAt(loop->elementVariable.GetText(), element);
        }
        PushDirectiveBlock(scope);
        bool exited = false;
        for (uint32_t i = 0; i < loop->recordedLines.GetLength(); i++) {
            ZvmSourceStream* line = loop->recordedLines.GetAt(i);
            // The recorded line is compiled from a copy: text macros rewrite
            // the stream they are given, and the next pass needs the original.
            std::unique_ptr<ZvmSourceStream> copy(line->Duplicate());
            copy->SetReadIndex(0);
            if (AxoError e = CompileStatement(copy.get(), m_lineNumber, nullptr, false)) {
                // The failure's text may live in the error text itself.
                const EString inner(AxoErrorText(e));
                // The number is the line's position in the body, counted from 1: a failure in the
                // second recorded line starts with "@For(2): ".
                m_errorText = "@For(";
                m_errorText += EString(std::to_string(i + 1).c_str());
                m_errorText += "): ";
                m_errorText += inner;
                failure = AxoErrorFromText(m_errorText.GetText());
                break;
            }
            // While the body runs normally the scope block keeps the stack above depth. Reaching
            // depth means a line has popped the scope, which ends the loop.
            if (m_directiveBlocks.GetLength() <= depth) {
                exited = true;
                break;
            }
        }
        if (m_directiveBlocks.GetLength() < depth) {
            // An @ExitMacro popped the loop block itself: nothing is left to pop.
            return failure;
        }
        while (m_directiveBlocks.GetLength() > depth) PopDirectiveBlock();
        if (failure || exited) break;
        // The limit is inclusive and tested after the body: from 0 to 3 in steps of 1 the body
        // runs for 0, 1, 2 and 3. Being a test for equality it serves counting down too, but the
        // counter has to land exactly on the limit.
        if (!loop->counterVariable.IsEmpty() && !loop->limit.IsEmpty()) {
            EWideString test(loop->counterVariable);
            test += u" == (";
            test += loop->limit;
            test += u")";
            ZvmObject* value = nullptr;
            failure = EvaluateText(this, test, 1, &value);
            const int truth = failure ? 0 : Truth(value);
            delete value;
            if (failure || truth == 1) break;
        }
        if (!loop->stepStatement.IsEmpty()) {
            ZvmObject* value = nullptr;
            failure = EvaluateText(this, loop->stepStatement, 0, &value);
            delete value;
        }
    }
    while (m_directiveBlocks.GetLength() >= depth) PopDirectiveBlock();
    return failure;
}
