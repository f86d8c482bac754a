// The script type "String": a UTF-16 text that is also a parsing stream.
//
// The text lives in a ZvmSourceStream, so the members that scan text read
// it forward from the stream's read index.
#pragma once

#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmSourceStream.h"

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
    // A copy of the text; the copy's read index is 0.
    ZvmObject* Duplicate() override;

protected:
    ZvmSourceStream m_text;
};
