// The script class "ToneFilter": four 256-entry lookup tables, one per
// channel position (blue, green, red, alpha), that recolour the pixels of a
// sprite's own buffer each time a rectangle of it is recomposed.
//
// Tone-filter files are record containers whose top-level records are
// tagged "info    " (u32 flags) and "red     ", "green   ", "blue    ",
// "alpha   " (a table each), in any order; a short record fills only the
// start of its table, a missing one leaves the table alone.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmObject.h"

class AxoFileObject;
class ZvmContext;
class ZvmStrTagArray;
struct UvoImageBuffer;

class ZvmToneFilter : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmToneFilter, ZvmObject)

public:
    // Flags.
    enum : uint32_t {
        kKeepZero = 0x1,     // entry 0 of every built or set table is 0
        kPremultiply = 0x2,  // colours premultiplied by alpha after mapping
        kYCbCr = 0x4,        // the tables apply in the luma/chroma model
    };
    static constexpr uint32_t kTableSize = 256;
    static constexpr uint32_t kSavedSize = 4 + 4 * kTableSize;

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 3 names, null-terminated
    static const ZvmMemberHandler<ZvmToneFilter> kHandlers[];

    // Flags 0 and identity tables.
    ZvmToneFilter();
    ~ZvmToneFilter() override;

    // Script-object operations; the element, link, restore and dump
    // operations are ZvmObject's.
    const WChar* GetTypeName() const override;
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
    // Flags, then the blue, green, red and alpha tables: 1028 bytes.
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;

    // 0, or 1 when the file does not open or is no record container (flags
    // and tables are then unchanged). The tables are not reset first.
    virtual AxoError LoadFilterFile(const WChar* path, ZvmContext* context);
    // Copies each table into its non-null destination.
    virtual void GetToneTables(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) const;
    // Each table from its level and mode (the tone-table builder's).
    virtual void SetGeneralTone(int32_t redLevel, int32_t redMode, int32_t greenLevel,
                                int32_t greenMode, int32_t blueLevel, int32_t blueMode,
                                int32_t alphaLevel, int32_t alphaMode, uint32_t flags);
    // Copies each non-null source table.
    virtual void SetToneTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                               const uint8_t* alpha, uint32_t flags);
    // Degree 0 gives a's tables, 256 (or more) b's, between a mix; the
    // flags are a's. Either may be this filter.
    virtual void MorphingFilter(const ZvmToneFilter* a, const ZvmToneFilter* b, uint32_t degree);
    // Maps the view's pixels in place.
    virtual void ApplyToneFilter(UvoImageBuffer* view);
    // Read, share read; through the context when one is given. Null when
    // it does not open; the caller deletes the file.
    virtual AxoFileObject* OpenFilterFile(const WChar* path, ZvmContext* context);

    void CopyFrom(const ZvmToneFilter* other);

    uint32_t GetFlags() const { return m_flags; }
    const uint8_t* GetTable(uint32_t position) const { return m_tables[position & 3]; }

    // Script members.
    AxoError OnLoadFilterFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetGeneralTone(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMorphingFilter(ZvmContext* context, ZvmArguments* arguments);

private:
    void ClearEntryZero();

    uint32_t m_flags;
    // Indexed by channel position: blue, green, red, alpha.
    uint8_t m_tables[4][kTableSize];
};
