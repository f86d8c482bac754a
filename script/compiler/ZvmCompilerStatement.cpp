// The statements: declarations, functions, conditionals, loops, exceptions
// and jumps, each a handler of the keyword dispatch.
#include <memory>

#include "base/file/AxoFileObject.h"
#include "platform/CodePage.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmStructure.h"

namespace {

// Turns one statement at a time into byte code: CompileKeyword picks a handler, which parses the
// rest of the statement from the source stream and appends instructions to m_output. Block
// statements push a ZvmControlBlock on m_blocks, and their closing statements find it on top and
// pop it, while m_blockKind mirrors the kind of the top block, -1 when none is open. Forward jumps
// are written with a zero operand whose position is kept in the block and patched once the target
// is known. Function and Structure switch m_output to m_target, and their closing statements
// switch it back to m_image. Declarations mostly fill name tables and hardly emit code outside
// functions and structures.
bool IsToken(const EWideString& t, const WChar* s) {
    return t.Compare(s) == 0;
}

// The prototype object of a type index. A structure type (index 9 and up)
// gives an empty structure of its type name, which a context replaces by a
// constructed one; other unknown indices give an Integer.
ZvmObject* MakePrototype(int32_t type, const ZvmStrTagArray& types) {
    // Index 9 is the border between the built-in types and the names added to the type table;
    // WriteType draws the same border, so both must move together. The object returned is new and
    // belongs to the caller.
    if (type >= 9) {
        const EWideString* name = types.GetTag(static_cast<uint32_t>(type));
        auto* structure = new ZvmStructure();
        structure->SetStructureTypeName(name ? name->GetText() : u"");
        return structure;
    }
    switch (type) {
        case 1: return new ZvmReference();
        case 2: return new ZvmArray();
        case 3: return new ZvmHash();
        case 5: return new ZvmReal(0.0);
        case 6: return new ZvmString(u"");
        default: return new ZvmInteger(0);
    }
}

// The text from the read index up to the next ',' outside brackets and
// quotes; the read index stops at the ','.
EWideString TextToComma(ZvmSourceStream* s) {
    // Needed for initial values that are compiled later from their own stream. For "f(1, 2), b"
    // the comma inside the brackets does not count, so the text is "f(1, 2)" and the read index
    // rests on the comma before b. An empty text results when nothing precedes the comma.
    const uint32_t from = s->GetReadIndex();
    s->SkipToChar(u',', 0);
    const uint32_t to = s->GetReadIndex();
    EWideString text;
    if (to > from) text = EWideString(s->GetText() + from, static_cast<int32_t>(to - from));
    return text;
}

// Control characters and spaces up to 0x20 count as blank, and so does an empty text. Callers use
// this to tell "no expression given" from an expression.
bool IsBlank(const EWideString& t) {
    for (uint32_t i = 0; i < t.GetLength(); i++) {
        if (t.GetAt(i) > 0x20) return false;
    }
    return true;
}

// A header cut at top-level keywords: brackets and quotes are stepped over
// whole, so a keyword inside them does not count. segments[0] is the text
// before the first keyword; an error names a keyword given twice.
AxoError SplitSegments(ZvmSourceStream* s, const WChar* const* keywords, int count,
                       std::vector<EWideString>* segments, std::vector<bool>* present,
                       EString* errorText) {
    // One slot more than there are keywords: slot 0 holds the text before the first keyword and
    // keyword i goes to slot i + 1. "a > 1 Then b := 2 Else b := 3" with Then and Else gives "a >
    // 1 ", " b := 2 " and " b := 3".
    segments->assign(static_cast<size_t>(count) + 1, EWideString(u""));
    present->assign(static_cast<size_t>(count) + 1, false);
    int current = 0;
    uint32_t segmentStart = s->GetReadIndex();
    // Closes the running segment at end. A false result means the slot was filled before, so a
    // repeated keyword is noticed when its second segment ends, not when the keyword is read. An
    // empty segment is still marked present, which lets callers tell "Then" without text from no
    // "Then" at all.
    auto store = [&](int which, uint32_t end) -> bool {
        if ((*present)[which]) return false;
        (*present)[which] = true;
        if (end > segmentStart) {
            (*segments)[which] =
                EWideString(s->GetText() + segmentStart, static_cast<int32_t>(end - segmentStart));
        }
        return true;
    };
    // which must be at least 1, since slot 0 has no keyword. That holds because slot 0 is stored
    // once, first, and that store succeeds. The message is built in the caller's string, so it
    // outlives this function.
    auto twice = [&](int which) {
        *errorText = EString(EWideString(keywords[which - 1]).GetText());
        *errorText += PLAT_SJIS(u8" キーワードが複数指定されています。");
        return AxoErrorFromText(errorText->GetText());
    };
    for (;;) {
        s->SkipSpace();
        const uint32_t p = s->GetReadIndex();
        if (p >= s->GetLength()) break;
        // Opening brackets and quotes are tested before a token is read, so that the whole element
        // is skipped and a word such as Else within it cannot end a segment.
        if (ZvmSourceStream::GetClosingChar(s->GetAt(p))) {
            s->SkipElement();
            continue;
        }
        int kind = 0;
        EWideString token = s->GetToken(&kind);
        if (token.IsEmpty()) {
            // A character that yields no token must still be passed by hand, or the loop would
            // stay at the same index for good.
            s->SetReadIndex(p + 1);
            continue;
        }
        // Token kind 0 is a name; a number or an operator cannot be a keyword.
        if (kind != 0) continue;
        int k = -1;
        for (int i = 0; i < count; i++) {
            if (ZvmCompiler::EqualsNoCase(keywords[i], token.GetText())) k = i + 1;
        }
        if (k < 0) continue;
        if (!store(current, p)) return twice(k);
        current = k;
        // The segment starts behind the keyword, so the keyword itself does not appear in any
        // segment.
        segmentStart = s->GetReadIndex();
    }
    // The last segment has no keyword after it and is closed by the end of the text. This also
    // stores slot 0 when no keyword was found.
    if (!store(current, s->GetLength())) return twice(current);
    return kAxoSuccess;
}

}  // namespace

// A name token; false for anything else.
static bool ReadName(ZvmSourceStream* s, EWideString* name) {
    // The kind is tested together with the length, because an empty token may come back at the end
    // of the text and must not pass for a name.
    int kind = 0;
    *name = s->GetToken(&kind);
    return kind == 0 && !name->IsEmpty();
}

// Enter takes a name and an argument count; here the name is empty and the count 0. It opens a
// plain name space for locals, and it must be matched by one Leave on each path out of the block.
void ZvmCompiler::WriteEmptyEnter() {
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteString(EWideString(u""));
    WriteInt32(0);
}

// Writes the type of a declaration: its index, or 0 and the structure's
// type name.
static void WriteType(ZvmExecutionImage* out, const ZvmStrTagArray& types, int32_t type) {
    // A structure's index depends on the order in which names were added to this compiler's table,
    // so the image stores the name instead, announced by a 0 byte. Built-in types need just their
    // one index byte.
    if (type >= 9) {
        out->WriteByte(0);
        const EWideString* name = types.GetTag(static_cast<uint32_t>(type));
        out->WriteStringLiteral(name ? *name : EWideString(u""));
    } else {
        out->WriteByte(static_cast<uint8_t>(type));
    }
}

// The keyword numbers double as the kinds of control blocks: 6 Data, 8 Structure, 10 Function, 12
// to 14 If, ElseIf and Else, 16 Begin, 22 Label, 23 Try, 24 Catch, 27 For, 29 While, 31 Repeat.
// Renumbering a keyword therefore breaks the m_blockKind tests and the kind ranges given to
// FindControlBlock.
AxoError ZvmCompiler::CompileKeyword(int32_t keyword, ZvmSourceStream* s) {
    switch (keyword) {
        case 0: return CompileInclude(s);
        case 1: return CompileDeclareType(s);
        case 2: return CompileDeclareDef(s);
        case 3: return CompileExternDef(s);
        case 4: return CompileVariable(s);
        case 5: return CompileConstant(s);
        case 6: return CompileData(s);
        case 7: return CompileEndData(s);
        case 8: return CompileStructure(s);
        case 9: return CompileEndStruct(s);
        case 10: return CompileFunction(s);
        case 11: return CompileEndFunc(s);
        case 12: return CompileIf(s);
        case 13: return CompileElseIf(s);
        case 14: return CompileElse(s);
        case 15: return CompileEndIf(s);
        case 16: return CompileBegin(s);
        case 17: return CompileEnd(s);
        case 18: return CompileBreak(s);
        case 19: return CompileContinue(s);
        case 20: return CompileReturn(s);
        case 21: return CompileGoto(s);
        case 22: return CompileLabel(s);
        case 23: return CompileTry(s);
        case 24: return CompileCatch(s);
        case 25: return CompileEndTry(s);
        case 26: return CompileThrow(s);
        case 27: return CompileFor(s);
        case 28: return CompileNext(s);
        case 29: return CompileWhile(s);
        case 30: return CompileEndWhile(s);
        case 31: return CompileRepeat(s);
        case 32: return CompileUntil(s);
        default: return AxoErrorFromText(AxoErrorText(kAxoErrorNotSupported));
    }
}

// ---- Declarations ----

AxoError ZvmCompiler::CompileInclude(ZvmSourceStream* s) {
    s->SkipSpace();
    const WChar open = s->GetAt(s->GetReadIndex());
    if (open != u'"' && open != u'<') {
        return AXO_ERROR_TEXT(u8"インクルードするファイル名が指定されていません。");
    }
    s->SetReadIndex(s->GetReadIndex() + 1);
    // The closing mark follows from the opening one. Without a closing mark the name runs to the
    // end of the text.
    const WChar close = open == u'<' ? u'>' : u'"';
    const uint32_t from = s->GetReadIndex();
    uint32_t to = from;
    while (to < s->GetLength() && s->GetAt(to) != close) to++;
    EWideString wide(u"");
    if (to > from) wide = EWideString(s->GetText() + from, static_cast<int32_t>(to - from));
    s->SetReadIndex(to + 1);
    const EString name(wide.GetText());
    // Includes nest to a fixed depth: a file that includes itself ends
    // here with a message rather than running out of stack.
    if (m_includeDepth >= kMaxIncludeDepth) {
        return AXO_ERROR_TEXT(u8"インクルードの入れ子が深すぎます。");
    }
    AxoFileObject* file = OpenIncludeFile(name.GetText());
    if (!file) {
        return ComposeError("'", wide, PLAT_SJIS(u8"' ファイルを開けませんでした。"));
    }
    ZvmSourceStream source;
    AxoError read = source.ReadTextFile(file, nullptr);
    // The file object is owned here and is no longer needed once the text is read, so it goes
    // before the result is tested and the error path cannot leak it.
    delete file;
    if (read != kAxoSuccess) {
        return ComposeError("'", wide, PLAT_SJIS(u8"' ファイルを開けませんでした。"));
    }
    source.SetReadIndex(0);
    // CompileSource works on this same compiler object, so the file name and line number are saved
    // around it. Restoring them on success and failure alike lets the statements after the include
    // go on under the including file's position.
    const EString savedFile = m_fileName;
    const int32_t savedLine = m_lineNumber;
    // The depth is raised just around the nested compile and lowered before the result is looked
    // at, so a failed include does not use up a level.
    m_includeDepth++;
    AxoError r = CompileSource(&source, name.GetText());
    m_includeDepth--;
    m_fileName = savedFile;
    m_lineNumber = savedLine;
    return r;
}

namespace {

// A comma-separated list of names; each goes to the callback.
template <class F>
AxoError ReadNameList(ZvmSourceStream* s, AxoError badName, AxoError badSeparator, F add) {
    // An empty token ends the list with success, at the start as well as after a comma, so "a, b,"
    // is accepted as two names. Names reach the callback as they are read; those before a bad
    // separator have been added when the error comes back.
    for (;;) {
        int kind = 0;
        const uint32_t p = s->GetReadIndex();
        EWideString name = s->GetToken(&kind);
        if (name.IsEmpty()) {
            // The index goes back to where the empty token was tried, so the caller sees the text
            // as it stood after the last name.
            s->SetReadIndex(p);
            return kAxoSuccess;
        }
        if (kind != 0) return badName;
        add(name);
        s->SkipSpace();
        if (s->IsAtEnd()) return kAxoSuccess;
        if (!s->ReadCharIf(u",")) return badSeparator;
    }
}

}  // namespace

// Adds names to the type table, where a name's position is its type index. A known name is skipped
// rather than added again, so repeated declarations are harmless and the index of a type stays
// fixed.
AxoError ZvmCompiler::CompileDeclareType(ZvmSourceStream* s) {
    return ReadNameList(s, AXO_ERROR_TEXT(u8"型名に不正な文字が使われています。"),
                        AXO_ERROR_TEXT(u8"型名が , 記号で区切られていません。"),
                        [&](const EWideString& name) {
                            if (m_typeNames.FindTag(name.GetText()) < 0) {
                                m_typeNames.AddTag(new EWideString(name));
                            }
                        });
}

// Works as CompileDeclareType does, but on the table of external names; a name declared twice
// keeps its first entry.
AxoError ZvmCompiler::CompileExternDef(ZvmSourceStream* s) {
    return ReadNameList(s, AXO_ERROR_TEXT(u8"変数名に不正な文字が使われています。"),
                        AXO_ERROR_TEXT(u8"変数名が , 記号で区切られていません。"),
                        [&](const EWideString& name) {
                            if (m_externNames.FindTag(name.GetText()) < 0) {
                                m_externNames.AddTag(new EWideString(name));
                            }
                        });
}

// A leading word Data, in any case, makes the names static data instead of global variables. Any
// other first token is the first name itself, so the read index is put back before the list is
// read.
AxoError ZvmCompiler::CompileDeclareDef(ZvmSourceStream* s) {
    const uint32_t start = s->GetReadIndex();
    int kind = 0;
    EWideString first = s->GetToken(&kind);
    const bool data = kind == 0 && EqualsNoCase(first.GetText(), u"Data");
    if (!data) s->SetReadIndex(start);
    return ReadNameList(s, AXO_ERROR_TEXT(u8"変数名に不正な文字が使われています。"),
                        AXO_ERROR_TEXT(u8"変数名が , 記号で区切られていません。"),
                        [&](const EWideString& name) {
                            // Functions are written to m_target and module code to m_image, so the
                            // name is declared in both. m_target may be null, in which case just
                            // the module image learns the name.
                            for (ZvmExecutionImage* image : {m_target, &m_image}) {
                                if (!image) continue;
                                if (data) {
                                    image->DeclareStaticName(name.GetText());
                                } else {
                                    image->DeclareGlobalName(name.GetText());
                                }
                            }
                        });
}

namespace {

// One variable of a Variable statement between parsing and output. value holds either the
// evaluated constant, with constant set, or a copy of the type's prototype. text holds the source
// of an initial value that could not be evaluated at compile time and is otherwise blank.
struct Declarator {
    EWideString name;
    std::unique_ptr<ZvmObject> value;
    bool constant = false;
    EWideString text;
};

}  // namespace

// Writes Load 0 with a constant value in its full width.
static AxoError WriteConstantLoad(ZvmExecutionImage* out, ZvmObject* value) {
    // References are followed first, so the type test and the casts below see the object that
    // holds the value. A null object gets type -1 and fails the test like an array would.
    ZvmObject* v = ZvmObject::Dereference(value);
    const int32_t type = v ? v->GetTypeCode() : -1;
    if (type != kZvmTypeInteger && type != kZvmTypeReal && type != kZvmTypeString) {
        return AXO_ERROR_TEXT(u8"コンパイラの内部エラー。");
    }
    // The operands are 0, a form byte and the value: form 7 with an eight-byte integer, form 5
    // with an eight-byte real, form 6 with a string. Nothing is written before the type test has
    // passed, so a refused value leaves no half instruction behind.
    out->WriteByte(kZvmOpLoad);
    out->WriteByte(0);
    if (type == kZvmTypeInteger) {
        int64_t i = static_cast<ZvmInteger*>(v)->GetValue();
        out->WriteByte(7);
        out->WriteBytes(&i, 8);
    } else if (type == kZvmTypeReal) {
        double d = static_cast<ZvmReal*>(v)->GetValue();
        out->WriteByte(5);
        out->WriteBytes(&d, 8);
    } else {
        out->WriteByte(6);
        out->WriteString(static_cast<ZvmString*>(v)->GetText());
    }
    return kAxoSuccess;
}

// Works in two passes. The first reads the whole list into declarators, so a syntax error in a
// later variable is found before anything is declared or emitted. The second handles each
// declarator according to the open block: globals go into the target's definitions, structure
// members and locals become instructions.
AxoError ZvmCompiler::CompileVariable(ZvmSourceStream* s) {
    int kind = 0;
    EWideString typeName = s->GetToken(&kind);
    const int32_t type = FindTypeIndex(typeName.GetText());
    if (type < 0 || typeName.IsEmpty()) {
        return ComposeError("'", typeName, PLAT_SJIS(u8"' は型名ではありません。"));
    }
    // One prototype serves the whole statement; each variable without a constant gets its own
    // duplicate, so variables do not share an object.
    std::unique_ptr<ZvmObject> prototype(MakePrototype(type, m_typeNames));
    std::vector<Declarator> list;
    for (;;) {
        const uint32_t p = s->GetReadIndex();
        EWideString name = s->GetToken(&kind);
        // A type with no variable after it is accepted and declares nothing. After a comma the
        // list is no longer empty, so a missing name there falls through to the error below.
        if (name.IsEmpty() && list.empty()) {
            s->SetReadIndex(p);
            break;
        }
        if (kind != 0 || name.IsEmpty()) {
            return AXO_ERROR_TEXT(u8"変数名に不正な文字が使われています。");
        }
        Declarator d;
        d.name = name;
        EWideString separator = s->GetToken(&kind);
        if (IsToken(separator, u":=") || IsToken(separator, u"=")) {
            if (IsToken(separator, u"=")) {
                if (AxoError w = Warn(AXO_ERROR_TEXT(
                        u8"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。"))) {
                    return w;
                }
            }
            const uint32_t valueStart = s->GetReadIndex();
            bool evaluated = false;
            // A constant is tried for types 4, 5 and 6, which WriteConstantLoad can write, and for
            // any type outside all blocks, where no code is emitted for the initial value and a
            // constant is the sole choice.
            if (type == 4 || type == 5 || type == 6 || m_blockKind == -1) {
                ZvmObject* result = nullptr;
                if (EvaluateConstantExpression(&result, s, 0, u",", 1) == kAxoSuccess && result) {
                    std::unique_ptr<ZvmObject> owned(result);
                    ZvmObject* v = ZvmObject::Dereference(result);
                    const int32_t code = v ? v->GetTypeCode() : -1;
                    // There is no conversion here: the constant must already have the declared
                    // type. A structure is expected to report type code 0, because indices from 9
                    // up are positions in the name table and not type codes.
                    if (code != (type >= 9 ? 0 : type)) {
                        return AXO_ERROR_TEXT(u8"初期値が変数の型と一致しません。");
                    }
                    // When the result is the value itself, ownership simply moves to the
                    // declarator. When it is a reference, the object behind it is not ours to
                    // keep, so it is duplicated and the reference is freed by owned.
                    d.value.reset(v == result ? owned.release() : v->Duplicate());
                    d.constant = true;
                    evaluated = true;
                } else {
                    // A failed evaluation may still have left an object in result; deleting null
                    // is harmless.
                    delete result;
                }
            }
            if (!evaluated) {
                // The failed attempt has moved the read index, so the value is cut out again from
                // its start. The text is kept for the second pass, which compiles it as a run-time
                // expression for locals and refuses it for globals and members.
                s->SetReadIndex(valueStart);
                d.text = TextToComma(s);
                d.value.reset(prototype->Duplicate());
            }
            separator = s->GetToken(&kind);
        } else {
            d.value.reset(prototype->Duplicate());
        }
        list.push_back(std::move(d));
        if (separator.IsEmpty()) break;
        if (!IsToken(separator, u",")) return AXO_ERROR_TEXT(u8"変数が , 記号で区切られていません。");
    }

    for (Declarator& d : list) {
        // Globals emit no code. The value, constant or prototype, is stored in the target's global
        // definitions, and the name is declared in the module image as well so that both images
        // know it.
        if (m_blockKind == -1) {
            if (!m_target) return kAxoErrorInvalidParam;
            ZvmGlobal& globals = m_target->GetGlobalDefinitions();
            if (globals.FindName(d.name.GetText()) >= 0) {
                return ComposeError(PLAT_SJIS(u8"大域変数 '"), d.name,
                                    PLAT_SJIS(u8"' は既に定義されています。"));
            }
            globals.AddNamedGlobal(d.name.GetText(), d.value->Duplicate());
            m_image.DeclareGlobalName(d.name.GetText());
            if (!IsBlank(d.text)) {
                return AXO_ERROR_TEXT(u8"大域変数の初期値には定数式を指定してください。");
            }
            continue;
        }
        if (m_blockKind == 6) {
            return AXO_ERROR_TEXT(u8"Variable 文が不正な制御ブロックの中で指定されました。");
        }
        // Inside a Structure block the output is the body of the constructor, so a member
        // declaration becomes code that creates the member when the constructor runs. Form 2 of
        // CreateVariable makes a member, form 1 a local.
        if (m_blockKind == 8) {
            m_output->WriteByte(kZvmOpCreateVariable);
            m_output->WriteByte(2);
            WriteType(m_output, m_typeNames, type);
            m_output->WriteStringLiteral(d.name);
            if (d.constant) {
                // The member is loaded by name before the constant so that Store has a target, and
                // Free then drops what remains on the stack. The form for locals further down uses
                // neither the extra Load nor the Free.
                m_output->WriteByte(kZvmOpLoad);
                m_output->WriteByte(2);
                m_output->WriteByte(6);
                m_output->WriteStringLiteral(d.name);
                if (AxoError e = WriteConstantLoad(m_output, d.value.get())) return e;
                m_output->WriteByte(kZvmOpStore);
                m_output->WriteByte(0xFF);
                m_output->WriteByte(kZvmOpFree);
            }
            if (!IsBlank(d.text)) {
                return AXO_ERROR_TEXT(u8"メンバ変数の初期値には定数式を指定してください。");
            }
            continue;
        }
        // Some block is open here, since -1 was handled above, so the top block exists. It decides
        // which name space the local belongs to, and duplicates are looked for in this block
        // alone: an inner block may reuse a name of an outer one.
        ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
        if (b->localNames.FindTag(d.name.GetText()) >= 0) {
            return ComposeError(PLAT_SJIS(u8"局所変数 '"), d.name,
                                PLAT_SJIS(u8"' は既に定義されています。"));
        }
        // Lazy blocks such as If and While open a name space at their first local and not before.
        // The test must precede AddTag, because an empty localNames is the mark that no Enter has
        // been written. Closing statements and LeaveCount use the same mark to decide whether a
        // Leave is due.
        if (b->lazyScope && b->localNames.GetLength() == 0) {
            WriteEmptyEnter();
        }
        // prototypes and localNames run in parallel: the entry at index i of one belongs to index
        // i of the other. CompileLabel relies on this, and on the prototype holding the constant
        // initial value, when it declares a function's locals again for a public label.
        b->prototypes.SetAt(b->prototypes.GetLength(), d.value->Duplicate());
        b->localNames.AddTag(new EWideString(d.name));
        // CompileGoto sets this mark on the innermost label block, or on the function when no
        // label is open. Locals must come before the first Goto of such a name space.
        if (b->gotoSeen) {
            return AXO_ERROR_TEXT(u8"局所名前空間の中で Goto 文の後に局所変数が定義されています。");
        }
        m_output->WriteByte(kZvmOpCreateVariable);
        m_output->WriteByte(1);
        WriteType(m_output, m_typeNames, type);
        m_output->WriteStringLiteral(d.name);
        if (d.constant) {
            if (AxoError e = WriteConstantLoad(m_output, d.value.get())) return e;
            m_output->WriteByte(kZvmOpStore);
            m_output->WriteByte(0xFF);
        } else if (!IsBlank(d.text)) {
            // The value is compiled from its own stream, which holds just the text up to the
            // comma, so the expression cannot run on into the next variable.
            ZvmSourceStream value(d.text.GetText());
            if (AxoError e = CompileExpression(&value, 0, nullptr)) return e;
            m_output->WriteByte(kZvmOpStore);
            m_output->WriteByte(0xFF);
        }
    }
    return kAxoSuccess;
}

// Reads a comma-separated list of definitions. Inside a Data block they become entries of that
// table; elsewhere they become compile-time symbols, and no code is emitted in either case. An
// empty token ends the list with success, so a comma at the end is allowed.
AxoError ZvmCompiler::CompileConstant(ZvmSourceStream* s) {
    for (;;) {
        int kind = 0;
        EWideString token = s->GetToken(&kind);
        if (token.IsEmpty()) return kAxoSuccess;
        EWideString name(u"");
        EWideString op;
        // An operator in place of a name means an unnamed entry, as in "Constant := 1, := 2"
        // inside a Data block. The same form outside a Data block is refused further down, once
        // the value has been read.
        if (IsToken(token, u":=") || IsToken(token, u"=")) {
            op = token;
        } else {
            if (kind != 0) return AXO_ERROR_TEXT(u8"定数名に不正な文字が使用されています。");
            name = token;
            op = s->GetToken(&kind);
        }
        if (IsToken(op, u"=")) {
            if (AxoError w = Warn(AXO_ERROR_TEXT(
                    u8"定数値の定義に = が使われています。:= を使用してください（推奨）。"))) {
                return w;
            }
        } else if (!IsToken(op, u":=")) {
            return AXO_ERROR_TEXT(u8"定数値を := で結び付けてください。");
        }
        ZvmObject* value = nullptr;
        // Evaluation stops at the comma, which is left for the separator test at the end of the
        // loop. value belongs to this method until a table takes it, hence the delete on each
        // error path.
        if (AxoError e = EvaluateConstantExpression(&value, s, 0, u",", 1)) {
            delete value;
            return e;
        }
        if (m_blockKind == 6 && m_target) {
            ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
            ZvmGlobal& space = m_target->GetStaticData();
            // The table was put there by CompileData under the block's name. Entries of static
            // data can be of other types too, as in "Data name : Type", so the cast is checked
            // before the table is used.
            const int32_t at = space.FindName(b->name.GetText());
            ZvmObject* table = at >= 0 ? ZvmObject::Dereference(space.GetElementAt(
                                             static_cast<uint32_t>(at)))
                                       : nullptr;
            auto* global = dynamic_cast<ZvmGlobal*>(table);
            if (!global) {
                delete value;
                return AXO_ERROR_TEXT(u8"Data 文コンパイラー内部エラー");
            }
            global->AddNamedGlobal(name.GetText(), value);
        } else {
            if (name.IsEmpty()) {
                delete value;
                return AXO_ERROR_TEXT(
                    u8"Data ブロックの外の Constant 文では、定数名を省略できません。");
            }
            // FindIndex gives a position that need not hold the name looked for, so the entry's
            // own name is compared. An entry without an object counts as free and is filled by
            // SetAt.
            const int32_t at = m_symbols.FindIndex(name.GetText());
            ENamedEntry* entry = m_symbols.GetAt(static_cast<uint32_t>(at));
            if (entry && entry->Compare(name.GetText()) == 0 && entry->GetObject()) {
                delete value;
                return ComposeError(PLAT_SJIS(u8"大域定数 '"), name,
                                    PLAT_SJIS(u8"' は既に定義されています。"));
            }
            m_symbols.SetAt(name.GetText(), value);
        }
        EWideString separator = s->GetToken(&kind);
        if (separator.IsEmpty()) return kAxoSuccess;
        if (!IsToken(separator, u",")) {
            return AXO_ERROR_TEXT(u8"定数数が , 記号で区切られていません。");
        }
    }
}

// ---- Functions ----

AxoError ZvmCompiler::ParseArgumentList(ZvmSourceStream* s, std::vector<uint32_t>* types,
                                        std::vector<EWideString>* names) {
    // Expects the "(" to have been read and consumes everything through the ")". "Integer a,
    // String b)" appends two types and the names a and b. The vectors are appended to and not
    // cleared, which lets CompileFunction put this in front. After a comma another type and name
    // must follow.
    s->SkipSpace();
    if (s->ReadCharIf(u")")) return kAxoSuccess;
    for (;;) {
        int kind = 0;
        EWideString typeName = s->GetToken(&kind);
        const int32_t type = typeName.IsEmpty() ? -1 : FindTypeIndex(typeName.GetText());
        if (type < 0) return ComposeError("'", typeName, PLAT_SJIS(u8"' は不正な型名です。"));
        EWideString name = s->GetToken(&kind);
        if (kind != 0 || name.IsEmpty()) {
            return AXO_ERROR_TEXT(u8"引数名に不正な文字が使用されています。");
        }
        types->push_back(static_cast<uint32_t>(type));
        names->push_back(name);
        s->SkipSpace();
        if (s->ReadCharIf(u")")) return kAxoSuccess;
        if (!s->ReadCharIf(u",")) return AXO_ERROR_TEXT(u8"関数の引数が , 記号で区切られていません。");
    }
}

// Writes the type and name of each argument, which belong directly behind the count of an Enter
// instruction, so no other output may come between. The arguments also become the first locals of
// the block in the same order, so indices below argumentCount are arguments and later ones are
// locals.
void ZvmCompiler::EmitArgumentDeclarations(ZvmControlBlock* block,
                                           const std::vector<uint32_t>& types,
                                           const std::vector<EWideString>& names) {
    for (size_t i = 0; i < types.size(); i++) {
        const auto type = static_cast<int32_t>(types[i]);
        WriteType(m_output, m_typeNames, type);
        m_output->WriteStringLiteral(names[i]);
        block->prototypes.SetAt(block->prototypes.GetLength(), MakePrototype(type, m_typeNames));
        block->localNames.AddTag(new EWideString(names[i]));
    }
}

// All syntax and duplicate tests come before the output is switched, so a refused header writes
// nothing. Then the function is registered, its block pushed and the Enter with its arguments
// written; the body follows from later statements until CompileEndFunc.
AxoError ZvmCompiler::CompileFunction(ZvmSourceStream* s) {
    int kind = 0;
    EWideString name;
    if (!ReadName(s, &name)) return AXO_ERROR_TEXT(u8"関数名に不正な文字が使用されています。");
    EWideString token = s->GetToken(&kind);
    std::vector<uint32_t> types;
    std::vector<EWideString> names;
    // A member function is stored under its joined name and gets a hidden first argument this of
    // type 1, a reference. "Function Point::Move(Integer dx)" becomes the function "Point::Move"
    // with argumentCount 2, this and dx.
    if (IsToken(token, u"::")) {
        if (FindTypeIndex(name.GetText()) < 0) {
            return AXO_ERROR_TEXT(u8"宣言されていない構造体のメンバ関数を定義しようとしています。");
        }
        EWideString member = s->GetToken(&kind);
        if (kind != 0 || member.IsEmpty()) {
            return AXO_ERROR_TEXT(u8"関数名に不正な文字が使用されています。");
        }
        name += u"::";
        name += member;
        types.push_back(1);
        names.emplace_back(u"this");
        token = s->GetToken(&kind);
    }
    if (!IsToken(token, u"(")) return AXO_ERROR_TEXT(u8"関数の引数が指定されていません。");
    if (AxoError e = ParseArgumentList(s, &types, &names)) return e;
    if (!m_target) return kAxoErrorInvalidParam;
    // Refused before it opens: the output stays with the blocks still open
    // around the statement, whose jumps are patched there.
    if (m_target->FindFunction(name.GetText())) {
        return ComposeError(PLAT_SJIS(u8"関数 '"), name, PLAT_SJIS(u8"' は既に定義されています。"));
    }
    m_output = m_target;
    // Registered before anything is written, so the recorded address is that of the Enter
    // instruction.
    m_output->AddFunction(name, m_output->GetStreamLength());
    auto* block = new ZvmControlBlock(10);
    block->name = name;
    block->argumentCount = static_cast<uint32_t>(types.size());
    PushControlBlock(block);
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(name);
    WriteUint32(block->argumentCount);
    EmitArgumentDeclarations(block, types, names);
    // The function's own block is already on the list, so a length of 1 means that nothing
    // surrounds it.
    if (m_blocks.GetLength() > 1) {
        return AXO_ERROR_TEXT(u8"Function 構文が他の制御ブロックの中に記述されています。");
    }
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileEndFunc(ZvmSourceStream* s) {
    if (m_blockKind != 10 && m_blockKind != 22) {
        return AXO_ERROR_TEXT(u8"EndFunc 文が Function 文と対応していません。");
    }
    // The last label block has no closing statement of its own, so EndFunc closes it. No Leave is
    // written for it; the Return below ends the function. Below a label block lies the function
    // block, as CompileLabel replaces one label block by the next instead of nesting them.
    if (m_blockKind == 22) PopControlBlock();
    ZvmControlBlock* f = m_blocks.GetAt(m_blocks.GetLength() - 1);
    int kind = 0;
    const uint32_t p = s->GetReadIndex();
    EWideString name = s->GetToken(&kind);
    if (!name.IsEmpty()) {
        // A member function is named with "::", which takes three tokens. The index after the
        // first is kept so that any other following token can be given back.
        const uint32_t q = s->GetReadIndex();
        EWideString next = s->GetToken(&kind);
        if (IsToken(next, u"::")) {
            name += u"::";
            name += s->GetToken(&kind);
        } else {
            s->SetReadIndex(q);
        }
        if (name.Compare(f->name.GetText()) != 0) {
            return AXO_ERROR_TEXT(u8"EndFunc 文の関数名が Function 文と一致していません。");
        }
    } else {
        s->SetReadIndex(p);
    }
    // Jumps to labels are resolved here and not earlier, because a Goto may name a label further
    // down. A record whose address is still negative was named by a Goto but not placed by a
    // Label.
    for (uint32_t i = 0; i < f->labels.GetLength(); i++) {
        ENamedEntry* entry = f->labels.GetAt(i);
        auto* label = static_cast<ZvmLabelRecord*>(entry->GetObject());
        if (label->address < 0) {
            return ComposeError(PLAT_SJIS(u8"ラベル '"), entry->GetName(),
                                PLAT_SJIS(u8"' は定義されていないラベルです。"));
        }
        for (uint32_t j = 0; j < label->pendingJumps.GetLength(); j++) {
            auto at = static_cast<uint32_t>(
                reinterpret_cast<uintptr_t>(label->pendingJumps.GetAt(j)));
            // Offsets count from the end of the four-byte operand. With an operand at 100 and the
            // label at 60 the value is 60 - 100 - 4 = -44, and execution, standing at 104 after
            // reading it, continues at 60.
            m_output->PatchInt32(at, label->address - static_cast<int32_t>(at) - 4);
        }
    }
    // The labels belong to the function block, so it is popped after the last patch and f is not
    // used from here on.
    PopControlBlock();
    // A body that runs to its end without a Return statement yields the integer 0. This return is
    // written in any case, even when the last statement was already a Return.
    WriteInteger(0);
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(0);
    m_output = &m_image;
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileReturn(ZvmSourceStream* s) {
    // The function may lie any number of blocks up, so Return works within loops and conditionals.
    // No Leave is written for the blocks in between, unlike for Break and Goto.
    if (!FindControlBlock(10, 10, nullptr)) {
        return AXO_ERROR_TEXT(u8"Return 文に対応する Function 文が見つかりません。");
    }
    const uint32_t p = s->GetReadIndex();
    int kind = 0;
    EWideString token = s->GetToken(&kind);
    // The byte behind the Return instruction tells its form: 0 for a plain return, 2 for Return
    // Leave, while the constructor of a structure ends with 1 and Throw with 3.
    uint8_t mode = 0;
    if (kind == 0 && EqualsNoCase(token.GetText(), u"LEAVE")) {
        mode = 2;
    } else {
        // The token was not LEAVE, so it is the start of the value and is given back.
        s->SetReadIndex(p);
    }
    s->SkipSpace();
    if (s->IsAtEnd()) {
        // A Return without a value pushes the integer 0, so the instruction finds a value on the
        // stack in both cases.
        WriteInteger(0);
    } else if (AxoError e = CompileExpression(s, 0, nullptr)) {
        return e;
    }
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(mode);
    return kAxoSuccess;
}

// ---- Conditionals and blocks ----

namespace {

const WChar* const kIfWords[] = {u"Then", u"Else"};

}  // namespace

// Handles the block form, whose branches are the statements up to EndIf, and the form with Then or
// Else in the statement itself, which is opened and closed within this call. Else without Then is
// allowed. A keyword with blank text behind it is a format error.
AxoError ZvmCompiler::CompileIf(ZvmSourceStream* s) {
    if (m_blockKind == 6) return AXO_ERROR_TEXT(u8"Data ブロックの中で If 文が記述されています。");
    std::vector<EWideString> parts;
    std::vector<bool> present;
    const uint32_t start = s->GetReadIndex();
    if (SplitSegments(s, kIfWords, 2, &parts, &present, &m_errorText) != kAxoSuccess ||
        IsBlank(parts[0]) || (present[1] && IsBlank(parts[1])) ||
        (present[2] && IsBlank(parts[2]))) {
        s->SetReadIndex(start);
        return AXO_ERROR_TEXT(u8"If 文の書式が不正です。");
    }
    {
        ZvmSourceStream condition(parts[0].GetText());
        if (AxoError e = CompileExpression(&condition, 0, nullptr)) return e;
    }
    auto* block = new ZvmControlBlock(12);
    // The branch opens a name space when its first local is declared, so a conditional without
    // locals costs no Enter and Leave.
    block->lazyScope = 1;
    PushControlBlock(block);
    // Sense 0 jumps when the condition is false. position keeps the place of the operand, which
    // the next ElseIf, Else or EndIf patches to the point behind this branch.
    m_output->WriteByte(kZvmOpConditionalJump);
    m_output->WriteByte(0);
    block->position = m_output->GetStreamLength();
    WriteInt32(0);
    // Without Then and Else this is the block form: the block stays open and later statements fill
    // it.
    if (!present[1] && !present[2]) return kAxoSuccess;
    AxoError first = kAxoSuccess;
    if (present[1]) {
        ZvmSourceStream then(parts[1].GetText());
        first = CompileExpression(&then, 0, nullptr);
        // The branch is an expression whose value nobody uses, so Free takes it off the stack.
        if (first == kAxoSuccess) m_output->WriteByte(kZvmOpFree);
    }
    if (first == kAxoSuccess && present[2]) {
        ZvmSourceStream empty(u"");
        // The block form's own handlers write the jump and the patches, so both forms share one
        // layout. They ignore their stream, hence the empty one.
        first = CompileElse(&empty);
        if (first == kAxoSuccess) {
            ZvmSourceStream other(parts[2].GetText());
            first = CompileExpression(&other, 0, nullptr);
            if (first == kAxoSuccess) m_output->WriteByte(kZvmOpFree);
        }
    }
    ZvmSourceStream empty(u"");
    // Called even after an error in a branch, as the block would otherwise stay open and take the
    // statements that follow. The error of the branch takes precedence over that of the closing.
    AxoError end = CompileEndIf(&empty);
    return first != kAxoSuccess ? first : end;
}

namespace {

// The branches of one If share a single block, whose exitJumps must survive until EndIf. Just the
// locals are cleared, so that the next branch opens its own name space. Callers must write the
// Leave of the old branch first, since it depends on those locals.
void ResetBranch(ZvmControlBlock* b, uint32_t kind) {
    b->kind = kind;
    b->lazyScope = 1;
    b->localNames.RemoveAll();
    b->prototypes.DeleteAll();
}

}  // namespace

AxoError ZvmCompiler::CompileElseIf(ZvmSourceStream* s) {
    if (m_blockKind != 12 && m_blockKind != 13) {
        return AXO_ERROR_TEXT(u8"ElseIf 文が If 文と対応していません。");
    }
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    // Ends the name space of the branch before, if a local opened one.
    if (b->localNames.GetLength()) m_output->WriteByte(kZvmOpLeave);
    // The finished branch jumps to the end of the whole conditional. That place is not known yet,
    // so the operand's position joins exitJumps.
    m_output->WriteByte(kZvmOpJump);
    b->exitJumps.InsertAt(b->exitJumps.GetLength(), reinterpret_cast<void*>(uintptr_t(m_output->GetStreamLength())));
    WriteInt32(0);
    // Taken after the jump has been written, so a false condition lands behind it, at the start of
    // the next condition. With the operand at 50 and here at 80 the offset is 80 - 50 - 4 = 26.
    const uint32_t here = m_output->GetStreamLength();
    m_output->PatchInt32(b->position, static_cast<int32_t>(here - b->position - 4));
    if (AxoError e = CompileExpression(s, 0, nullptr)) return e;
    ResetBranch(b, 13);
    // m_blockKind copies the kind of the top block and is not refreshed by changing the block, so
    // both must be set.
    m_blockKind = 13;
    m_output->WriteByte(kZvmOpConditionalJump);
    m_output->WriteByte(0);
    b->position = m_output->GetStreamLength();
    WriteInt32(0);
    return kAxoSuccess;
}

// Does what ElseIf does without a new condition: it leaves the old branch, jumps to the end and
// sends the last false condition here. position then points to an operand already patched, and
// kind 14 tells EndIf to leave it alone.
AxoError ZvmCompiler::CompileElse(ZvmSourceStream*) {
    if (m_blockKind != 12 && m_blockKind != 13) {
        return AXO_ERROR_TEXT(u8"Else 文が If 文と対応していません。");
    }
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    if (b->localNames.GetLength()) m_output->WriteByte(kZvmOpLeave);
    m_output->WriteByte(kZvmOpJump);
    b->exitJumps.InsertAt(b->exitJumps.GetLength(), reinterpret_cast<void*>(uintptr_t(m_output->GetStreamLength())));
    WriteInt32(0);
    const uint32_t here = m_output->GetStreamLength();
    m_output->PatchInt32(b->position, static_cast<int32_t>(here - b->position - 4));
    ResetBranch(b, 14);
    m_blockKind = 14;
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileEndIf(ZvmSourceStream*) {
    if (m_blockKind < 12 || m_blockKind > 14) {
        return AXO_ERROR_TEXT(u8"EndIf 文が If 文と対応していません。");
    }
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    // The Leave is written before here is taken. A false condition has skipped the Enter, and
    // earlier branches have written their own Leave, so both must land behind this one.
    if (b->localNames.GetLength()) m_output->WriteByte(kZvmOpLeave);
    const uint32_t here = m_output->GetStreamLength();
    // After an Else no condition is waiting for its target; patching again would send the last
    // condition past the Else branch.
    if (b->kind != 14) m_output->PatchInt32(b->position, static_cast<int32_t>(here - b->position - 4));
    PatchJumpList(b, here);
    PopControlBlock();
    return kAxoSuccess;
}

// The optional name must be a constant string, since it is written into the Enter instruction at
// compile time. All tests come before the block is pushed, so a refused Begin leaves neither a
// block nor code.
AxoError ZvmCompiler::CompileBegin(ZvmSourceStream* s) {
    if (m_blockKind == 6) {
        return AXO_ERROR_TEXT(u8"Data ブロックの中で Begin 文が記述されています。");
    }
    EWideString name(u"");
    s->SkipSpace();
    if (!s->IsAtEnd()) {
        ZvmObject* value = nullptr;
        if (AxoError e = EvaluateConstantExpression(&value, s, 0, nullptr, 1)) {
            delete value;
            return e;
        }
        std::unique_ptr<ZvmObject> owned(value);
        ZvmObject* v = ZvmObject::Dereference(value);
        if (!v || v->GetTypeCode() != kZvmTypeString) {
            return AXO_ERROR_TEXT(u8"Begin 名前空間名が文字列ではありません。");
        }
        name = static_cast<ZvmString*>(v)->GetText();
    }
    PushControlBlock(new ZvmControlBlock(16));
    // Unlike If and While, a Begin block opens its name space at once, with or without locals, so
    // CompileEnd writes its Leave without a test.
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(name);
    WriteInt32(0);
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileEnd(ZvmSourceStream*) {
    if (m_blockKind != 16) return AXO_ERROR_TEXT(u8"End 文が Begin 文と対応していません。");
    m_output->WriteByte(kZvmOpLeave);
    PopControlBlock();
    return kAxoSuccess;
}

// ---- Loops ----

namespace {

// The list holds pointers, so the stream position is stored as the pointer's value. Nothing is
// allocated and the entries must not be deleted; CompileEndFunc shows the way back to a number.
void AddPosition(EPtrArray& list, uint32_t position) {
    list.InsertAt(list.GetLength(), reinterpret_cast<void*>(uintptr_t(position)));
}

// The Leave instructions a block needs when a jump leaves it; a For block
// has its outer name space as well, except for Continue.
uint32_t LeaveCount(const ZvmControlBlock* b, bool outerOfFor) {
    // Counts the state at the jump and not at the end of the block. A lazy block without a local
    // so far has run no Enter at this point, so a Leave for it would close the name space of an
    // outer block.
    uint32_t n = (b->lazyScope == 0 || b->localNames.GetLength() != 0) ? 1 : 0;
    if (b->kind == 27 && outerOfFor) n++;
    return n;
}

const WChar* const kForWords[] = {u"From", u"To", u"Until", u"While", u"Step", u"By"};

}  // namespace

// Reads "For i := a To b" and "For r | array[i]", each with optional Until, While, Step and By,
// and the bare For that repeats without a test. The loop has an outer name space with the index
// variable, which lasts for all passes, and an inner one for the body, opened anew in each pass.
// position ends up at the code that Next and Continue jump back to.
AxoError ZvmCompiler::CompileFor(ZvmSourceStream* s) {
    if (m_blockKind == 6) return AXO_ERROR_TEXT(u8"For 文は Data ブロックの中では記述できません。");
    int kind = 0;
    EWideString first = s->GetToken(&kind);
    EWideString reference;
    EWideString variable;
    bool arrayForm = false;
    std::vector<EWideString> seg;
    std::vector<bool> present;
    if (!first.IsEmpty()) {
        if (kind != 0) {
            return AXO_ERROR_TEXT(u8"For 文の中で参照変数名に不正な文字が用いられています。");
        }
        EWideString op = s->GetToken(&kind);
        if (IsToken(op, u"|")) {
            arrayForm = true;
            reference = first;
        } else if (IsToken(op, u":=") || IsToken(op, u"=")) {
            variable = first;
            if (IsToken(op, u"=")) {
                if (AxoError w = Warn(AXO_ERROR_TEXT(
                        u8"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。"))) {
                    return w;
                }
            }
        } else {
            return AXO_ERROR_TEXT(
                u8"For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。");
        }
        if (AxoError e = SplitSegments(s, kForWords, 6, &seg, &present, &m_errorText)) return e;
    } else {
        // A bare For has no segments, yet the code below reads them by index, so all seven are set
        // to empty: the lead and the six keywords.
        seg.assign(7, EWideString(u""));
        present.assign(7, false);
    }
    // The values are the slots filled by SplitSegments, so their order must follow kForWords with
    // the lead in front.
    enum { kLead = 0, kFrom, kTo, kUntil, kWhile, kStep, kBy };
    EWideString arrayText;
    if (arrayForm) {
        ZvmSourceStream lead(seg[kLead].GetText());
        int32_t bracket = -1;
        // Finds the last "[" at the top level: each bracket met overwrites the one before, and
        // SkipElement passes over the contents. For "table[0][i]" the array is "table[0]" and the
        // index variable i.
        while (!lead.IsAtEnd()) {
            const uint32_t p = lead.GetReadIndex();
            if (lead.GetAt(p) == u'[') bracket = static_cast<int32_t>(p);
            if (ZvmSourceStream::GetClosingChar(lead.GetAt(p))) {
                lead.SkipElement();
            } else {
                lead.SetReadIndex(p + 1);
            }
        }
        if (bracket < 0) return AXO_ERROR_TEXT(u8"For 文に配列の指標変数名が指定されていません。");
        arrayText = EWideString(seg[kLead].GetText(), bracket);
        lead.SetReadIndex(static_cast<uint32_t>(bracket) + 1);
        variable = lead.GetToken(&kind);
        if (kind != 0 || variable.IsEmpty()) {
            return AXO_ERROR_TEXT(u8"For 文の中で指標変数名に不正な文字が用いられています。");
        }
        if (!IsToken(lead.GetToken(&kind), u"]")) {
            return AXO_ERROR_TEXT(u8"指標が ']' 記号で閉じられていません。");
        }
    } else {
        if (present[kFrom]) {
            return AXO_ERROR_TEXT(
                u8"配列を参照しない For 文では From キーワードを指定することは出来ません。");
        }
        // In the plain form the text after ":=" is the start value, so it takes the slot of From
        // and both forms share the code below.
        seg[kFrom] = seg[kLead];
    }
    if (int(present[kTo]) + int(present[kUntil]) + int(present[kWhile]) > 1) {
        return AXO_ERROR_TEXT(u8"To, Unti, While 構文は同時に指定することは出来ません。");
    }
    if (present[kStep] && present[kBy]) {
        return AXO_ERROR_TEXT(u8"Step, By 構文は同時に指定することは出来ません。");
    }
    const bool hasVariable = !variable.IsEmpty();

    auto* block = new ZvmControlBlock(27);
    block->position = m_output->GetStreamLength();
    PushControlBlock(block);
    // The outer name space. It opens before the index variable is created and is left once, when
    // the loop ends.
    WriteEmptyEnter();
    auto compile = [&](const EWideString& text) -> AxoError {
        ZvmSourceStream code(text.GetText());
        return CompileExpression(&code, 0, nullptr);
    };
    if (hasVariable) {
        // The index variable is an integer, type 4, in both forms. It is recorded in the block
        // like a declared local, so a Variable statement directly in the body cannot use the name
        // again.
        block->prototypes.SetAt(block->prototypes.GetLength(), new ZvmInteger(0));
        block->localNames.AddTag(new EWideString(variable));
        m_output->WriteByte(kZvmOpCreateVariable);
        m_output->WriteByte(1);
        m_output->WriteByte(4);
        m_output->WriteStringLiteral(variable);
        if (!IsBlank(seg[kFrom])) {
            if (AxoError e = compile(seg[kFrom])) return e;
            m_output->WriteByte(kZvmOpStore);
            m_output->WriteByte(0xFF);
        }
    }
    EWideString step;
    bool explicitStep = false;
    if (present[kStep] && hasVariable) {
        // The step is put together as source text and compiled like any expression. Step 5 on i
        // gives "i += 5", By takes its expression as it stands, and without either the index grows
        // by 1.
        step = variable;
        step += u" += ";
        step += seg[kStep];
        explicitStep = true;
    } else if (present[kBy]) {
        step = seg[kBy];
        explicitStep = true;
    } else if (hasVariable) {
        step = variable;
        step += u" += 1";
    }
    const bool hasStep = !step.IsEmpty();
    const bool toTest = present[kTo] && hasVariable;
    // Order for the common case: jump over the step, step, test, body. The first pass skips the
    // step and begins with the test. "For i := 0 To 2" tests 0, 1 and 2 against "i > (2)", runs
    // three passes and ends when i is 3.
    if (hasStep && (!explicitStep || !present[kTo])) {
        m_output->WriteByte(kZvmOpJump);
        const uint32_t over = m_output->GetStreamLength();
        WriteInt32(0);
        block->position = m_output->GetStreamLength();
        if (AxoError e = compile(step)) return e;
        m_output->WriteByte(kZvmOpFree);
        m_output->PatchInt32(over, static_cast<int32_t>(m_output->GetStreamLength() - over - 4));
    } else {
        block->position = m_output->GetStreamLength();
    }
    EWideString test;
    bool endOnTrue = true;
    if (toTest) {
        test = variable;
        // With an explicit step the direction is not known, so the end is found by equality: the
        // steps have to land on the end value exactly. The parentheses keep an end value with
        // operators of its own together.
        test += explicitStep ? u" == (" : u" > (";
        test += seg[kTo];
        test += u")";
    } else if (present[kUntil]) {
        test = seg[kUntil];
    } else if (present[kWhile]) {
        test = seg[kWhile];
        // While goes on as long as its expression is true, whereas the other tests end the loop
        // when true.
        endOnTrue = false;
    } else if (arrayForm) {
        // An array loop without a condition of its own ends when the index reaches the length. The
        // length is asked for again in each pass, so it follows an array that grows or shrinks in
        // the body.
        test = variable;
        test += u" >= (";
        test += arrayText;
        test += u").GetLength()";
    }
    // No test means no exit here: a bare For, or one with just a start value, runs until a
    // statement in the body leaves it.
    if (!test.IsEmpty()) {
        // With both To and an explicit step the order is test, step, body, and the first pass
        // jumps over both. "For i := 0 To 10 Step 5" runs the body with 0, 5 and 10: the test
        // after the last pass finds 10 and ends the loop before another step. The body runs at
        // least once.
        const bool late = explicitStep && present[kTo];
        uint32_t over = 0;
        if (late) {
            m_output->WriteByte(kZvmOpJump);
            over = m_output->GetStreamLength();
            WriteInt32(0);
            block->position = m_output->GetStreamLength();
        }
        if (AxoError e = compile(test)) return e;
        m_output->WriteByte(kZvmOpConditionalJump);
        // Sense 0 jumps on false and 1 on true, so the jump is taken when the loop goes on. It
        // skips the 6 bytes of the exit: Leave with one byte, Jump with one and its operand with
        // four.
        m_output->WriteByte(endOnTrue ? 0 : 1);
        WriteInt32(6);
        // The inner name space is not open during the test, so one Leave, for the outer one, is
        // enough before jumping behind the loop.
        m_output->WriteByte(kZvmOpLeave);
        m_output->WriteByte(kZvmOpJump);
        AddPosition(block->exitJumps, m_output->GetStreamLength());
        WriteInt32(0);
        if (late) {
            if (AxoError e = compile(step)) return e;
            m_output->WriteByte(kZvmOpFree);
            m_output->PatchInt32(over,
                                 static_cast<int32_t>(m_output->GetStreamLength() - over - 4));
        }
    }
    // The inner name space opens after the test, so locals of the body are created afresh in each
    // pass. Next and Continue leave it before they jump back.
    WriteEmptyEnter();
    if (arrayForm) {
        // The reference variable lives in the inner name space and is bound again to array[i] in
        // each pass.
        block->prototypes.SetAt(block->prototypes.GetLength(), new ZvmReference());
        block->localNames.AddTag(new EWideString(reference));
        m_output->WriteByte(kZvmOpCreateVariable);
        m_output->WriteByte(1);
        m_output->WriteByte(1);
        m_output->WriteStringLiteral(reference);
        EWideString element = arrayText;
        element += u"[";
        element += variable;
        element += u"]";
        if (AxoError e = compile(element)) return e;
        m_output->WriteByte(kZvmOpStore);
        m_output->WriteByte(0xFF);
    }
    return kAxoSuccess;
}

// A negative sense means an opcode without a sense byte. With target 20 and a Jump at 50 the
// operand lies at 51, and 20 - 51 - 4 = -35 leads from 55 back to 20. The unsigned difference
// wraps, and the cast gives the negative offset.
void ZvmCompiler::WriteJumpBack(uint8_t opcode, int sense, uint32_t target) {
    m_output->WriteByte(opcode);
    if (sense >= 0) m_output->WriteByte(static_cast<uint8_t>(sense));
    const uint32_t at = m_output->GetStreamLength();
    WriteInt32(static_cast<int32_t>(target - at - 4));
}

AxoError ZvmCompiler::CompileNext(ZvmSourceStream*) {
    if (m_blockKind != 27) return AXO_ERROR_TEXT(u8"Next 文に対応する For 文がありません。");
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    // Leaves the inner name space just before jumping back. Exits through the test or Break have
    // left both name spaces themselves, so they are patched to the place behind the jump.
    m_output->WriteByte(kZvmOpLeave);
    WriteJumpBack(kZvmOpJump, -1, b->position);
    PatchJumpList(b, m_output->GetStreamLength());
    PopControlBlock();
    return kAxoSuccess;
}

// position is taken before the condition is compiled, so each pass evaluates it again. The block
// is pushed before the condition too, which means that after an error in it EndWhile still finds
// its block.
AxoError ZvmCompiler::CompileWhile(ZvmSourceStream* s) {
    if (m_blockKind == 6) return AXO_ERROR_TEXT(u8"While 文は Data ブロックの中では記述できません。");
    auto* block = new ZvmControlBlock(29);
    block->lazyScope = 1;
    block->position = m_output->GetStreamLength();
    PushControlBlock(block);
    if (AxoError e = CompileExpression(s, 0, nullptr)) return e;
    m_output->WriteByte(kZvmOpConditionalJump);
    m_output->WriteByte(0);
    AddPosition(block->exitJumps, m_output->GetStreamLength());
    WriteInt32(0);
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileEndWhile(ZvmSourceStream*) {
    if (m_blockKind != 29) return AXO_ERROR_TEXT(u8"EndWhile 文に対応する While 文がありません。");
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    // The Enter of the first local is part of the body and runs again in each pass, so it needs
    // its Leave before the jump back. The false condition exits before that Enter and lands behind
    // this code.
    if (b->localNames.GetLength()) m_output->WriteByte(kZvmOpLeave);
    WriteJumpBack(kZvmOpJump, -1, b->position);
    PatchJumpList(b, m_output->GetStreamLength());
    PopControlBlock();
    return kAxoSuccess;
}

// Writes no code; it just remembers where the body starts, which is where Until jumps back to.
AxoError ZvmCompiler::CompileRepeat(ZvmSourceStream*) {
    if (m_blockKind == 6) return AXO_ERROR_TEXT(u8"Repeat 文は Data ブロックの中では記述できません。");
    auto* block = new ZvmControlBlock(31);
    block->lazyScope = 1;
    block->position = m_output->GetStreamLength();
    PushControlBlock(block);
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileUntil(ZvmSourceStream* s) {
    if (m_blockKind != 31) return AXO_ERROR_TEXT(u8"Until 文に対応する Repeat 文がありません。");
    const uint32_t n = m_blocks.GetLength();
    // Takes the block off the list by hand instead of calling PopControlBlock, because its
    // position and exitJumps are still needed after the condition. The unique_ptr frees it on each
    // way out, including an error in the condition.
    std::unique_ptr<ZvmControlBlock> b(m_blocks.GetAt(n - 1));
    // The body's name space closes before the condition, so both outcomes of the test need no
    // further Leave. It also means that the condition cannot use locals declared in the body.
    if (b->localNames.GetLength()) m_output->WriteByte(kZvmOpLeave);
    m_blocks.RemoveAt(n - 1);
    ZvmControlBlock* top = n > 1 ? m_blocks.GetAt(n - 2) : nullptr;
    // Removing the block by hand skips the upkeep of m_blockKind, so it is derived again from the
    // new top, or set to -1 when no block is left.
    m_blockKind = top ? static_cast<int32_t>(top->kind) : -1;
    if (AxoError e = CompileExpression(s, 0, nullptr)) return e;
    WriteJumpBack(kZvmOpConditionalJump, 0, b->position);
    PatchJumpList(b.get(), m_output->GetStreamLength());
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileLoopJump(ZvmSourceStream* s, bool isBreak) {
    int32_t depth = 0;
    // The range 27 to 32 covers the kinds of For, While and Repeat. depth is the loop's distance
    // from the top of the list, 0 for the top itself.
    ZvmControlBlock* loop = FindControlBlock(27, 32, &depth);
    if (!loop) {
        return isBreak ? AXO_ERROR_TEXT(u8"Break 文に対応する反復文が見つかりません。")
                       : AXO_ERROR_TEXT(u8"Continue 文に対応する反復文が見つかりません。");
    }
    const uint32_t n = m_blocks.GetLength();
    uint32_t leaves = 0;
    // Adds up the name spaces to leave, from the innermost block up to and including the loop. A
    // Break inside an If with a local, directly within a For, needs 1 + 2 = 3, while Continue
    // needs 2, because the outer name space of the For stays open.
    for (int32_t d = 0; d <= depth; d++) {
        leaves += LeaveCount(m_blocks.GetAt(n - 1 - static_cast<uint32_t>(d)), isBreak);
    }
    int kind = 0;
    EWideString token = s->GetToken(&kind);
    if (!token.IsEmpty()) {
        if (!EqualsNoCase(token.GetText(), u"If")) {
            return isBreak ? AXO_ERROR_TEXT(u8"Break 文に不正な構文が指定されています。")
                           : AXO_ERROR_TEXT(u8"Continue 文に不正な構文が指定されています。");
        }
        if (AxoError e = CompileExpression(s, 0, nullptr)) return e;
        m_output->WriteByte(kZvmOpConditionalJump);
        m_output->WriteByte(0);
        // When the condition is false, the jump passes over the one-byte Leave instructions and
        // the Jump with its operand, 5 bytes. With three Leaves the offset is 8.
        WriteInt32(static_cast<int32_t>(leaves + 5));
    }
    for (uint32_t i = 0; i < leaves; i++) m_output->WriteByte(kZvmOpLeave);
    if (isBreak) {
        m_output->WriteByte(kZvmOpJump);
        AddPosition(loop->exitJumps, m_output->GetStreamLength());
        WriteInt32(0);
    } else {
        WriteJumpBack(kZvmOpJump, -1, loop->position);
    }
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileBreak(ZvmSourceStream* s) {
    return CompileLoopJump(s, true);
}

AxoError ZvmCompiler::CompileContinue(ZvmSourceStream* s) {
    return CompileLoopJump(s, false);
}

// ---- Exceptions, labels and jumps ----

AxoError ZvmCompiler::CompileTry(ZvmSourceStream*) {
    if (m_blockKind == 6) return AXO_ERROR_TEXT(u8"Try 文は Data ブロックの中では記述できません。");
    auto* block = new ZvmControlBlock(23);
    PushControlBlock(block);
    // This Enter carries a count of -1, then a 0 byte and an offset to the handler. CompileCatch
    // fills the offset in, so until then exitJumps holds the handler's position and not an exit.
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(EWideString(u"@TRY"));
    WriteInt32(-1);
    m_output->WriteByte(0);
    AddPosition(block->exitJumps, m_output->GetStreamLength());
    WriteInt32(0);
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileCatch(ZvmSourceStream* s) {
    if (m_blockKind != 23) return AXO_ERROR_TEXT(u8"Catch 文に対応する Try 文がありません。");
    ZvmControlBlock* t = m_blocks.GetAt(m_blocks.GetLength() - 1);
    // A try body that ends normally must not run into the handler, so it jumps over it. The jump
    // has to be written before the handler's address is taken.
    m_output->WriteByte(kZvmOpJump);
    const uint32_t end = m_output->GetStreamLength();
    WriteInt32(0);
    PatchJumpList(t, m_output->GetStreamLength());
    // The list changes its meaning here: the handler offset is done and dropped, and the jump over
    // the handler takes its place for CompileEndTry.
    t->exitJumps.RemoveAll();
    AddPosition(t->exitJumps, end);
    s->SkipSpace();
    if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"Catch 文に引数リストが指定されていません。");
    std::vector<uint32_t> types;
    std::vector<EWideString> names;
    if (AxoError e = ParseArgumentList(s, &types, &names)) return e;
    // The catch block lies on top of the try block, which stays open. CompileEndTry expects
    // exactly this pair.
    auto* block = new ZvmControlBlock(24);
    PushControlBlock(block);
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(EWideString(u"@CATCH"));
    WriteUint32(static_cast<uint32_t>(types.size()));
    EmitArgumentDeclarations(block, types, names);
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileEndTry(ZvmSourceStream*) {
    if (m_blockKind != 24) return AXO_ERROR_TEXT(u8"EndTry 文に対応する Catch 文がありません。");
    m_output->WriteByte(kZvmOpLeave);
    PopControlBlock();
    if (m_blockKind != 23) return AXO_ERROR_TEXT(u8"EndTry 文に対応する Try 文がありません。");
    // The jump from the try body lands between the two Leave instructions: the first closes the
    // name space of the handler, which that path did not enter, and the second closes the one of
    // the try block for both paths.
    PatchJumpList(m_blocks.GetAt(m_blocks.GetLength() - 1), m_output->GetStreamLength());
    m_output->WriteByte(kZvmOpLeave);
    PopControlBlock();
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileThrow(ZvmSourceStream* s) {
    s->SkipSpace();
    if (!s->ReadCharIf(u"(")) return AXO_ERROR_TEXT(u8"Throw 文に引数リストが指定されていません。");
    uint32_t count = 0;
    if (AxoError e = CompileArgumentList(&count, s)) return e;
    // Throw is a call of the name "@CATCH", the name that CompileCatch gives to its Enter,
    // followed by a Return of form 3. The arguments are pushed before the call and their count is
    // part of it.
    m_output->WriteByte(kZvmOpCall);
    m_output->WriteByte(0);
    WriteUint32(count);
    m_output->WriteStringLiteral(EWideString(u"@CATCH"));
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(3);
    return kAxoSuccess;
}

// The label record of a name in a function, created unplaced when absent.
static ZvmLabelRecord* FindLabel(ZvmControlBlock* f, const EWideString& name) {
    // FindIndex may give the position of another name, so the name is compared before the record
    // is used. A new record is made on the first mention, whether by Goto or by Label, which makes
    // forward jumps possible.
    const int32_t at = f->labels.FindIndex(name.GetText());
    ENamedEntry* entry = f->labels.GetAt(static_cast<uint32_t>(at));
    if (entry && entry->Compare(name.GetText()) == 0 && entry->GetObject()) {
        return static_cast<ZvmLabelRecord*>(entry->GetObject());
    }
    auto* record = new ZvmLabelRecord();
    f->labels.SetAt(name.GetText(), record);
    return record;
}

AxoError ZvmCompiler::CompileGoto(ZvmSourceStream* s) {
    int32_t labelDepth = 0;
    int32_t functionDepth = 0;
    ZvmControlBlock* label = FindControlBlock(22, 22, &labelDepth);
    ZvmControlBlock* f = FindControlBlock(10, 10, &functionDepth);
    if (!f) return AXO_ERROR_TEXT(u8"Goto 文は Function ブロック内でしか使用できません。");
    // With a label open, its name space is left as well, since the target label opens its own.
    // Without one, the blocks inside the function are left but not the function's own name space.
    // For a Goto directly in the function the value is -1 and no Leave is written.
    const int32_t last = label ? labelDepth : functionDepth - 1;
    int kind = 0;
    EWideString name = s->GetToken(&kind);
    ZvmLabelRecord* record = FindLabel(f, name);
    (label ? label : f)->gotoSeen = 1;
    const uint32_t n = m_blocks.GetLength();
    for (int32_t d = 0; d <= last; d++) {
        const uint32_t leaves = LeaveCount(m_blocks.GetAt(n - 1 - static_cast<uint32_t>(d)), true);
        for (uint32_t i = 0; i < leaves; i++) m_output->WriteByte(kZvmOpLeave);
    }
    m_output->WriteByte(kZvmOpJump);
    // The jump stays pending even when the label has already been placed; CompileEndFunc patches
    // all of them in one go.
    AddPosition(record->pendingJumps, m_output->GetStreamLength());
    WriteInt32(0);
    return kAxoSuccess;
}

// Labels stand directly in the function, not inside other blocks. A label opens a name space that
// lasts until the next label or the end of the function. A public label is also registered as a
// function of its own, so it can be entered from outside.
AxoError ZvmCompiler::CompileLabel(ZvmSourceStream* s) {
    ZvmControlBlock* f = FindControlBlock(10, 10, nullptr);
    if (!f) return AXO_ERROR_TEXT(u8"Label 文は Function ブロック内でしか使用できません。");
    if (m_blockKind != 10 && m_blockKind != 22) {
        return AXO_ERROR_TEXT(u8"Label 文が制御ブロックの中に記述されています。");
    }
    int kind = 0;
    EWideString name = s->GetToken(&kind);
    bool isPublic = false;
    if (kind == 0 && EqualsNoCase(name.GetText(), u"Public")) {
        isPublic = true;
        name = s->GetToken(&kind);
    } else if (kind == 0 && EqualsNoCase(name.GetText(), u"Private")) {
        name = s->GetToken(&kind);
    }
    if (kind != 0 || name.IsEmpty()) return AXO_ERROR_TEXT(u8"ラベル名に不正な文字が使用されています。");
    if (m_blockKind == 22) {
        // A new label ends the one before: its block and name space are closed, so label blocks
        // lie side by side and do not nest.
        PopControlBlock();
        m_output->WriteByte(kZvmOpLeave);
    }
    if (isPublic) {
        // The extra entry code is meant for calls to the public label. Code that reaches the label
        // from above already has its locals, so it jumps over.
        m_output->WriteByte(kZvmOpJump);
        const uint32_t over = m_output->GetStreamLength();
        WriteInt32(0);
        // The entry is named after label and function: label L in function F is registered as
        // "L@F".
        EWideString entry = name;
        entry += u"@";
        entry += f->name;
        m_output->AddFunction(entry, m_output->GetStreamLength());
        m_output->WriteByte(kZvmOpEnter);
        m_output->WriteStringLiteral(entry);
        WriteUint32(f->argumentCount);
        auto typeOf = [&](uint32_t i) -> int32_t {
            ZvmObject* p = f->prototypes.GetAt(i);
            return p ? p->GetTypeCode() : 4;
        };
        // The entry takes the same arguments as the function, so a caller passes the same list to
        // both.
        for (uint32_t i = 0; i < f->argumentCount; i++) {
            WriteType(m_output, m_typeNames, typeOf(i));
            m_output->WriteStringLiteral(*f->localNames.GetTag(i));
        }
        // Declares the function's own locals again, so that the code behind the label finds the
        // same names. Locals of earlier labels are not among them, as they belonged to blocks
        // already closed.
        for (uint32_t i = f->argumentCount; i < f->prototypes.GetLength(); i++) {
            const int32_t type = typeOf(i);
            m_output->WriteByte(kZvmOpCreateVariable);
            m_output->WriteByte(1);
            WriteType(m_output, m_typeNames, type);
            m_output->WriteStringLiteral(*f->localNames.GetTag(i));
            // Integers, reals and strings get the value kept in the prototype: the constant
            // initial value, or the type's default when the declaration had an expression
            // evaluated at run time. Other types are created without a value.
            if (type == kZvmTypeInteger || type == kZvmTypeReal || type == kZvmTypeString) {
                ZvmObject* p = f->prototypes.GetAt(i);
                if (type == kZvmTypeString) {
                    m_output->WriteByte(kZvmOpLoad);
                    m_output->WriteByte(0);
                    m_output->WriteByte(6);
                    m_output->WriteStringLiteral(static_cast<ZvmString*>(p)->GetText());
                } else if (AxoError e = WriteConstantLoad(m_output, p)) {
                    return e;
                }
                m_output->WriteByte(kZvmOpStore);
                m_output->WriteByte(0xFF);
            }
        }
        m_output->PatchInt32(over, static_cast<int32_t>(m_output->GetStreamLength() - over - 4));
    }
    ZvmLabelRecord* record = FindLabel(f, name);
    if (record->address != -1) {
        return ComposeError(PLAT_SJIS(u8"ラベル '"), name, PLAT_SJIS(u8"' は既に定義されています。"));
    }
    // Taken behind the public entry code and before the Enter below, so a fall from above, a Goto
    // and the public entry all meet here and open the label's name space the same way.
    record->address = static_cast<int32_t>(m_output->GetStreamLength());
    auto* block = new ZvmControlBlock(22);
    block->name = name;
    PushControlBlock(block);
    WriteEmptyEnter();
    return kAxoSuccess;
}

// ---- Data tables and structures ----

AxoError ZvmCompiler::CompileData(ZvmSourceStream* s) {
    // Knows two forms: "Data name" opens a table that Constant statements fill until EndData, and
    // "Data name : Type" defines a single object and opens no block.
    int kind = 0;
    EWideString name;
    if (!ReadName(s, &name)) return AXO_ERROR_TEXT(u8"定数テーブル名に不正な文字が使用されています。");
    if (!m_target) return kAxoErrorInvalidParam;
    ZvmGlobal& space = m_target->GetStaticData();
    if (space.FindName(name.GetText()) >= 0) {
        return ComposeError(PLAT_SJIS(u8"定数テーブル名 '"), name,
                            PLAT_SJIS(u8"' は既に定義されています。"));
    }
    EWideString token = s->GetToken(&kind);
    if (token.IsEmpty()) {
        // The table is a ZvmGlobal, which CompileConstant checks for when it adds entries. The
        // name goes to the module image as well, so that code there can refer to it.
        space.AddNamedGlobal(name.GetText(), new ZvmGlobal());
        m_image.DeclareStaticName(name.GetText());
        auto* block = new ZvmControlBlock(6);
        block->name = name;
        PushControlBlock(block);
        if (m_blocks.GetLength() > 1) {
            return AXO_ERROR_TEXT(u8"Data 構文が他の制御ブロックの中に記述されています。");
        }
        return kAxoSuccess;
    }
    if (!IsToken(token, u":")) {
        return ComposeError(PLAT_SJIS(u8"Data 文に不正なトークン '"), token,
                            PLAT_SJIS(u8"' が記述されています。"));
    }
    EWideString typeName = s->GetToken(&kind);
    const int32_t type = typeName.IsEmpty() ? -1 : FindTypeIndex(typeName.GetText());
    if (type < 0) return ComposeError("", typeName, PLAT_SJIS(u8" は有効な型名ではありません。"));
    // The object starts as the bare prototype of its type.
    space.AddNamedGlobal(name.GetText(), MakePrototype(type, m_typeNames));
    m_image.DeclareStaticName(name.GetText());
    return kAxoSuccess;
}

// The optional name after a closing keyword; empty when none follows.
static EWideString ClosingName(ZvmSourceStream* s) {
    int kind = 0;
    const uint32_t p = s->GetReadIndex();
    EWideString name = s->GetToken(&kind);
    // Gives back an empty read, so the caller finds the text as it was when no name follows.
    if (name.IsEmpty()) s->SetReadIndex(p);
    return name;
}

AxoError ZvmCompiler::CompileEndData(ZvmSourceStream* s) {
    if (m_blockKind != 6) return AXO_ERROR_TEXT(u8"EndData 文が Data 文と対応していません。");
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    EWideString name = ClosingName(s);
    // The name after EndData is optional, but when given it must match exactly, including case.
    if (!name.IsEmpty() && name.Compare(b->name.GetText()) != 0) {
        return AXO_ERROR_TEXT(u8"EndData 文の定数テーブル名が Data 文と一致していません。");
    }
    PopControlBlock();
    m_output = &m_image;
    return kAxoSuccess;
}

AxoError ZvmCompiler::CompileStructure(ZvmSourceStream* s) {
    int kind = 0;
    EWideString name;
    if (!ReadName(s, &name)) return AXO_ERROR_TEXT(u8"構造体名に不正な文字が使用されています。");
    if (!m_target) return kAxoErrorInvalidParam;
    // A structure is compiled as a constructor function named "Point::Point" for a structure
    // Point. That function's existence is what marks the structure as defined, while a mere type
    // declaration does not count and may come first.
    EWideString constructor = name;
    constructor += u"::";
    constructor += name;
    if (m_target->FindFunction(constructor.GetText())) {
        return ComposeError(PLAT_SJIS(u8"構造体 '"), name,
                            PLAT_SJIS(u8"' は既に定義されています。"));
    }
    if (m_blocks.GetLength() > 0) {
        // Refused, yet its block opens so that its EndStruct closes it. The
        // output stays with the open blocks, whose jumps are patched there.
        auto* block = new ZvmControlBlock(8);
        block->name = name;
        block->refused = 1;
        block->prototypes.SetAt(0, new ZvmReference());
        block->localNames.AddTag(new EWideString(u"this"));
        PushControlBlock(block);
        return AXO_ERROR_TEXT(u8"Structure 構文が他の制御ブロックの中に記述されています。");
    }
    m_output = m_target;
    m_output->AddFunction(constructor, m_output->GetStreamLength());
    // A name already declared keeps its type index; otherwise the structure becomes a type here,
    // before its members are read.
    if (m_typeNames.FindTag(name.GetText()) < 0) m_typeNames.AddTag(new EWideString(name));
    // The constructor takes one argument, this, as a reference of type 1. Member declarations that
    // follow are appended behind this header and so become the constructor's body.
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(constructor);
    WriteInt32(1);
    m_output->WriteByte(1);
    m_output->WriteString(EWideString(u"this"));
    EWideString token = s->GetToken(&kind);
    if (!token.IsEmpty()) {
        if (!IsToken(token, u":")) {
            CloseRefusedConstructor();
            return AXO_ERROR_TEXT(u8"構造体の派生構文に誤りがあります。");
        }
        EWideString parent = s->GetToken(&kind);
        const int32_t type = parent.IsEmpty() ? -1 : FindTypeIndex(parent.GetText());
        if (type < 0) {
            CloseRefusedConstructor();
            return ComposeError("'", parent, PLAT_SJIS(u8"' は宣言されていない構造体です。"));
        }
        // Derivation is expressed as a member named parent of the base type, created before the
        // structure's own members.
        m_output->WriteByte(kZvmOpCreateVariable);
        m_output->WriteByte(2);
        WriteType(m_output, m_typeNames, type);
        m_output->WriteStringLiteral(EWideString(u"parent"));
    }
    auto* block = new ZvmControlBlock(8);
    block->name = name;
    // Mirrors the argument written above, so the block's list of names starts with this.
    block->prototypes.SetAt(0, new ZvmReference());
    block->localNames.AddTag(new EWideString(u"this"));
    PushControlBlock(block);
    return kAxoSuccess;
}

// A Structure statement refused after its constructor began: the
// constructor ends as an empty one would, and what follows goes to the
// module, as it would without the statement.
void ZvmCompiler::CloseRefusedConstructor() {
    // The same ending that CompileEndStruct writes. Without it the constructor already registered
    // would run on into whatever is written to the target next.
    WriteInteger(0);
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(1);
    m_output = &m_image;
}

AxoError ZvmCompiler::CompileEndStruct(ZvmSourceStream* s) {
    if (m_blockKind != 8) return AXO_ERROR_TEXT(u8"EndStruct 文が Structure 文と対応していません。");
    ZvmControlBlock* b = m_blocks.GetAt(m_blocks.GetLength() - 1);
    EWideString name = ClosingName(s);
    if (!name.IsEmpty() && name.Compare(b->name.GetText()) != 0) {
        return AXO_ERROR_TEXT(u8"EndStruct 文の構造体名が Structure 文と一致していません。");
    }
    // A refused structure wrote no constructor header and did not switch the output, so neither a
    // Return nor a switch back is due; its block is just removed.
    if (b->refused) {
        PopControlBlock();
        return kAxoSuccess;
    }
    PopControlBlock();
    // Ends the constructor with the value 0 and the Return of form 1, then sends the following
    // statements to the module again.
    WriteInteger(0);
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(1);
    m_output = &m_image;
    return kAxoSuccess;
}
