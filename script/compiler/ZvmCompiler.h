// The script compiler: source text into code of a module image, and
// constant expressions evaluated while compiling.
//
// A host constructs it, calls Initialize with the target image, CompileSource
// once per source and FinishSource at the end, which links the module into
// the target. Errors and warnings go through OnError and OnWarning, the
// host's override points. EvaluateConstantExpression also serves without
// Initialize (the String member "Calculate").
#pragma once

#include <cstdint>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "base/EString.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInstructionSet.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmSourceStream.h"
#include "script/runtime/ZvmStrTagArray.h"
#include "script/runtime/ZvmString.h"

class AxoFileObject;

// An operator word as ParseOperator reads it.
struct ZvmOperatorInfo {
    enum Kind : int {
        kAssignment = 0,
        kMember = 1,
        kIndex = 2,
        kComparison = 3,
        kUnary = 4,
        kBinary = 5,
    };
    int kind = -1;
    // Binary code, or assignment code (-1 plain, 0 to 7 compound).
    int code = 0;
    // Unary code; binary "+" and "-" give 0 and 1, other binaries 4.
    int unaryCode = 4;
    int compareCode = 0;
};

// A label of a function: its address once placed, and the Goto operands
// waiting for it.
struct ZvmLabelRecord : public AxoObject {
    int32_t address = -1;
    EPtrArray pendingJumps;  // u32 code positions
};

// The record of an open statement block.
class ZvmControlBlock : public AxoObject {
    AXO_DECLARE_CLASS(ZvmControlBlock, AxoObject)

public:
    explicit ZvmControlBlock(uint32_t kind = 0) : kind(kind) {}

    uint32_t kind;
    EWideString name;
    uint8_t lazyScope = 0;
    uint8_t gotoSeen = 0;
    uint8_t refused = 0;  // a Structure refused inside another block: writes nothing
    uint32_t argumentCount = 0;
    uint32_t position = 0;
    EPtrArray exitJumps;  // u32 code positions of 4-byte offsets
    EObjArray<ZvmObject> prototypes;
    ZvmStrTagArray localNames;
    ENamedEntryArray labels;  // name -> ZvmLabelRecord
};

// A record of the directive-block stack.
class ZvmDirectiveBlock : public AxoObject {
    AXO_DECLARE_CLASS(ZvmDirectiveBlock, AxoObject)

public:
    enum : uint32_t { kIf = 3, kFor = 9, kMacro = 12, kScope = 16 };
    explicit ZvmDirectiveBlock(uint32_t kind = kScope) : kind(kind) {}

    uint32_t kind;
    uint8_t macroFunctionFrame = 0;
    uint8_t statementMacroFrame = 0;
    uint32_t skipState = 0;
    uint32_t nesting = 0;
    ENamedEntryArray scopeSymbols;
    EObjArray<ZvmSourceStream> recordedLines;
    EWideString macroName;
    EWideString patternText;
    EObjArray<EWideString> parameterNames;
    EWideString elementVariable;
    EWideString arrayExpression;
    EWideString counterVariable;
    EWideString initialValue;
    EWideString limit;
    EWideString condition;
    EWideString stepStatement;
};

class EFormatElement;

// A macro defined by @Macro ... @EndMacro: a statement macro with its
// compiled syntax pattern, or a macro function with its parameter names.
class ZvmMacro : public AxoObject {
    AXO_DECLARE_CLASS(ZvmMacro, AxoObject)

public:
    ZvmMacro();
    ~ZvmMacro() override;
    ZvmMacro(const ZvmMacro&) = delete;
    ZvmMacro& operator=(const ZvmMacro&) = delete;

    EObjArray<ZvmSourceStream> recordedLines;
    uint8_t macroFunction = 0;
    EWideString name;
    // Root sequence of the pattern; without children when it did not compile.
    EFormatElement* pattern;
    EObjArray<EWideString> parameterNames;
};

class ZvmCompiler : public AxoObject {
    AXO_DECLARE_CLASS(ZvmCompiler, AxoObject)

public:
    // The one limit on the nesting of statements, expressions and constant
    // expressions compiling inside one another.
    static constexpr int32_t kMaxNestingDepth = 256;

    ZvmCompiler();
    ~ZvmCompiler() override;
    ZvmCompiler(const ZvmCompiler&) = delete;
    ZvmCompiler& operator=(const ZvmCompiler&) = delete;

    virtual AxoError Initialize(ZvmExecutionImage* target, const char* fileName);
    virtual AxoError CompileSource(ZvmSourceStream* source, const char* fileName);
    virtual AxoError CompileStatement(ZvmSourceStream* statement, int32_t lineNumber,
                                      const char* fileName, bool statementMacros);
    virtual AxoError FinishSource();
    virtual AxoFileObject* OpenIncludeFile(const char* path);
    virtual AxoError OnError(const char* message, const char* fileName, int32_t line);
    virtual AxoError OnWarning(const char* message, const char* fileName, int32_t line);
    virtual AxoError ExpandTextMacro(ZvmSourceStream* statement);
    virtual ZvmObject* FindSymbol(const WChar* name);

    // Expressions.
    AxoError CompileExpression(ZvmSourceStream* s, int32_t minimum, const WChar* terminators);
    AxoError CompileArgumentList(uint32_t* count, ZvmSourceStream* s);
    AxoError ParseOperator(ZvmOperatorInfo* info, const WChar* word, bool unaryOnly);
    static int32_t GetOperatorPrecedence(const ZvmOperatorInfo& info);
    static int32_t GetUnaryPrecedence(const ZvmOperatorInfo& info);
    int32_t FindTypeIndex(const WChar* name) const;
    static int32_t FindStorageClass(const WChar* name);
    int32_t FindLocalVariable(const WChar* name) const;
    int32_t FindGlobalVariable(const WChar* name, uint32_t operandPosition);
    int32_t FindStaticVariable(const WChar* name, uint32_t operandPosition);

    // Constant expressions; the caller owns the result.
    AxoError EvaluateConstantExpression(ZvmObject** result, ZvmSourceStream* s, int32_t minimum,
                                        const WChar* terminators, uint8_t valueMode);

    // The statement-block stack.
    void PushControlBlock(ZvmControlBlock* block);
    void PopControlBlock();
    ZvmControlBlock* FindControlBlock(uint32_t minKind, uint32_t maxKind, int32_t* depth) const;
    void PatchJumpList(ZvmControlBlock* block, uint32_t target);
    EObjArray<ZvmControlBlock>& GetControlBlocks() { return m_blocks; }
    int32_t GetCurrentBlockKind() const { return m_blockKind; }

    // The directive-block stack (the top is the last element).
    void PushDirectiveBlock(ZvmDirectiveBlock* block) {
        m_directiveBlocks.SetAt(m_directiveBlocks.GetLength(), block);
    }
    void PopDirectiveBlock();
    EObjArray<ZvmDirectiveBlock>& GetDirectiveBlocks() { return m_directiveBlocks; }

    // Tables.
    ENamedEntryArray& GetSymbolTable() { return m_symbols; }
    ZvmStrTagArray& GetExternNames() { return m_externNames; }
    ZvmStrTagArray& GetTypeNames() { return m_typeNames; }
    ZvmInteger& GetMacroMode() { return m_macroMode; }
    ZvmExecutionImage* GetOutputImage() { return m_output; }
    ZvmExecutionImage& GetModuleImage() { return m_image; }
    ZvmContext& GetContext() { return m_context; }

    // The message of ParseOperator for a word that is no operator.
    static AxoError UnknownOperator();
    static int32_t FindKeyword(const WChar* word);
    // Equal after folding A-Z to a-z.
    static bool EqualsNoCase(const WChar* a, const WChar* b);
    static int32_t FindDirective(const WChar* word);

    // Passes of @For loops one compilation may run before it fails: a loop
    // whose counter steps over its limit would otherwise never end.
    static constexpr int32_t kDefaultForPassLimit = 100000;
    void SetForPassLimit(int32_t limit) { m_forPassLimit = limit; }
    int32_t GetForPassLimit() const { return m_forPassLimit; }
    // Macro expansions one compilation may run before it fails: a macro
    // that calls itself more than once per level would otherwise take time
    // that doubles with every level the nesting limit allows.
    static constexpr int32_t kDefaultExpansionLimit = 1000000;
    void SetExpansionLimit(int32_t limit) { m_expansionLimit = limit; }
    int32_t GetExpansionLimit() const { return m_expansionLimit; }

    // Macros (ZvmCompilerMacro.cpp).
    AxoError ExpandMacro(ZvmMacro* macro, EObjArray<EWideString>* arguments, ZvmObject** result);
    AxoError ParseMacroArguments(EObjArray<EWideString>* arguments, ZvmSourceStream* s);
    // The macro function of that name, or null.
    ZvmMacro* FindMacroFunction(const WChar* name);
    // A call of a macro function with its arguments at the read index; the
    // caller owns the result, which is never null on success.
    AxoError CallMacroFunction(ZvmMacro* macro, ZvmSourceStream* s, ZvmObject** result);
    ENamedEntryArray& GetMacroTable() { return m_macros; }
    // A word token that can name a macro, a parameter or a macro variable:
    // not a number.
    static bool IsMacroWord(const EWideString& word, int kind);
    ENamedEntryArray& GetLiteralTable() { return m_literals; }

    int32_t GetErrorCount() const { return m_errorCount; }
    int32_t GetWarningCount() const { return m_warningCount; }
    int32_t GetLineNumber() const { return m_lineNumber; }
    const EString& GetFileName() const { return m_fileName; }

protected:
    // A statement keyword with its line after the keyword.
    virtual AxoError CompileKeyword(int32_t keyword, ZvmSourceStream* statement);
    // A directive with its line after the directive word.
    virtual AxoError CompileDirective(int32_t directive, ZvmSourceStream* statement);
    // A type name and a name: a variable declaration.
    virtual AxoError CompileDeclaration(ZvmSourceStream* statement);

    // Directive handlers, each with its line after the directive word.
    AxoError DirectiveError(ZvmSourceStream* s);
    AxoError DirectiveWarning(ZvmSourceStream* s);
    AxoError DirectiveCompile(ZvmSourceStream* s);
    AxoError DirectiveIf(ZvmSourceStream* s);
    AxoError DirectiveElseIf(ZvmSourceStream* s);
    AxoError DirectiveElse(ZvmSourceStream* s);
    AxoError DirectiveEndIf(ZvmSourceStream* s);
    AxoError DirectiveLet(ZvmSourceStream* s);
    AxoError DirectiveLocal(ZvmSourceStream* s);
    AxoError DirectiveFor(ZvmSourceStream* s);
    AxoError DirectiveNext(ZvmSourceStream* s);
    AxoError DirectiveLiteral(ZvmSourceStream* s);
    AxoError DirectiveMacro(ZvmSourceStream* s);
    AxoError DirectiveEndMacro(ZvmSourceStream* s);
    AxoError DirectiveExitMacro(ZvmSourceStream* s);
    AxoError DirectiveUndefMacro(ZvmSourceStream* s);
    // The statement macros tried on a line; *done when one compiled it.
    AxoError TryStatementMacros(ZvmSourceStream* statement, uint32_t start, bool* done);

public:
    // Includes nest at most this deep; a file that includes itself stops
    // here instead of exhausting the stack.
    static constexpr int32_t kMaxIncludeDepth = 64;

    // Statement handlers, each with its line after the keyword.
    AxoError CompileInclude(ZvmSourceStream* s);
    AxoError CompileDeclareType(ZvmSourceStream* s);
    AxoError CompileDeclareDef(ZvmSourceStream* s);
    AxoError CompileExternDef(ZvmSourceStream* s);
    AxoError CompileVariable(ZvmSourceStream* s);
    AxoError CompileConstant(ZvmSourceStream* s);
    AxoError CompileData(ZvmSourceStream* s);
    AxoError CompileEndData(ZvmSourceStream* s);
    AxoError CompileStructure(ZvmSourceStream* s);
    AxoError CompileEndStruct(ZvmSourceStream* s);
    void CloseRefusedConstructor();
    AxoError CompileFunction(ZvmSourceStream* s);
    AxoError CompileEndFunc(ZvmSourceStream* s);
    AxoError CompileReturn(ZvmSourceStream* s);
    AxoError CompileIf(ZvmSourceStream* s);
    AxoError CompileElseIf(ZvmSourceStream* s);
    AxoError CompileElse(ZvmSourceStream* s);
    AxoError CompileEndIf(ZvmSourceStream* s);
    AxoError CompileBegin(ZvmSourceStream* s);
    AxoError CompileEnd(ZvmSourceStream* s);
    AxoError CompileFor(ZvmSourceStream* s);
    AxoError CompileNext(ZvmSourceStream* s);
    AxoError CompileWhile(ZvmSourceStream* s);
    AxoError CompileEndWhile(ZvmSourceStream* s);
    AxoError CompileRepeat(ZvmSourceStream* s);
    AxoError CompileUntil(ZvmSourceStream* s);
    AxoError CompileBreak(ZvmSourceStream* s);
    AxoError CompileContinue(ZvmSourceStream* s);
    AxoError CompileTry(ZvmSourceStream* s);
    AxoError CompileCatch(ZvmSourceStream* s);
    AxoError CompileEndTry(ZvmSourceStream* s);
    AxoError CompileThrow(ZvmSourceStream* s);
    AxoError CompileGoto(ZvmSourceStream* s);
    AxoError CompileLabel(ZvmSourceStream* s);
    AxoError ParseArgumentList(ZvmSourceStream* s, std::vector<uint32_t>* types,
                               std::vector<EWideString>* names);
    // Enter of a plain name space without a name.
    void WriteEmptyEnter();
    // Break and Continue.
    AxoError CompileLoopJump(ZvmSourceStream* s, bool isBreak);
    // A jump (ConditionalJump with its sense) to a known position.
    void WriteJumpBack(uint8_t opcode, int sense, uint32_t target);
    void EmitArgumentDeclarations(ZvmControlBlock* block, const std::vector<uint32_t>& types,
                                  const std::vector<EWideString>& names);

protected:

    // A message composed with a text in the middle (system code page).
    AxoError ComposeError(const char* before, const EWideString& middle, const char* after);
    AxoError Warn(AxoError message);
    // 4-byte operands of the output image, little-endian.
    void WriteInt32(int32_t value) { m_output->WriteBytes(&value, 4); }
    void WriteUint32(uint32_t value) { m_output->WriteBytes(&value, 4); }

private:
    // Keeps the nesting of compiling calls below the limit: deep brackets,
    // or a constant whose text compiles itself through "@", would otherwise
    // run the process out of stack.
    class DepthGuard {
    public:
        explicit DepthGuard(ZvmCompiler* c) : c_(c) { c_->m_depth++; }
        ~DepthGuard() { c_->m_depth--; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        AxoError Check() const {
            return c_->m_depth > kMaxNestingDepth
                       ? AXO_ERROR_TEXT(u8"式の入れ子が深すぎます。")
                       : kAxoSuccess;
        }

    private:
        ZvmCompiler* c_;
    };
    AxoError ParseOperatorWord(ZvmOperatorInfo* info, const WChar* word, bool unaryOnly,
                               bool warn);
    // The operator that continues an expression, with its precedence. The
    // kind stays -1 where the expression ends: at the end of the text, at a
    // terminator, or before an operator binding no tighter than the minimum
    // (left unread). A token that is no operator answers UnknownOperator.
    AxoError ReadNextOperator(ZvmSourceStream* s, int32_t minimum, const WChar* terminators,
                              ZvmOperatorInfo* info, EWideString* token, int32_t* precedence);
    AxoError CompileOperand(ZvmSourceStream* s, const WChar* terminators);
    AxoError CompileName(ZvmSourceStream* s, const EWideString& name, int32_t storage);
    AxoError WriteImmediate(ZvmObject* value);
    void WriteInteger(int64_t value);
    AxoError ReadString(ZvmSourceStream* s, EWideString* text);
    // A number at the read index, read in the base its text gives: a Real
    // when a "." is within it, else a 64-bit integer. False, with the read
    // index kept, when no number stands there.
    bool ReadNumber(ZvmSourceStream* s, bool* real, double* realValue, int64_t* integerValue);
    bool HasThisLocal() const { return FindLocalVariable(u"this") >= 0; }
    AxoError EvaluateOperand(ZvmObject** result, ZvmSourceStream* s, const WChar* terminators,
                             uint8_t valueMode);
    AxoError EvaluateNamed(ZvmObject** result, ZvmSourceStream* s, const EWideString& word,
                           const WChar* terminators, uint8_t valueMode);
    AxoError EvaluateLoop(ZvmObject** value, ZvmSourceStream* s, int32_t minimum,
                          const WChar* terminators, uint8_t valueMode);
    int32_t IsDefined(const WChar* name);
    bool AtTerminator(ZvmSourceStream* s, const WChar* terminators) const;

    ZvmStrTagArray m_externNames;
    ZvmStrTagArray m_typeNames;
    ZvmStrTagArray m_storageNames;
    ENamedEntryArray m_symbols;
    ENamedEntryArray m_literals;
    ENamedEntryArray m_macros;
    ZvmInteger m_macroMode;
    EObjArray<ZvmDirectiveBlock> m_directiveBlocks;
    ZvmInteger m_lineNumberSymbol;
    ZvmString m_fileNameSymbol;
    EObjArray<ZvmControlBlock> m_blocks;
    int32_t m_blockKind = -1;
    ZvmExecutionImage* m_target = nullptr;
    ZvmExecutionImage* m_output = nullptr;
    ZvmExecutionImage m_image;
    ZvmContext m_context;
    EString m_fileName;
    int32_t m_lineNumber = 0;
    int32_t m_errorCount = 0;
    int32_t m_warningCount = 0;
    EString m_errorText;
    int32_t m_depth = 0;
    int32_t m_includeDepth = 0;
    int32_t m_forPassLimit = kDefaultForPassLimit;
    int32_t m_forPasses = 0;
    int32_t m_expansionLimit = kDefaultExpansionLimit;
    int32_t m_expansions = 0;
};

// Installs the compiler as the evaluator of the String member "Calculate".
void zvmInstallCalculate();
