// The engine's XML node.
//
// One class stands for elements, for the text between tags, for comments and
// for whole documents. The kind of a node follows from its fields alone:
//
//   element        tag = its name, any attributes and children
//   text node      empty tag, text = the characters, nothing else
//   comment        tag "!--", text = the comment from the "!" through "-->"
//   document root  empty tag and text, children = the top-level nodes
//
// Attribute values are kept as text, sorted by name (ordinal UTF-16 order,
// case-sensitive); children stay in document order and are owned by their
// parent. Typed getters and setters read and write the engine's number
// texts (suffix h for hexadecimal, o for octal), and backslash paths address
// nested elements, creating them on the way.
//
// Derived classes (lists that reuse the node) rely on the order of the
// virtual operations below.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "base/EString.h"

class AxoFileObject;
class EStreamBuffer;
class EStreamWideString;

// Reading and writing modes.
enum : int {
    kDescriptionXml = 0,        // entity and character references in values
    kDescriptionEscaped = 1,    // the older syntax: backslash escapes in values
    kDescriptionAutomatic = 2,  // reading: XML when the bytes begin "<?xml";
                                // writing: XML after a declaration
};

// Elements nested deeper than this below the node being read are refused
// with a reader error, so that no input can exhaust the stack.
constexpr int kMaxDescriptionDepth = 512;

class EDescription : public AxoObject {
    AXO_DECLARE_CLASS(EDescription, AxoObject)

public:
    EDescription();
    // A deep copy of the source's tag, text, attributes and children; the
    // copy has no parent.
    EDescription(const EDescription& source);
    EDescription& operator=(const EDescription&) = delete;
    // Deletes the children, last to first, then the attributes.
    ~EDescription() override;

    // A new empty node of this node's own kind; every child that the reader,
    // the copy and the path operations make comes from here.
    virtual EDescription* CreateDescription() const;
    // Told of a syntax error that fails a read (Shift-JIS text). Answers 0.
    virtual int ReportError(const char* message);
    // Told of a faulty reference that the reader repaired. Answers 0.
    virtual int ReportWarning(const char* message);

    // The attribute as a number; `def` when it is missing or not a number.
    virtual int32_t GetAttrInteger(const WChar* name, int32_t def) const;
    // Hexadecimal digits without sign or suffix; a present attribute without
    // any digit gives 0x80000000, only a missing one `def`.
    virtual uint32_t GetAttrHexadecimal(const WChar* name, uint32_t def) const;
    // As GetAttrInteger with one decimal point and no exponent.
    virtual double GetAttrReal(const WChar* name, double def) const;
    // A copy of the attribute's text, or of `def` (empty for null).
    virtual EWideString GetAttrString(const WChar* name, const WChar* def) const;
    // Decimal from -32768 to 32768, otherwise the 32-bit pattern as
    // hexadecimal with the suffix H ("00008001H", "0FFFFFFFFH").
    virtual void SetAttrInteger(const WChar* name, int32_t value);
    // Eight upper-case hexadecimal digits.
    virtual void SetAttrHexadecimal(const WChar* name, uint32_t value);
    // The fewest decimals that read back to the same value ("2.", "0.25").
    virtual void SetAttrReal(const WChar* name, double value);
    // The text unchanged; null stores an empty text.
    virtual void SetAttrString(const WChar* name, const WChar* value);

    // Replaces tag, text, attributes and children by copies of the source's;
    // the parent stays. Answers this node.
    EDescription& CopyFrom(const EDescription& source);

    // Null gives an empty text.
    void SetTag(const WChar* tag);
    void SetText(const WChar* text);
    EDescription* GetParent() const { return m_parent; }

    // Attributes. Names are matched case-sensitively.
    uint32_t GetAttributeCount() const { return m_attributes.GetLength(); }
    // Index of the attribute, or -1 when it is missing.
    int32_t FindAttribute(const WChar* name) const;
    // The entries in name order; each entry's object is an EWideString.
    const ENamedEntryArray& GetAttributes() const { return m_attributes; }
    void RemoveAttributeAt(int32_t index);
    void RemoveAllAttributes();

    // Children. Tags are matched ignoring ASCII letter case.
    uint32_t GetContentsCount() const { return m_contents.GetLength(); }
    // Null when the index is not below the count.
    EDescription* GetContentAt(int32_t index) const;
    // First child at or after `start` with the tag (null: a text node), or -1.
    int32_t FindContentIndex(int32_t start, const WChar* tag) const;
    // That child or null; `next` receives its index + 1, or -1 when none.
    EDescription* SearchContent(int32_t start, const WChar* tag, int32_t* next) const;
    // The child SearchContent finds, else a new child with the tag appended.
    // Null only when memory runs out.
    EDescription* GetOrCreateContent(int32_t start, const WChar* tag);
    // Appends the child and takes ownership of it. When the list cannot grow
    // the child is deleted and the answer is false.
    bool AddContent(EDescription* child);
    void RemoveContentAt(int32_t index);
    void RemoveAllContents();

    // Sets the text of the node (tag null) or of its first child with the tag
    // (made when missing): its only text child is made or replaced. Answers
    // 1, changing nothing, when the first child is not a plain text node.
    int SetContentText(const WChar* tag, const WChar* text);
    // Walks the backslash-separated path from this node, creating missing
    // elements; empty segments are skipped. Null only when memory runs out.
    EDescription* GetContentByPath(const WChar* path);
    // Stores a named value under the element at the path: as an attribute,
    // or, when it is longer than 32 units or holds a control, as the text of
    // a child element of that name.
    void SetValueByPath(const WChar* path, const WChar* name, const WChar* value);
    void SetValueByPath(const WChar* path, const WChar* name, int32_t value);

    // Reader (EDescriptionReader.cpp). Reads every byte buffered in `source`
    // (consuming them) into this node's attributes and children. `encoding`
    // applies unless a byte-order mark (UTF-8, UTF-16 either order) or the
    // XML declaration names one. Answers 0, 1 after a syntax error or for a
    // declared encoding the engine lacks (reported to ReportError with its
    // name; the node then stays as it was), or the encoding message for an
    // unknown encoding index (the node stays as it was too).
    AxoError ReadDescription(EStreamBuffer* source, int mode, int encoding);
    // Reads this node's content from the text's read index up to its end tag
    // or the end of the text. Answers 0, or the first nonzero answer of this
    // node or a child, leaving the rest of the text unread.
    AxoError ParseXML(EStreamWideString& text, int mode);

    // Writer (EDescriptionWriter.cpp). Writes this node and its subtree as
    // indented XML lines in the encoding; mode 2 puts the declaration first
    // (in UTF-16 after a byte-order mark). Two texts in a row are parted by
    // a processing instruction, so that they read back as two. Answers 0
    // whatever the file does.
    AxoError WriteDescription(AxoFileObject* file, int indent, int mode, int encoding);

    // Read directly by users; changed through SetTag and SetText.
    EWideString m_tag;
    EWideString m_text;

protected:
    EDescription* m_parent;
    ENamedEntryArray m_attributes;
    EObjArray<EDescription> m_contents;

private:
    // The attribute's value, or null when it is missing.
    const EWideString* FindValue(const WChar* name) const;
    // Stores the text (owned from here on) under the name.
    void StoreAttribute(const WChar* name, EWideString* value);
    // ParseXML with the depth of this node below the node the read began at.
    AxoError ParseContent(EStreamWideString& text, int mode, int depth);
};

// Replaces the entity references (lt gt quot amp nbsp) and the decimal and
// hexadecimal character references (&#65; &#x41;) of an attribute value;
// a reference to no character stays as written. Answers 0.
AxoError DecodeXmlEntities(EWideString& value);

// `out` becomes the XML form of the text: units of 32 and below, and U+FEFF,
// as decimal references, the delimiters < > " & as entities. With an indent of 0 or
// more a line feed (other than the last unit) also starts a new line
// indented by that many tabs; -1 keeps everything on one line. Answers 0.
AxoError EscapeXmlText(EWideString& out, const EWideString& text, int indent);
