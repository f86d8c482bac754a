/*
 * Source text is turned into bytecode here, one statement at a time. CompileSource joins physical
 * lines into a statement and hands it to CompileStatement, which expands macros, records or skips
 * lines for open directive blocks, and passes the rest on as directive, keyword, declaration or
 * expression. Initialize must come first, since it opens the module's initialiser, and
 * FinishSource last, since it closes that code and links the module into the target. Two stacks,
 * of directive blocks and of control blocks, carry the state between statements, and errors pass
 * through OnError, which decides whether compiling goes on.
 */
#include "script/compiler/ZvmCompiler.h"

#include <vector>

#include "base/file/ERawFile.h"
#include "script/runtime/ZvmReference.h"

namespace {

// A word's position is its keyword number, and control blocks use the same numbers as their kind:
// 6 is Data, 10 Function, 12 If, 27 For. Inserting or moving a word breaks the numbers tested in
// CompileStatement and FinishSource.
const WChar* const kKeywords[] = {
    u"Include", u"DeclareType", u"DeclareDef", u"ExternDef", u"Variable", u"Constant",
    u"Data",    u"EndData",     u"Structure",  u"EndStruct", u"Function", u"EndFunc",
    u"If",      u"ElseIf",      u"Else",       u"EndIf",     u"Begin",    u"End",
    u"Break",   u"Continue",    u"Return",     u"Goto",      u"Label",    u"Try",
    u"Catch",   u"EndTry",      u"Throw",      u"For",       u"Next",     u"While",
    u"EndWhile", u"Repeat",     u"Until"};

// Positions matter here too: CompileStatement tests 3 to 6 for @If to @EndIf, 9 and 10 for @For
// and @Next, and 13 for @EndMacro.
const WChar* const kDirectives[] = {
    u"@Error", u"@Warning", u"@Compile", u"@If",    u"@ElseIf",   u"@Else",
    u"@EndIf", u"@Let",     u"@Local",   u"@For",   u"@Next",     u"@Literal",
    u"@Macro", u"@EndMacro", u"@ExitMacro", u"@UndefMacro"};

// The empty strings keep the later names at their positions; Integer, for instance, is 4.
const WChar* const kTypeNames[] = {u"",     u"Reference", u"Array", u"Hash", u"Integer",
                                   u"Real", u"String",    u"",      u""};
const WChar* const kStorageNames[] = {u"", u"STACK", u"THIS", u"GLOBAL", u"STATIC", u"AUTO"};

// Letters outside A to Z are left as they are, so names in other scripts must match exactly.
WChar FoldAscii(WChar c) {
    return c >= u'A' && c <= u'Z' ? WChar(c - u'A' + u'a') : c;
}

int32_t FindNoCase(const WChar* const* table, int32_t count, const WChar* word) {
    for (int32_t i = 0; i < count; i++) {
        if (ZvmCompiler::EqualsNoCase(table[i], word)) return i;
    }
    return -1;
}

// The table is emptied first, so filling it again does not leave the names in it twice.
void FillTable(ZvmStrTagArray& table, const WChar* const* names, int32_t count) {
    table.RemoveAll();
    for (int32_t i = 0; i < count; i++) table.AddTag(new EWideString(names[i]));
}

// The search for ';' from the start of a statement, kept across its
// physical lines: it answers what ZvmSourceStream::SkipToChar(';') answers
// from position 0, but resumes where it stopped. Searching the whole
// statement again after every cut or '\' would take time quadratic in the
// length of a statement continued over many lines. The statement only ever
// loses trailing blanks and one final '\' below the scanned part, and
// neither moves a bracket or a quote, so stepping back keeps the groups.
class StartScan {
public:
    // open_ is a stack of the closing characters still awaited, and a ';' counts just when it is
    // empty. In f("a;b"); the ';' at 4 is passed over because a quote is awaited, and the one at 8
    // is found. With none found the answer is the length, which callers read as no cut.
    uint32_t Find(const EWideString& s) {
        const uint32_t length = s.GetLength();
        if (found_ >= 0) return static_cast<uint32_t>(found_);
        uint32_t i = pos_;
        // The last scan ended on an escaping backslash, so the first unit of the newly added text
        // is the escaped one and must not close the quote.
        if (skip_ && i < length) {
            i++;
            skip_ = false;
        }
        while (i < length) {
            const WChar u = s.GetAt(i);
            const WChar sought = open_.empty() ? u';' : open_.back();
            if (u == sought) {
                if (open_.empty()) {
                    found_ = static_cast<int64_t>(i);
                    break;
                }
                open_.pop_back();
                i++;
                continue;
            }
            i++;
            // Inside quotes a bracket or the other kind of quote opens nothing; just a backslash
            // and the closing quote have a meaning.
            if (sought == u'"' || sought == u'\'') {
                if (u == u'\\') {
                    // The positions are kept so that Truncate can tell an escaping backslash from
                    // one that was itself escaped.
                    escapers_.push_back(i - 1);
                    if (i < length) {
                        i++;
                    } else {
                        skip_ = true;
                    }
                }
            } else if (WChar closer = ZvmSourceStream::GetClosingChar(u)) {
                open_.push_back(closer);
            }
        }
        pos_ = i;
        return found_ >= 0 ? static_cast<uint32_t>(found_) : length;
    }

    // The statement now ends at n.
    void Truncate(uint32_t n) {
        // If the cut removes nothing already scanned and no ';' was found, the state still holds.
        if (pos_ <= n && found_ < 0) return;
        found_ = -1;
        if (pos_ > n) pos_ = n;
        while (!escapers_.empty() && escapers_.back() >= n) escapers_.pop_back();
        // If the last unit kept is an escaping backslash, the next one added is escaped again. In
        // a string ending in two backslashes at 3 and 4, the first escapes the second; removing
        // the second as a continuation mark leaves n = 4, and 3 is n - 1, so skip_ is set.
        skip_ = n > 0 && !escapers_.empty() && escapers_.back() == n - 1;
    }

private:
    std::vector<WChar> open_;
    std::vector<uint32_t> escapers_;  // backslashes that escape the next unit
    uint32_t pos_ = 0;
    int64_t found_ = -1;
    bool skip_ = false;
};

}  // namespace

ZvmCompiler::ZvmCompiler() : m_macroMode(0), m_lineNumberSymbol(0) {
    // Until Initialize names a target, code goes to the module image.
    m_output = &m_image;
    FillTable(m_typeNames, kTypeNames, 9);
    FillTable(m_storageNames, kStorageNames, 6);
}

ZvmCompiler::~ZvmCompiler() {
    m_blocks.DeleteAll();
    m_directiveBlocks.DeleteAll();
    m_macros.RemoveAll();
    m_literals.RemoveAll();
    m_symbols.RemoveAll();
}

// The end is tested after the units compared equal, so both strings end together there. "ab"
// against "abc" fails on the terminator against 'c', before either is read past its end.
bool ZvmCompiler::EqualsNoCase(const WChar* a, const WChar* b) {
    for (;; a++, b++) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (!*a) return true;
    }
}

int32_t ZvmCompiler::FindKeyword(const WChar* word) {
    // The count must equal the number of words in kKeywords; the same holds for 16 and kDirectives
    // below.
    return FindNoCase(kKeywords, 33, word);
}

int32_t ZvmCompiler::FindDirective(const WChar* word) {
    return FindNoCase(kDirectives, 16, word);
}

// Starts a new module. The target is just remembered here; code is collected in m_image until
// FinishSource links it.
AxoError ZvmCompiler::Initialize(ZvmExecutionImage* target, const char* fileName) {
    m_externNames.RemoveAll();
    m_typeNames.RemoveAll();
    m_storageNames.RemoveAll();
    m_symbols.RemoveAll();
    m_blocks.DeleteAll();
    m_blockKind = -1;
    m_target = target;
    m_image.Clear();
    m_output = &m_image;
    // Opens the function "@Initialize", which takes in the code of top-level statements.
    // FinishSource writes the Return that ends it.
    m_output->WriteByte(kZvmOpEnter);
    m_output->WriteStringLiteral(EWideString(u"@Initialize"));
    WriteUint32(0);
    m_macroMode.Store(0);
    // A null name leaves the symbol empty, and the first source or statement that has a name then
    // fills it in.
    m_fileNameSymbol.SetText(EWideString(fileName ? fileName : ""));
    m_errorCount = 0;
    m_warningCount = 0;
    m_forPasses = 0;
    m_expansions = 0;
    FillTable(m_typeNames, kTypeNames, 9);
    FillTable(m_storageNames, kStorageNames, 6);
    return kAxoSuccess;
}

// The caller owns the file returned; a file that cannot be opened gives null.
AxoFileObject* ZvmCompiler::OpenIncludeFile(const char* path) {
    auto* file = new ERawFile();
    if (file->Open(path, 0x12) != kAxoSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}

// Answering success lets compiling go on after the error. Any other answer makes CompileSource
// stop and return it, so whoever compiles has to look at the count as well as at the result.
AxoError ZvmCompiler::OnError(const char*, const char*, int32_t) {
    m_errorCount++;
    return kAxoSuccess;
}

AxoError ZvmCompiler::OnWarning(const char*, const char*, int32_t) {
    m_warningCount++;
    return kAxoSuccess;
}

AxoError ZvmCompiler::Warn(AxoError message) {
    return OnWarning(AxoErrorText(message), m_fileName.GetText(), m_lineNumber);
}

// The text is built in a member, so it outlives this call, but the next call overwrites it.
AxoError ZvmCompiler::ComposeError(const char* before, const EWideString& middle,
                                   const char* after) {
    m_errorText = before;
    m_errorText += EString(middle.GetText());
    m_errorText += after;
    return AxoErrorFromText(m_errorText.GetText());
}


// A statement goes on to the next line when, with comment and trailing blanks removed, it ends in
// '\', ',', '+' or '('. The '\' is dropped; the others stay as part of the code. An error in one
// statement is reported and the next is still compiled, unless OnError answers otherwise.
AxoError ZvmCompiler::CompileSource(ZvmSourceStream* source, const char* fileName) {
    // Errors are reported under this source's name even when a statement
    // changed the current file.
    const EString sourceName(fileName ? fileName : "");
    m_fileName = sourceName;
    if (m_fileNameSymbol.GetText().IsEmpty()) {
        m_fileNameSymbol.SetText(EWideString(sourceName.GetText()));
    }
    int32_t counter = 1;
    while (source->GetReadIndex() < source->GetLength()) {
        ZvmSourceStream statement;
        statement = u"";
        // Errors name the line on which the statement began, not the last one joined to it.
        const int32_t line = counter;
        // The first line, and the line after a cut or a '\', are searched for
        // ';' from the start of the statement; others from their own start.
        bool fromStart = true;
        StartScan scan;
        for (;;) {
            const uint32_t p = source->GetReadIndex();
            source->SkipLine();
            counter++;
            const uint32_t lineStart = statement.GetLength();
            const uint32_t end = source->GetReadIndex();
            if (end > p) {
                statement.Append(source->GetText() + p, static_cast<int32_t>(end - p));
            }
            bool cut = false;
            // With bit 2 of the macro mode the comment is left in, so that macros see it;
            // CompileStatement cuts it after expansion.
            if (!(m_macroMode.GetValue() & 2)) {
                uint32_t at;
                if (fromStart) {
                    at = scan.Find(statement);
                } else {
                    // Starting at this line ignores brackets opened on earlier ones. After "f("
                    // the line "a, ; note" is cut at its ';', though the '(' is still open.
                    statement.SetReadIndex(lineStart);
                    at = statement.SkipToChar(u';', 0);
                }
                if (at < statement.GetLength()) {
                    statement.SetLength(at);
                    cut = true;
                }
            }
            // Blanks and the line end go before the last character is looked at. "a + ; note"
            // becomes "a +" and so still continues.
            uint32_t n = statement.GetLength();
            while (n > 0 && statement.GetAt(n - 1) <= 0x20) n--;
            statement.SetLength(n);
            bool more = false;
            bool backslash = false;
            if (n > 0) {
                WChar last = statement.GetAt(n - 1);
                if (last == u'\\') {
                    statement.SetLength(n - 1);
                    more = backslash = true;
                } else if (last == u',' || last == u'+' || last == u'(') {
                    more = true;
                }
            }
            // The scan must learn of the cut, the trimming and the removed '\', or it would resume
            // beyond the end of the text.
            scan.Truncate(statement.GetLength());
            fromStart = cut || backslash;
            // A continuation mark on the source's last line has nothing to join, and the statement
            // is compiled as it stands.
            if (!more || source->GetReadIndex() >= source->GetLength()) break;
        }
        statement.SetReadIndex(0);
        AxoError r = CompileStatement(&statement, line, nullptr, true);
        if (r != kAxoSuccess) {
            AxoError e = OnError(AxoErrorText(r), sourceName.GetText(), line);
            if (e != kAxoSuccess) return e;
        }
    }
    return kAxoSuccess;
}

// The order of steps matters: text macros, statement macros, late text macros, the late comment
// cut, then recording or skipping by the innermost directive block, and last the compiling itself.
// The read index on entry is where the statement starts.
AxoError ZvmCompiler::CompileStatement(ZvmSourceStream* statement, int32_t lineNumber,
                                       const char* fileName, bool statementMacros) {
    DepthGuard guard(this);
    if (AxoError e = guard.Check()) return e;
    m_lineNumber = lineNumber;
    if (fileName && *fileName) {
        m_fileName = fileName;
        if (m_fileNameSymbol.GetText().IsEmpty()) m_fileNameSymbol.SetText(EWideString(fileName));
    }
    uint32_t n = m_directiveBlocks.GetLength();
    ZvmDirectiveBlock* top = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
    bool recording =
        top && (top->kind == ZvmDirectiveBlock::kMacro || top->kind == ZvmDirectiveBlock::kFor);
    // Bit 1 turns on statement macros, 2 delays the comment cut, 4 moves text macros after
    // statement macros, and 8 turns text macros off. The value is read once, so a macro that
    // changes @macromode affects the next statement, not this one.
    const int64_t mode = m_macroMode.GetValue();
    if (!recording && !(mode & (4 | 8))) {
        if (AxoError e = ExpandTextMacro(statement)) return e;
    }
    uint32_t start = statement->GetReadIndex();
    if (statementMacros && (mode & 1) && (!top || top->skipState == 0)) {
        statement->SetReadIndex(start);
        const bool blank = statement->SkipSpace() != 0;
        statement->SetReadIndex(start);
        if (!blank) {
            bool done = false;
            if (AxoError e = TryStatementMacros(statement, start, &done)) return e;
            if (done) return kAxoSuccess;
            // A macro's body may have opened or closed directive blocks.
            n = m_directiveBlocks.GetLength();
            top = n ? m_directiveBlocks.GetAt(n - 1) : nullptr;
        }
    }
    // Lines being recorded are left unexpanded, so that their macros are expanded when the
    // recorded lines are run.
    if (!recording && !(mode & 8) && (mode & 4)) {
        if (AxoError e = ExpandTextMacro(statement)) return e;
        start = 0;
    }
    if (mode & 2) {
        statement->SetReadIndex(start);
        uint32_t at = statement->SkipToChar(u';', 0);
        if (at < statement->GetLength()) statement->SetLength(at);
        start = 0;
    }
    // Return to the start, as the steps above may have moved the read index.
    statement->SetReadIndex(start);
    int kind = 0;
    EWideString word = statement->GetToken(&kind);
    const int32_t directive = FindDirective(word.GetText());
    if (top) {
        recording = top->kind == ZvmDirectiveBlock::kMacro || top->kind == ZvmDirectiveBlock::kFor;
        // Anything but @EndMacro belongs to the body, other directives included. The statement is
        // the caller's, so a copy is stored; in a skipped region the line is just dropped.
        if (top->kind == ZvmDirectiveBlock::kMacro && directive != 13) {
            if (top->skipState == 0) {
                top->recordedLines.SetAt(top->recordedLines.GetLength(), statement->Duplicate());
            }
            return kAxoSuccess;
        }
        // Inner loops are counted so that the right @Next ends the recording. From nesting 0, an
        // inner @For gives 1, its @Next 0, and both are recorded; the loop's own @Next gives -1
        // and falls through to be carried out.
        if (top->kind == ZvmDirectiveBlock::kFor) {
            if (directive == 9) top->nesting++;
            if (directive == 10) top->nesting--;
            if (static_cast<int32_t>(top->nesting) >= 0) {
                if (top->skipState == 0) {
                    top->recordedLines.SetAt(top->recordedLines.GetLength(),
                                             statement->Duplicate());
                }
                return kAxoSuccess;
            }
        }
        // These kinds are the directive numbers of the @If family. In a branch not taken, just
        // that family is still handled, which keeps nested @If and @EndIf paired.
        if (top->kind >= 3 && top->kind <= 6 && top->skipState != 0 &&
            (directive < 3 || directive > 6)) {
            return kAxoSuccess;
        }
    }
    if (word.IsEmpty()) return kAxoSuccess;

    AxoError r = kAxoSuccess;
    if (directive >= 0) {
        r = CompileDirective(directive, statement);
    } else {
        // A macro function at any depth, not just the innermost block, restricts statements to
        // directives.
        for (uint32_t i = 0; i < m_directiveBlocks.GetLength(); i++) {
            if (m_directiveBlocks.GetAt(i)->macroFunctionFrame) {
                return AXO_ERROR_TEXT(u8"マクロ関数内では擬似命令以外は使用できません。");
            }
        }
        const int32_t keyword = FindKeyword(word.GetText());
        if (keyword >= 0) {
            r = CompileKeyword(keyword, statement);
        } else {
            // A type name may begin a declaration or an expression. If an operator follows, it is
            // an expression; if the next word is no operator, it is a declaration. Any other error
            // from the operator parser is passed on.
            if (FindTypeIndex(word.GetText()) >= 0) {
                EWideString next = statement->GetToken(&kind);
                ZvmOperatorInfo info;
                AxoError op = ParseOperator(&info, next.GetText(), false);
                if (op != kAxoSuccess && op != UnknownOperator()) return op;
                if (op != kAxoSuccess) {
                    statement->SetReadIndex(start);
                    return CompileDeclaration(statement);
                }
            }
            statement->SetReadIndex(start);
            // Inside a Data block a bare line is handled as if it began with Constant, which is
            // keyword 5.
            if (m_blockKind == 6) return CompileKeyword(5, statement);
            if (AxoError e = CompileExpression(statement, 0, nullptr)) return e;
            // The value of an expression used as a statement is not wanted, so it is released.
            m_output->WriteByte(kZvmOpFree);
            return kAxoSuccess;
        }
    }
    if (r != kAxoSuccess) return r;
    // Directives and keywords must use up the whole statement. Declarations and expressions have
    // returned above and do not come here.
    EWideString rest = statement->GetToken(&kind);
    if (!rest.IsEmpty()) {
        return ComposeError(PLAT_SJIS(u8"ステートメントの末尾に謎の構文 '"), rest,
                            PLAT_SJIS(u8"' を発見しました。"));
    }
    return kAxoSuccess;
}



AxoError ZvmCompiler::CompileDeclaration(ZvmSourceStream* statement) {
    return CompileVariable(statement);
}

// Runs the epilogue macro, reports an unclosed block, ends the initialiser and links the module,
// in that order. The epilogue comes first, so blocks it closes are not reported.
AxoError ZvmCompiler::FinishSource() {
    {
        const int32_t at = m_macros.FindIndex(u"@epilogue");
        ENamedEntry* entry = m_macros.GetAt(static_cast<uint32_t>(at));
        // The index may lead to an entry with another name, so the name is compared before the
        // entry is used.
        if (entry && entry->Compare(u"@epilogue") == 0) {
            if (AxoError r = ExpandMacro(static_cast<ZvmMacro*>(entry->GetObject()), nullptr,
                                         nullptr)) {
                if (AxoError e = OnError(AxoErrorText(r), m_fileName.GetText(), m_lineNumber)) {
                    return e;
                }
            }
        }
    }
    if (m_blockKind != -1) {
        const char* message;
        // The kinds are keyword numbers; ElseIf and Else are reported as the If they belong to.
        switch (m_blockKind) {
            case 6: message = PLAT_SJIS(u8"Data ブロックが閉じられていません。"); break;
            case 8: message = PLAT_SJIS(u8"Structure ブロックが閉じられていません。"); break;
            case 10: message = PLAT_SJIS(u8"Function ブロックが閉じられていません。"); break;
            case 12:
            case 13:
            case 14: message = PLAT_SJIS(u8"If ブロックが閉じられていません。"); break;
            case 16: message = PLAT_SJIS(u8"Begin ブロックが閉じられていません。"); break;
            case 27: message = PLAT_SJIS(u8"For ブロックが閉じられていません。"); break;
            case 29: message = PLAT_SJIS(u8"While ブロックが閉じられていません。"); break;
            case 31: message = PLAT_SJIS(u8"Repeat ブロックが閉じられていません。"); break;
            default: message = PLAT_SJIS(u8"制御ブロックが閉じられていません。"); break;
        }
        if (AxoError e = OnError(message, m_fileName.GetText(), m_lineNumber)) return e;
        // An unclosed Function or Structure leaves the output on the target:
        // the initialiser's Return belongs to the module, so the open blocks
        // are dropped and the output goes back to it.
        m_blocks.DeleteAll();
        m_blockKind = -1;
    }
    // The initialiser is closed in the module whatever the output was.
    m_output = &m_image;
    // Ends the function that Initialize opened, and has to be in the stream before the module is
    // linked.
    m_output->WriteByte(kZvmOpReturn);
    m_output->WriteByte(1);
    m_output->CommitCode();
    if (!m_target) return kAxoErrorInvalidParam;
    // The module's code starts where the target's stream ends.
    const uint32_t entry = m_target->GetStreamLength();
    m_target->CommitCode();
    // A refused link appends none of the module's code, so its entry would
    // run whatever follows: the refusal is reported and no entry added.
    if (AxoError e = m_target->LinkModule(m_image, 0)) {
        // With OnError as above, a refused link is counted and success is returned.
        return OnError(AxoErrorText(e), m_fileName.GetText(), m_lineNumber);
    }
    m_target->AddModuleEntry(entry);
    return kAxoSuccess;
}

// Looks through directive blocks from the innermost outward, then the global symbols, then the
// built-in names, so an inner symbol hides an outer one. An entry without an object is passed
// over. The object returned stays the compiler's.
ZvmObject* ZvmCompiler::FindSymbol(const WChar* name) {
    for (uint32_t i = m_directiveBlocks.GetLength(); i > 0; i--) {
        ZvmDirectiveBlock* block = m_directiveBlocks.GetAt(i - 1);
        if (!block) continue;
        ENamedEntryArray& scope = block->scopeSymbols;
        int32_t at = scope.FindIndex(name);
        ENamedEntry* entry = scope.GetAt(static_cast<uint32_t>(at));
        if (entry && entry->Compare(name) == 0 && entry->GetObject()) {
            return static_cast<ZvmObject*>(entry->GetObject());
        }
    }
    int32_t at = m_symbols.FindIndex(name);
    ENamedEntry* entry = m_symbols.GetAt(static_cast<uint32_t>(at));
    if (entry && entry->Compare(name) == 0 && entry->GetObject()) {
        return static_cast<ZvmObject*>(entry->GetObject());
    }
    if (EqualsNoCase(name, u"@macromode")) return &m_macroMode;
    if (EqualsNoCase(name, u"@linenum")) {
        // One object serves all lookups, so its value changes with the next lookup on another
        // line.
        m_lineNumberSymbol.Store(m_lineNumber);
        return &m_lineNumberSymbol;
    }
    if (EqualsNoCase(name, u"@filename")) return &m_fileNameSymbol;
    return nullptr;
}

void ZvmCompiler::PopDirectiveBlock() {
    uint32_t n = m_directiveBlocks.GetLength();
    if (n == 0) return;
    ZvmDirectiveBlock* block = m_directiveBlocks.GetAt(n - 1);
    m_directiveBlocks.RemoveAt(n - 1);
    delete block;
}

// Takes over the block, which PopControlBlock deletes. m_blockKind mirrors the kind of the top
// block and has to change along with the stack.
void ZvmCompiler::PushControlBlock(ZvmControlBlock* block) {
    m_blocks.SetAt(m_blocks.GetLength(), block);
    m_blockKind = static_cast<int32_t>(block->kind);
}

void ZvmCompiler::PopControlBlock() {
    uint32_t n = m_blocks.GetLength();
    if (n == 0) return;
    ZvmControlBlock* block = m_blocks.GetAt(n - 1);
    m_blocks.RemoveAt(n - 1);
    delete block;
    // n is the length before the removal, so the new top is at n - 2; -1 stands for no open block.
    ZvmControlBlock* top = n > 1 ? m_blocks.GetAt(n - 2) : nullptr;
    m_blockKind = top ? static_cast<int32_t>(top->kind) : -1;
}

ZvmControlBlock* ZvmCompiler::FindControlBlock(uint32_t minKind, uint32_t maxKind,
                                               int32_t* depth) const {
    uint32_t n = m_blocks.GetLength();
    for (uint32_t i = n; i > 0; i--) {
        ZvmControlBlock* block = m_blocks.GetAt(i - 1);
        if (block && block->kind >= minKind && block->kind <= maxKind) {
            // The depth counts the blocks inside the one found. With a For holding an If, a search
            // for 27 to 31 finds the For at depth 1.
            if (depth) *depth = static_cast<int32_t>(n - i);
            return block;
        }
    }
    return nullptr;
}

void ZvmCompiler::PatchJumpList(ZvmControlBlock* block, uint32_t target) {
    for (uint32_t i = 0; i < block->exitJumps.GetLength(); i++) {
        // The array holds pointers, but these are really stream positions stored in pointer form;
        // they must not be dereferenced or deleted.
        auto p = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block->exitJumps.GetAt(i)));
        // A jump is relative to the end of its four-byte operand: from an operand at 100 to a
        // target at 160 it is 56. A target further back wraps in the subtraction and becomes
        // negative in the cast.
        m_output->PatchInt32(p, static_cast<int32_t>(target - p - 4));
    }
}

namespace {

// The text of a String "Calculate" may come from outside the program, and
// its member calls reach String "Call" and through it built-in functions
// that change the whole process (the processor features among them). The
// compiler made for it therefore evaluates with native calls switched off;
// a compiler compiling source keeps them.
AxoError Calculate(const WChar* text, ZvmObject** result) {
    ZvmCompiler compiler;
    compiler.GetContext().SetNativeCallsAllowed(false);
    // The compiler and stream last for this one call, so nothing one text defines is seen by the
    // next.
    ZvmSourceStream stream(text);
    return compiler.EvaluateConstantExpression(result, &stream, 0, nullptr, 1);
}

}  // namespace

// Hands Calculate to the runtime as its evaluator, so the runtime reaches the compiler through a
// function pointer.
void zvmInstallCalculate() {
    zvmSetEvaluator(&Calculate);
}
