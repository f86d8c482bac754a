// The script type "String": a UTF-16 text that is also a parsing stream.
//
// The text lives in a ZvmSourceStream, so the members that scan text read
// it forward from the stream's read index.
#pragma once

#include "base/AxoError.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmSourceStream.h"

// The constant-expression evaluator behind "Calculate": the compiler sits
// above the runtime and installs it. It answers 0 with a new object (the
// caller's) or an error value.
using ZvmEvaluator = AxoError (*)(const WChar* text, ZvmObject** result);
void zvmSetEvaluator(ZvmEvaluator evaluator);
ZvmEvaluator zvmGetEvaluator();

// Calls the built-in or plug-in function of that name with the context's
// argument list; the execution context installs it. Its answer is the
// call's.
using ZvmNativeCaller = AxoError (*)(ZvmContext* context, ZvmArguments* arguments,
                                     const WChar* name);
void zvmSetNativeCaller(ZvmNativeCaller caller);

class ZvmString : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmString, ZvmObject)

public:
    ZvmString();
    explicit ZvmString(const WChar* text);

    ZvmSourceStream& GetText() { return m_text; }
    const ZvmSourceStream& GetText() const { return m_text; }
    // Replaces the text; the read index restarts at 0.
    void SetText(const WChar* text) { m_text = text; }
    void SetText(const EWideString& text) { m_text = text; }

    const WChar* GetTypeName() const override;

    // Its own C table for plug-ins, and the base's for other names.

    void* GetInterface(const WChar* name) override;
    // A copy of the text; the copy's read index is 0.
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Ordinal comparison by code units: negative, 0 or positive.
    static int32_t CompareTexts(const EWideString& a, const EWideString& b);

    // Member handlers, in the order of the names of row 4.
    AxoError OnGetLength(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnChar(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetChar(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnLeft(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRight(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMiddle(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMakeUpper(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMakeLower(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnTrimLeft(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnTrimRight(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCompare(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCompareNoCase(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCompareLeft(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCompareLeftNoCase(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnOffsetFilePath(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnParseFileDrive(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnParseFileDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnParseFileName(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnParseFileTitle(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnParseFileExtension(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnFind(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnReplace(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSeparate(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCalculate(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsMatchUsage(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetIndex(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSeekIndex(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSeekNext(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextChar(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextInteger(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextRealNumber(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextNeedChar(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextString(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextToken(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextEnclosedString(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnNextMatchUsage(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCall(ZvmContext* context, ZvmArguments* arguments);

protected:
    // The shared bodies of the member pairs.
    AxoError CompareMember(ZvmContext* context, ZvmArguments* arguments, bool noCase,
                           bool left);
    AxoError NextNumber(ZvmContext* context, ZvmArguments* arguments, bool real);
    AxoError Match(ZvmContext* context, ZvmArguments* arguments, EStreamWideString* subject,
                   int32_t maximum);
    // Pushes a pool String holding the text.
    AxoError PushPoolString(ZvmContext* context, const EWideString& text);

    ZvmSourceStream m_text;

private:
    // The plug-in table: its owner, then the entries.
    void* m_pluginTable[4] = {};
};
