// The script type "Integer": a 64-bit value with a width mask.
//
// One class serves the sized integer types: every store cuts the value to
// the mask, and a signed type keeps bit 63 in its mask so that the stored
// value keeps the sign of the source.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "script/runtime/ZvmObject.h"

// Width masks of the sized types.
constexpr uint64_t kZvmMaskAll = 0xFFFFFFFFFFFFFFFFull;  // Integer, Int64
constexpr uint64_t kZvmMaskInt8 = 0x800000000000007Full;
constexpr uint64_t kZvmMaskInt16 = 0x8000000000007FFFull;
constexpr uint64_t kZvmMaskInt32 = 0x800000007FFFFFFFull;
constexpr uint64_t kZvmMaskInt64 = kZvmMaskAll;
constexpr uint64_t kZvmMaskUint8 = 0x00000000000000FFull;
constexpr uint64_t kZvmMaskUint16 = 0x000000000000FFFFull;
constexpr uint64_t kZvmMaskUint32 = 0x00000000FFFFFFFFull;

class ZvmInteger : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmInteger, ZvmObject)

public:
    // Value and mask as given, not passed through the store rule.
    explicit ZvmInteger(int64_t value = 0, uint64_t mask = kZvmMaskAll);

    // (v AND mask), with the bits outside the mask set when bit 63 of that
    // is set.
    static int64_t ApplyMask(int64_t value, uint64_t mask) {
        uint64_t m = static_cast<uint64_t>(value) & mask;
        if (m >> 63) m |= ~mask;
        return static_cast<int64_t>(m);
    }

    int64_t GetValue() const { return m_value; }
    // Stores by the rule.
    void Store(int64_t value) { m_value = ApplyMask(value, m_mask); }
    // Sets the value as it stands (creators that also set the mask).
    void SetValue(int64_t value) { m_value = value; }
    uint64_t GetMask() const { return m_mask; }
    void SetMask(uint64_t mask) { m_mask = mask; }

    const WChar* GetTypeName() const override;

    // Its own C table for plug-ins, and the base's for other names.

    void* GetInterface(const WChar* name) override;
    // The same value with the all-ones mask (the mask is not copied).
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

    // The text of "Format": radix below 2 signed (its negation the radix,
    // decimal when that is below 2), else unsigned; width 1-256 is exact.
    static EWideString Format(int64_t value, int32_t radix, int32_t width);
    // The narrow text of Dump: decimal within +-65536, else 0<hex>H.
    static EString DumpText(int64_t value);

    // Member handlers, in the order of the names of row 2.
    AxoError OnChar(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnFormat(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAbs(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnTestBit(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetBit(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnResetBit(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRotateLeft(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRotateRight(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnShiftLeft(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnShiftRight(ZvmContext* context, ZvmArguments* arguments);

protected:
    // Stores the result of a bit member and pushes it as a new Integer.
    AxoError StoreBitResult(ZvmContext* context, ZvmArguments* arguments,
                            int64_t (*op)(int64_t value, int32_t n));

    int64_t m_value;
    uint64_t m_mask;

private:
    // The plug-in table: its owner, then the entries.
    void* m_pluginTable[5] = {};
};
