// The execution context's object stack: operands and local variables,
// grouped into name spaces (frames).
//
// A name space opens when a block or a function is entered and closes when
// it is left; named locals are found from the innermost name space outward,
// stopping at a call boundary. Pop never removes an entry below the
// innermost name space's base.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/EString.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmStrTagArray.h"

// One frame of the object stack.
struct ZvmNameSpace {
    enum : uint32_t {
        kCallBoundary = 1,  // a function was called from inside this frame
        kTryBlock = 2,      // errors continue at the handler
    };
    ZvmStrTagArray names;  // tag t names the entry base + t (null: unnamed)
    uint32_t flags = 0;
    EWideString name;
    uint32_t base = 0;        // entries below this frame
    uint32_t namedDepth = 0;  // entries up to and including the last named one
    uint32_t handler = 0;     // try block handler address
    // Name tags kept from the last use of this (spare) name space, for the
    // next one's variables: the ordinal-0 tag last.
    std::vector<EWideString*> spareTags;

    ZvmNameSpace() = default;
    ~ZvmNameSpace();
    ZvmNameSpace(const ZvmNameSpace&) = delete;
    ZvmNameSpace& operator=(const ZvmNameSpace&) = delete;
    // A tag holding the text, recycled when one is spare.
    EWideString* MakeTag(const WChar* text);
};

class ZvmStack : public ZvmArray {
    AXO_DECLARE_CLASS(ZvmStack, ZvmArray)

public:
    ZvmStack() {}
    ~ZvmStack() override;

    // Appends the object; ownership passes to the stack. Answers 0, or 1
    // when the memory cannot be had (the object is then deleted).
    AxoError Push(ZvmObject* object) {
        // Every instruction pushes and pops: with room to spare the entry is
        // written in place.
        uint32_t n = m_elements.GetLength();
        if (n < m_elements.GetCapacity()) {
            m_elements.GetData()[n] = object;
            m_elements.*ElementFields::Length() = n + 1;
            return kAxoSuccess;
        }
        return PushGrowing(object);
    }
    // Removes and answers the top entry without deleting it; null when the
    // stack is empty or the innermost name space holds no entry.
    ZvmObject* Pop() {
        uint32_t n = m_elements.GetLength();
        if (n == 0 || InnermostBase() >= n) return nullptr;
        void** data = m_elements.GetData();
        auto* top = static_cast<ZvmObject*>(data[n - 1]);
        data[n - 1] = nullptr;
        m_elements.*ElementFields::Length() = n - 1;
        return top;
    }
    // The top entry, left on the stack, with the same bound as Pop.
    ZvmObject* Top() const {
        uint32_t n = m_elements.GetLength();
        return n == 0 || InnermostBase() >= n ? nullptr : m_elements.GetAt(n - 1);
    }

    AxoError PushNamespace(const WChar* name);
    // Closes the innermost name space, releasing and deleting its entries.
    AxoError PopNamespace(EWideString* name, ZvmContext* context);
    // Pushes the object as a named local of the innermost name space; the
    // object is deleted on failure.
    AxoError AddNamedVariable(const WChar* name, ZvmObject* object);
    // Deletes the innermost name space's entries above its named depth.
    AxoError ReleaseTemporaries(ZvmContext* context);
    // Deletes every entry, last first, and every name space.
    void Clear();

    uint32_t GetNamespaceCount() const { return static_cast<uint32_t>(m_spaces.size()); }
    ZvmNameSpace* GetNamespace(uint32_t i) {
        return i < m_spaces.size() ? m_spaces[i].get() : nullptr;
    }
    ZvmNameSpace* Innermost() { return m_spaces.empty() ? nullptr : m_spaces.back().get(); }
    // Index of the first visible name space and the frame base.
    void GetVisibleRange(uint32_t* first, uint32_t* frameBase) const;
    // Deletes the entries from `keep` upward (References released first).
    void ShrinkTo(uint32_t keep, ZvmContext* context);

    const WChar* GetTypeName() const override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

protected:
    // The element list's length, set in place by Push and Pop.
    struct ElementFields : EPtrArray {
        static uint32_t EPtrArray::*Length() { return &ElementFields::m_length; }
    };
    AxoError PushGrowing(ZvmObject* object);

    // Entries below this index belong to outer name spaces.
    uint32_t InnermostBase() const { return m_spaces.empty() ? 0 : m_spaces.back()->base; }

    static constexpr size_t kSpareNamespaces = 16;
    std::vector<std::unique_ptr<ZvmNameSpace>> m_spaces;
    std::vector<std::unique_ptr<ZvmNameSpace>> m_spare;
};

// A variable space with a name index: element k is named by tag k.
class ZvmGlobal : public ZvmArray {
    AXO_DECLARE_CLASS(ZvmGlobal, ZvmArray)

public:
    ZvmGlobal() {}

    // Appends the object (owned) and a copy of the name; no duplicate check.
    AxoError AddNamedGlobal(const WChar* name, ZvmObject* object);
    // Empties the name index and deletes every element, last first.
    void Clear();
    ZvmStrTagArray& GetNameIndex() { return m_names; }
    const ZvmStrTagArray& GetNameIndex() const { return m_names; }
    // The element index of a name, or -1.
    int32_t FindName(const WChar* name) const { return m_names.FindTag(name); }

    const WChar* GetTypeName() const override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    AxoError OnGetTagName(ZvmContext* context, ZvmArguments* arguments);

private:
    ZvmStrTagArray m_names;
};
