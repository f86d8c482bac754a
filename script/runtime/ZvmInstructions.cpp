// The virtual machine's sixteen instructions. Operands are decoded in place
// from the code bytes (little-endian, unaligned) and every read is checked
// against the code size: code comes from outside (saved contexts restore the
// instruction pointer, Function values supply addresses).
#include <cstring>

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmFunction.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmStructure.h"

namespace {

// Shared result for an operand that runs past the end of the code. The reading functions below
// return false or this error before touching memory, so an instruction cut off in the middle ends
// here, just like an instruction pointer that lies outside the code.
AxoError BadPointer() {
    return AXO_ERROR_TEXT(u8"命令ポインタが不正です。");
}

// Opcodes that PushLoaded and OpCall look for in the byte after the current instruction. They have
// to stay equal to kZvmOpOperate and kZvmOpReturn of the instruction set; if they drift apart, the
// look-ahead silently picks the wrong path.
constexpr uint8_t kOpOperate = 12;
constexpr uint8_t kOpReturn = 9;

// Converts names for error messages only; look-ups keep using the wide text.
EString Narrow(const EWideString& s) {
    return EString(s.GetText(), static_cast<int32_t>(s.GetLength()));
}

}  // namespace

// Reads one byte and steps over it. On failure neither m_ip nor the output changes.
bool ZvmContext::ReadU8(uint8_t* out) {
    if (m_ip >= m_image->GetCodeSize()) return false;
    *out = m_image->GetCode()[m_ip++];
    return true;
}

bool ZvmContext::ReadI32(int32_t* out) {
    // The sum is formed in 64 bits because a 32-bit one could wrap: with m_ip at 0xFFFFFFFE,
    // adding 4 would give 2 and pass the test.
    if (uint64_t(m_ip) + 4 > m_image->GetCodeSize()) return false;
    // Operands have no alignment, so the bytes are copied out instead of being read through an
    // int32_t pointer.
    memcpy(out, m_image->GetCode() + m_ip, 4);
    m_ip += 4;
    return true;
}

bool ZvmContext::ReadU64(uint64_t* out) {
    if (uint64_t(m_ip) + 8 > m_image->GetCodeSize()) return false;
    memcpy(out, m_image->GetCode() + m_ip, 8);
    m_ip += 8;
    return true;
}

// Decodes the two forms of a string operand. Either a length word is followed by that many UTF-16
// units (length 3 takes 4 + 6 = 10 bytes), or the literal marker is followed by an index into the
// image's literal table. The optional literal result is set only for the second form, so callers
// can use the literal object itself as a key.
AxoError ZvmContext::ReadStringOperand(EWideString* out, ZvmString** literal) {
    if (literal) *literal = nullptr;
    int32_t n = 0;
    if (!ReadI32(&n)) return BadPointer();
    uint32_t count = static_cast<uint32_t>(n);
    if (count == ZvmExecutionImage::kLiteralMarker) {
        int32_t index = 0;
        if (!ReadI32(&index)) return BadPointer();
        // An index without a literal is no error here: the text becomes empty and the literal
        // result stays null. OpLoad and OpElement detect that case themselves.
        ZvmString* s = m_image->GetLiteral(static_cast<uint32_t>(index));
        if (literal) *literal = s;
        if (s) {
            const EWideString& text = s->GetText();
            // The text is borrowed, not copied, so the output is valid only as long as the literal
            // keeps its text.
            out->Borrow(text.GetText(), static_cast<int32_t>(text.GetLength()));
        } else {
            *out = u"";
        }
        return kAxoSuccess;
    }
    if (count == 0) {
        if (!out->IsEmpty()) *out = u"";
        return kAxoSuccess;
    }
    // Checked before any buffer is sized, so a huge count in the code cannot cause a huge
    // allocation. The product is 64-bit for the same reason as in ReadI32, and once it passes, the
    // 32-bit advance of m_ip below cannot wrap.
    if (uint64_t(m_ip) + uint64_t(count) * 2 > m_image->GetCodeSize()) return BadPointer();
    out->SetLength(count);
    // A buffer that did not reach the wanted length shows up as a differing length; copying then
    // would write past it.
    if (out->GetLength() != count) return kAxoErrorGeneral;
    memcpy(out->GetBuffer(), m_image->GetCode() + m_ip, size_t(count) * 2);
    m_ip += count * 2;
    return kAxoSuccess;
}

// With a null target the result is a Reference that points nowhere yet.
ZvmObject* ZvmContext::NewReference(ZvmObject* target) {
    auto* r = static_cast<ZvmReference*>(AllocateObject(kZvmTypeReference));
    if (r && target) r->SetReference(target, this);
    return r;
}

ZvmObject* ZvmContext::NewInteger(int64_t value) {
    auto* i = static_cast<ZvmInteger*>(AllocateObject(kZvmTypeInteger));
    i->SetMask(kZvmMaskAll);
    i->SetValue(value);
    return i;
}

ZvmObject* ZvmContext::DuplicateValue(ZvmObject* value) {
    // A plain Integer's copy is a pooled Integer of its value with the full
    // mask, which is what its Duplicate makes, without a heap block.
    if (value->GetTypeCode() == kZvmTypeInteger &&
        value->GetClassName() == ZvmInteger::kClassName) {
        // Taken only when both the type code and the class match; the type code alone would also
        // let in an object of another class that reports Integer.
        return NewInteger(static_cast<ZvmInteger*>(value)->GetValue());
    }
    return value->Duplicate();
}

// Maps a storage class to the object whose elements are the variables of that class: 1 the stack,
// 2 the current this object, 3 the globals, 4 the static data. The result is borrowed, so callers
// must not release it. Class 2 fails outside a member function, where there is no this.
AxoError ZvmContext::SpaceOf(uint8_t storage, ZvmObject** space) {
    switch (storage) {
        case 1: *space = &m_stack; return kAxoSuccess;
        case 2:
            *space = GetThisObject();
            return *space ? kAxoSuccess : AXO_ERROR_TEXT(u8"this オブジェクトが見つかりません。");
        case 3: *space = &m_image->GetGlobals(); return kAxoSuccess;
        case 4: *space = &m_image->GetStaticData(); return kAxoSuccess;
        // The compiler's storage for a computed variable name: not runnable.
        case 5: return AXO_ERROR_TEXT(u8"不正な要素参照です。");
        default: return AXO_ERROR_TEXT(u8"不正な記憶クラスです。");
    }
}

// Operands are storage, kind, a type name only when kind is 0, then the variable's name. The
// object is created first and then handed to the stack (storage 1) or to the this structure
// (storage 2); other storage classes are refused and the object is deleted.
AxoError ZvmContext::OpCreateVariable() {
    uint8_t storage = 0, kind = 0;
    if (!ReadU8(&storage) || !ReadU8(&kind)) return BadPointer();
    EWideString typeName;
    if (kind == 0) {
        if (AxoError e = ReadStringOperand(&typeName)) return e;
    }
    EWideString name;
    if (AxoError e = ReadStringOperand(&name)) return e;
    int32_t constructor = -1;
    ZvmObject* object = CreateObjectByName(kind, typeName.GetText(), &constructor);
    if (!object) return AXO_ERROR_TEXT(u8"変数の作成に失敗しました。");
    if (storage == 1) {
        if (AxoError e = m_stack.AddNamedVariable(name.GetText(), object)) return e;
    } else if (storage == 2) {
        // Members are added to structures only.
        ZvmObject* self = GetThisObject();
        auto* structure =
            self ? static_cast<ZvmStructure*>(self->DynamicCast(ZvmStructure::kClassName)) : nullptr;
        if (!structure) {
            delete object;
            return AXO_ERROR_TEXT(u8"this オブジェクトが見つかりません。");
        }
        if (AxoError e = structure->AddMember(name.GetText(), object)) return e;
    } else {
        delete object;
        return AXO_ERROR_TEXT(u8"変数作成命令の記憶クラスが不正です。");
    }
    // Marks a declared variable that is itself a Reference, setting it apart from the temporary
    // References that loads push.
    if (object->IsReference()) static_cast<ZvmReference*>(object)->SetVariable(true);
    // The constructor starts only after the object has its place as a variable, since it runs as
    // script code after this instruction has ended. An index of -1 means there is none to run.
    if (constructor != -1) return StartConstructor(object, constructor);
    return kAxoSuccess;
}

AxoError ZvmContext::OpFree() {
    ReleaseObject(m_stack.Pop());
    return kAxoSuccess;
}

AxoError ZvmContext::OpLoad() {
    uint8_t storage = 0, mode = 0;
    if (!ReadU8(&storage) || !ReadU8(&mode)) return BadPointer();
    // Storage 0 means an immediate value: the operand holds the value itself and mode tells its
    // form. All other storage classes name a place to look up, and mode tells how the element is
    // addressed.
    if (storage == 0) {
        ZvmObject* object = nullptr;
        int32_t constructor = -1;
        switch (mode) {
            case 0: {
                EWideString name;
                if (AxoError e = ReadStringOperand(&name)) return e;
                object = CreateObjectByName(0, name.GetText(), &constructor);
                break;
            }
            case 1:
            case 2:
            // For these modes the number doubles as the type code of the new, empty object.
            case 3: object = AllocateObject(mode); break;
            case 4: {
                int32_t v = 0;
                if (!ReadI32(&v)) return BadPointer();
                // The 32-bit operand is sign-extended to the Integer's 64 bits, so the bytes FF FF
                // FF FF load -1. Mode 7 carries values that need the full width.
                object = NewInteger(v);
                break;
            }
            case 5: {
                uint64_t bits = 0;
                if (!ReadU64(&bits)) return BadPointer();
                double d = 0;
                // The eight bytes are the double's bit pattern, so they are copied, not converted:
                // 0x3FF0000000000000 loads 1.0.
                memcpy(&d, &bits, 8);
                object = AllocateObject(kZvmTypeReal);
                static_cast<ZvmReal*>(object)->SetValue(d);
                break;
            }
            case 6: {
                EWideString text;
                if (AxoError e = ReadStringOperand(&text)) return e;
                object = AllocateObject(kZvmTypeString);
                static_cast<ZvmString*>(object)->SetText(text);
                break;
            }
            case 7: {
                uint64_t v = 0;
                if (!ReadU64(&v)) return BadPointer();
                object = NewInteger(static_cast<int64_t>(v));
                break;
            }
            case 8: {
                int32_t a = 0;
                if (!ReadI32(&a)) return BadPointer();
                object = AllocateObject(kZvmTypeFunction);
                static_cast<ZvmFunction*>(object)->SetAddress(static_cast<uint32_t>(a));
                break;
            }
            default: return AXO_ERROR_TEXT(u8"不正な型情報です。");
        }
        if (!object) return AXO_ERROR_TEXT(u8"即値をロードできませんでした。");
        // Pushed before the constructor starts, so the new object is already on the stack as the
        // result of the load when the constructor's code runs.
        if (AxoError e = m_stack.Push(object)) return e;
        if (constructor != -1) return StartConstructor(object, constructor);
        return kAxoSuccess;
    }

    ZvmObject* element = nullptr;
    if (storage == 1 && mode == 4) {
        // A local by its frame index, as the stack's GetElementIndex and
        // GetElementAt find it, without the two calls.
        int32_t v = 0;
        if (!ReadI32(&v)) return BadPointer();
        m_keyInteger.SetValue(v);
        // Frame indices count from the base of the visible range: with base 10, index 2 reads
        // stack slot 12. Any change to how the stack resolves an Integer key has to be repeated
        // here.
        uint32_t first = 0, base = 0;
        m_stack.GetVisibleRange(&first, &base);
        element = m_stack.GetElements().GetAt(base + static_cast<uint32_t>(v));
        return PushLoaded(element);
    }
    ZvmObject* space = nullptr;
    if (AxoError e = SpaceOf(storage, &space)) return e;
    // Mode 1 loads the space as a whole, for instance the this object, instead of one of its
    // elements.
    if (mode == 1) {
        element = space;
    } else {
        int32_t index = 0;
        if (mode == 4) {
            int32_t v = 0;
            if (!ReadI32(&v)) return BadPointer();
            m_keyInteger.SetValue(v);
            if (AxoError e = space->GetElementIndex(&index, &m_keyInteger)) return e;
        } else if (mode == 6) {
            EWideString name;
            ZvmString* literal = nullptr;
            // Keeps the start of the operand so that its first word can be looked at again.
            // ReadStringOperand succeeds with a null literal both for inline text and for a
            // literal index that finds nothing, and only the marker tells the two apart.
            uint32_t at = m_ip;
            if (AxoError e = ReadStringOperand(&name, &literal)) return e;
            uint32_t marker = 0;
            // Those four bytes lie inside the code, since ReadStringOperand has just read them.
            memcpy(&marker, m_image->GetCode() + at, 4);
            if (marker == ZvmExecutionImage::kLiteralMarker && !literal) {
                return AXO_ERROR_TEXT(u8"不正な固定文字列による変数参照です");
            }
            // A literal serves as the key directly, without copying its text; inline text goes
            // through the context's one reusable key string, whose content lasts only until the
            // next such look-up.
            ZvmString* key = literal;
            if (!key) {
                m_keyString.SetText(name);
                key = &m_keyString;
            }
            if (AxoError e = space->GetElementIndex(&index, key)) {
                return ComposeError(EString(PLAT_SJIS(u8"変数参照：")) + Narrow(name) + "\n" +
                                    AxoErrorText(e));
            }
        } else {
            return AXO_ERROR_TEXT(u8"不正な要素参照です。");
        }
        element = space->GetElementAt(index);
    }
    return PushLoaded(element);
}

// Pushes a variable for the next instruction. Normally that is a Reference, so that a store or a
// member access reaches the variable itself. If an Operate follows directly, a copy is pushed
// instead. In a + b, the load of a is followed by the load of b and pushes a Reference, while the
// load of b is followed by Operate and pushes a value.
AxoError ZvmContext::PushLoaded(ZvmObject* element) {
    if (!element) return AXO_ERROR_TEXT(u8"変数が見つかりません。");
    bool operateNext = m_ip < m_image->GetCodeSize() && m_image->GetCode()[m_ip] == kOpOperate;
    ZvmObject* pushed = operateNext ? DuplicateValue(element) : NewReference(element);
    if (!pushed) return AXO_ERROR_TEXT(u8"変数が見つかりません。");
    return m_stack.Push(pushed);
}

// Pops the source and leaves the destination on the stack, where it remains as the value of the
// assignment. Code 0xFF is a plain assignment; any other code is a compound one, carried out by
// the destination's Operate.
AxoError ZvmContext::OpStore() {
    uint8_t op = 0;
    if (!ReadU8(&op)) return BadPointer();
    ZvmObject* source = m_stack.Pop();
    if (!source) return AXO_ERROR_TEXT(u8"ストア命令にソースオペランドが見つかりません。");
    ZvmObject* destination = m_stack.Top();
    if (!destination) {
        delete source;
        return AXO_ERROR_TEXT(u8"ストア命令にデスティネーションオペランドが見つかりません。");
    }
    if (op == 0xFF) {
        AxoError r = destination->Move(this, source);
        // Move and Operate take over the source only when they succeed; after an error it still
        // belongs to this method.
        if (r) delete source;
        return r;
    }
    AxoError r = destination->Operate(this, op, source);
    if (r) {
        delete source;
        return r;
    }
    // Operate may leave its result in a separate object. Here it has to be moved into the
    // destination, because swapping the stack entry, as PushOperated does, would leave the
    // variable with its old value.
    if (ZvmObject* replacement = destination->TakeResultReplacement()) {
        r = destination->Move(this, replacement);
        if (r) delete replacement;
    }
    return r;
}

// Opens a namespace on the stack. A count of -1 opens a try block; otherwise the count gives the
// number of parameter descriptions that follow, each filled from the arguments that the calling
// instruction left in m_arguments.
AxoError ZvmContext::OpEnter() {
    EWideString name;
    if (AxoError e = ReadStringOperand(&name)) return e;
    int32_t count = 0;
    if (!ReadI32(&count)) return BadPointer();
    if (count == -1) {
        uint8_t extension = 0;
        int32_t offset = 0;
        if (!ReadU8(&extension)) return BadPointer();
        if (extension) {
            return AXO_ERROR_TEXT(u8"定義されていない拡張名前空間命令を実行しようとしました。");
        }
        if (!ReadI32(&offset)) return BadPointer();
        if (AxoError e = m_stack.PushNamespace(name.GetText())) return e;
        ZvmNameSpace* n = m_stack.Innermost();
        // The offset counts from the byte after this instruction: if m_ip is 120 once the offset
        // is read and the offset is 30, the handler is at 150.
        n->handler = m_ip + static_cast<uint32_t>(offset);
        n->flags |= ZvmNameSpace::kTryBlock;
        return kAxoSuccess;
    }
    if (AxoError e = m_stack.PushNamespace(name.GetText())) return e;
    auto& args = m_arguments.GetElements();
    for (int32_t p = 0; p < count; p++) {
        uint8_t kind = 0;
        if (!ReadU8(&kind)) return BadPointer();
        EWideString typeName, parameter;
        if (kind == 0) {
            if (AxoError e = ReadStringOperand(&typeName)) return e;
        }
        if (AxoError e = ReadStringOperand(&parameter)) return e;
        // A null constructor index is passed and none is started: a parameter gets its value from
        // the argument instead.
        ZvmObject* object = CreateObjectByName(kind, typeName.GetText(), nullptr);
        if (!object) {
            return ComposeError(Narrow(name) +
                                PLAT_SJIS(u8"関数の呼び出しで、引数の型が不正です。"));
        }
        ZvmObject* argument = nullptr;
        // Arguments are taken from the front, one per parameter. When they run out, the remaining
        // parameters keep their newly created objects. Removing a slot does not delete the
        // argument, which from here on belongs to this method.
        if (args.GetLength()) {
            argument = args.GetAt(0);
            args.RemoveAt(0, 1);
        }
        if (argument) {
            // A leading this parameter declared as a Reference takes over an argument that is no
            // Reference as it is. Every other argument is moved into the object of the declared
            // type.
            if (p == 0 && object->IsReference() && !argument->IsReference() &&
                parameter == u"this") {
                ReleaseObject(object);
                object = argument;
            } else if (AxoError e = object->Move(this, argument)) {
                delete argument;
                delete object;
                return e;
            }
        }
        if (AxoError e = m_stack.AddNamedVariable(parameter.GetText(), object)) return e;
    }
    // Surplus arguments are traced and dropped, which does not stop the script. A namespace
    // without a name skips this and leaves the arguments alone.
    if (!name.IsEmpty() && args.GetLength()) {
        AxoTrace("%s\n", PLAT_SJIS(u8"関数の引数が全て受け取られませんでした。"));
        ClearArguments();
    }
    return kAxoSuccess;
}

// Closes the innermost namespace. The name it yields goes to a scratch member and is not used
// here.
AxoError ZvmContext::OpLeave() {
    return m_stack.PopNamespace(&m_scratchName, this);
}

AxoError ZvmContext::OpJump() {
    int32_t offset = 0;
    if (!ReadI32(&offset)) return BadPointer();
    // Relative to the byte after the operand. The unsigned addition wraps, so negative offsets
    // jump back: from 200, an offset of -50 leads to 150.
    m_ip += static_cast<uint32_t>(offset);
    return kAxoSuccess;
}

// Pops a condition and jumps or falls through. The condition is consumed in both cases, so the
// stack has the same height on either path.
AxoError ZvmContext::OpConditionalJump() {
    uint8_t sense = 0;
    int32_t offset = 0;
    if (!ReadU8(&sense) || !ReadI32(&offset)) return BadPointer();
    ZvmObject* condition = m_stack.Pop();
    int32_t t = zvmTestCondition(ZvmObject::Dereference(condition));
    if (t == 3) {
        delete condition;
        return AXO_ERROR_TEXT(u8"条件判定命令に判定フラグが指定されていません。");
    }
    // A nonzero sense jumps on test result 0, a zero sense on test result 6; every other pairing
    // falls through. Result 3 was already refused above as no condition at all.
    if ((sense != 0 && t == 0) || (sense == 0 && t == 6)) m_ip += static_cast<uint32_t>(offset);
    ReleaseObject(condition);
    return kAxoSuccess;
}

// Moves the call's arguments from the stack to m_arguments, dropping whatever an earlier call left
// there. With duplicateFrameObjects set, a Reference to an object of the current frame is replaced
// by a copy of that object, so the argument does not depend on the frame.
AxoError ZvmContext::GatherArguments(uint32_t count, bool duplicateFrameObjects) {
    ClearArguments();
    auto& args = m_arguments.GetElements();
    for (uint32_t i = 0; i < count; i++) {
        ZvmObject* o = m_stack.Pop();
        if (!o) return AXO_ERROR_TEXT(u8"関数呼出し命令で引数が取得できませんでした。");
        if (duplicateFrameObjects && o->IsReference()) {
            ZvmObject* target = static_cast<ZvmReference*>(o)->GetTarget();
            if (target && IsOnCurrentFrameStack(target)) {
                // If no copy can be made, the Reference itself is passed on.
                if (ZvmObject* copy = DuplicateValue(target)) {
                    ReleaseObject(o);
                    o = copy;
                }
            }
        }
        // The last argument is on top of the stack, so inserting at the front restores the order:
        // after pushing a, b, c, the list grows as c, then b c, then a b c.
        args.InsertAt(0, o);
    }
    return kAxoSuccess;
}

// Looks up a member function by name and calls it with the gathered arguments. With fallBack set,
// a failed look-up is reported through fellBack so that the caller can try elsewhere; an error
// inside the member function itself never counts as falling back.
AxoError ZvmContext::CallMember(ZvmObject* target, const WChar* name, bool fallBack,
                                bool* fellBack) {
    *fellBack = false;
    int32_t index = -1;
    if (AxoError e = target->GetMemberFunctionIndex(this, &index, name)) {
        if (fallBack) {
            *fellBack = true;
            return e;
        }
        return ComposeError(EString(target->GetTypeName()) + "::" + EString(name) +
                            PLAT_SJIS(u8" 関数が見つかりません。"));
    }
    // Remembered to find out whether the call entered script code. If m_ip has moved, the callee's
    // OpEnter still has to collect the arguments; if not, the function has finished and they can
    // go.
    uint32_t ip = m_ip;
    AxoError r = target->CallMemberFunction(this, index, GetArguments());
    if (r) {
        return ComposeError(EString(target->GetTypeName()) + "::" + EString(name) +
                            PLAT_SJIS(u8" の呼び出し") + "\n" + AxoErrorText(r));
    }
    if (m_ip == ip) ClearArguments();
    return r;
}

// Calls a function by name. Class 2 calls a member of the first argument; class 5 tries the this
// object first; everything else, and a class 5 name that this does not have, goes to the native
// functions. A Return directly after the call changes how it is made.
AxoError ZvmContext::OpCall() {
    uint8_t callClass = 0;
    int32_t count = 0;
    if (!ReadU8(&callClass) || !ReadI32(&count)) return BadPointer();
    EWideString name;
    if (AxoError e = ReadStringOperand(&name)) return e;
    // Literal texts stay put while code runs, so the borrowed name serves.
    const EWideString& callee = name;

    bool tail = false, raise = false;
    uint32_t size = m_image->GetCodeSize();
    // Return flags 2 and 3 are acted on here, by the call in front of them: 2 makes it a tail
    // call, 3 raises a script exception from the gathered arguments.
    if (uint64_t(m_ip) + 1 < size && m_image->GetCode()[m_ip] == kOpReturn) {
        uint8_t flag = m_image->GetCode()[m_ip + 1];
        tail = flag == 2;
        raise = flag == 3;
    }
    // Has to come before PopFrame below: in a tail call the frame goes away first, and arguments
    // referring to its objects must have been copied by then.
    if (AxoError e = GatherArguments(static_cast<uint32_t>(count), tail)) return e;

    if (tail) {
        PopFrame();
        ZvmObject* address = m_stack.Pop();
        if (!address) {
            delete m_result;
            m_result = NewInteger(0);
            m_state.store(kStopped);
            return kAxoSuccess;
        }
        if (address->GetTypeCode() != kZvmTypeInteger) {
            delete address;
            return AXO_ERROR_TEXT(u8"関数の復帰アドレスが不正です。");
        }
        // With the frame gone and m_ip at this function's own return address, the call below runs
        // as if the caller had made it. Chains of tail calls therefore do not pile up frames.
        m_ip = static_cast<uint32_t>(static_cast<ZvmInteger*>(address)->GetValue());
        ReleaseObject(address);
    } else if (raise) {
        return RaiseScriptException();
    }

    auto& args = m_arguments.GetElements();
    if (callClass == 2) {
        // The target stays in the list, so the member function also receives it as its first
        // argument.
        ZvmObject* target = args.GetLength() ? args.GetAt(0) : nullptr;
        if (!target) {
            return ComposeError(EString(PLAT_SJIS(u8"メンバ関数 ")) + Narrow(callee) +
                                PLAT_SJIS(u8" の呼び出しで、this オブジェクトが不正です。"));
        }
        bool fellBack = false;
        return CallMember(target, callee.GetText(), false, &fellBack);
    }
    if (callClass == 5) {
        if (ZvmObject* self = GetThisObject()) {
            ZvmObject* r = NewReference(self);
            // The member function expects its this object as the first argument, so one is put in
            // front for the attempt.
            args.InsertAt(0, r);
            bool fellBack = false;
            AxoError e = CallMember(self, callee.GetText(), true, &fellBack);
            if (!fellBack) return e;
            // Takes the extra this out again, since a native function must see only the arguments
            // the script passed.
            args.RemoveAt(0, 1);
            ReleaseObject(r);
        }
    }
    return CallNativeFunction(callee.GetText());
}

// Ends a function. Flag 1 returns no value; otherwise the value is on top of the stack. It is made
// independent of the frame, the frame and return address are removed, and the value is pushed for
// the caller.
AxoError ZvmContext::OpReturn() {
    uint8_t flag = 0;
    if (!ReadU8(&flag)) return BadPointer();
    ZvmObject* value = nullptr;
    if (flag != 1) {
        value = m_stack.Pop();
        if (!value) return AXO_ERROR_TEXT(u8"関数の返り値を取得できませんでした。");
        // Must happen while the frame still exists. A Reference to one of the frame's own objects
        // becomes a copy of that object, and one without a target becomes a fresh Reference. A
        // Reference to anything longer-lived is kept, so the caller can assign through it.
        if (value->IsReference()) {
            ZvmObject* target = static_cast<ZvmReference*>(value)->GetTarget();
            ZvmObject* replacement = nullptr;
            if (!target) {
                replacement = AllocateObject(kZvmTypeReference);
            } else if (IsOnCurrentFrameStack(target)) {
                replacement = DuplicateValue(target);
            }
            if (replacement) {
                ReleaseObject(value);
                value = replacement;
            }
        }
    }
    PopFrame();
    ZvmObject* address = m_stack.Pop();
    // No return address means that the outermost code has ended: the value, null for flag 1,
    // becomes the context's result and execution stops.
    if (!address) {
        delete m_result;
        m_result = value;
        m_state.store(kStopped);
        return kAxoSuccess;
    }
    if (address->GetTypeCode() != kZvmTypeInteger) {
        delete address;
        delete value;
        return AXO_ERROR_TEXT(u8"関数の復帰アドレスが不正です。");
    }
    int64_t a = static_cast<ZvmInteger*>(address)->GetValue();
    // A negative return address both resumes and stops: -340 sets m_ip to 340 and leaves the
    // context stopped, so the code that started the call gets control back. The value is still
    // pushed for it.
    if (a < 0) {
        m_ip = static_cast<uint32_t>(-a);
        m_state.store(kStopped);
    } else {
        m_ip = static_cast<uint32_t>(a);
    }
    ReleaseObject(address);
    if (value) return m_stack.Push(value);
    return kAxoSuccess;
}

// Common end of both element instructions: finds the key in the container and pushes the element.
// It releases the container on every path, but the key stays with the caller. The name only serves
// error messages; without it a failed look-up returns its error unchanged.
AxoError ZvmContext::FinishElement(ZvmObject* container, ZvmObject* key, bool indirect,
                                   const EWideString* name) {
    int32_t index = 0;
    if (AxoError e = container->GetElementIndex(&index, key)) {
        if (!name) {
            ReleaseObject(container);
            return e;
        }
        // The message first: the name may be the text of the key, which the
        // container's release could reach.
        EString head(indirect ? PLAT_SJIS(u8"間接メンバ参照：") : PLAT_SJIS(u8"メンバ参照："));
        AxoError composed = ComposeError(head + Narrow(*name) + "\n" + AxoErrorText(e));
        ReleaseObject(container);
        return composed;
    }
    ZvmObject* element = container->GetElementAt(index);
    ZvmObject* pushed = nullptr;
    if (!element) {
        ZvmObject* holder = ZvmObject::Dereference(container);
        if (!holder) {
            EString text(container->GetTypeName());
            if (indirect) {
                text += PLAT_SJIS(u8" 型オブジェクトに指定された要素が見つかりませんでした。");
            } else {
                text += PLAT_SJIS(u8" 型オブジェクトの要素 ");
                text += name ? Narrow(*name) : EString(index, 0);
                text += PLAT_SJIS(u8" が見つかりませんでした。");
            }
            ReleaseObject(container);
            return ComposeError(text);
        }
        // The index is valid but its slot holds no object, as when a Hash reserves a slot for a
        // new name. A Reference to the slot is pushed in place of an element, so that a following
        // store can fill it.
        auto* r = static_cast<ZvmReference*>(AllocateObject(kZvmTypeReference));
        r->SetSlot(holder, index);
        pushed = r;
    } else if (container->IsReference()) {
        // Behind a Reference the container lives on elsewhere, so the element can be referred to
        // and assigned.
        pushed = NewReference(element);
    } else {
        // Here the container is a temporary value that is released just below, taking its elements
        // with it, so only a copy can be pushed.
        pushed = DuplicateValue(element);
    }
    ReleaseObject(container);
    if (!pushed) return kAxoErrorGeneral;
    return m_stack.Push(pushed);
}

AxoError ZvmContext::OpElement() {
    uint8_t mode = 0;
    if (!ReadU8(&mode)) return BadPointer();
    if (mode == 4) {
        int32_t v = 0;
        if (!ReadI32(&v)) return BadPointer();
        // Popped only after the operand has been read, so a decoding error leaves the stack as it
        // was.
        ZvmObject* container = m_stack.Pop();
        if (!container) return AXO_ERROR_TEXT(u8"要素参照命令にオペランドが指定されていません。");
        m_keyInteger.SetValue(v);
        return FinishElement(container, &m_keyInteger, false, nullptr);
    }
    if (mode == 6) {
        uint32_t at = m_ip;
        EWideString name;
        ZvmString* literal = nullptr;
        if (AxoError e = ReadStringOperand(&name, &literal)) return e;
        uint32_t marker = 0;
        // The same test as in OpLoad: a marker without a literal is an index that finds nothing,
        // not inline text.
        memcpy(&marker, m_image->GetCode() + at, 4);
        if (marker == ZvmExecutionImage::kLiteralMarker && !literal) {
            return AXO_ERROR_TEXT(u8"メンバの指定が不正な固定文字列です。");
        }
        ZvmObject* container = m_stack.Pop();
        if (!container) return AXO_ERROR_TEXT(u8"要素参照命令にオペランドが指定されていません。");
        ZvmString* key = literal;
        if (!key) {
            m_keyString.SetText(name);
            key = &m_keyString;
        }
        return FinishElement(container, key, false, &name);
    }
    return AXO_ERROR_TEXT(u8"不正な型による要素参照です。");
}

// Element access with a computed key. The key was pushed after the container and so comes off
// first. The key may be the target of the popped Reference, so that popped object is released only
// after FinishElement.
AxoError ZvmContext::OpElementIndirect() {
    ZvmObject* keyObject = m_stack.Pop();
    ZvmObject* key = ZvmObject::Dereference(keyObject);
    if (!key) {
        delete keyObject;
        return AXO_ERROR_TEXT(u8"間接要素参照命令で指標オペランドが指定されていません。");
    }
    ZvmObject* container = m_stack.Pop();
    if (!container) {
        ReleaseObject(keyObject);
        return AXO_ERROR_TEXT(u8"間接要素参照命令にオペランドが指定されていません。");
    }
    EWideString name;
    bool named = key->GetTypeCode() == kZvmTypeString;
    // Only for messages: the key outlives the look-up, so its text serves.
    if (named) {
        const EWideString& text = static_cast<ZvmString*>(key)->GetText();
        name.Borrow(text.GetText(), static_cast<int32_t>(text.GetLength()));
    }
    AxoError r = FinishElement(container, key, true, named ? &name : nullptr);
    ReleaseObject(keyObject);
    return r;
}

// Copies a value for an operator to change. Unlike DuplicateValue it goes by the type code alone,
// so an Integer of any class becomes a plain Integer with the full mask. Types other than these
// three copy themselves.
ZvmObject* ZvmContext::FreshCopy(ZvmObject* value) {
    switch (value->GetTypeCode()) {
        case kZvmTypeInteger:
            return NewInteger(static_cast<ZvmInteger*>(value)->GetValue());
        case kZvmTypeReal: {
            ZvmObject* o = AllocateObject(kZvmTypeReal);
            static_cast<ZvmReal*>(o)->SetValue(static_cast<ZvmReal*>(value)->GetValue());
            return o;
        }
        case kZvmTypeString: {
            ZvmObject* o = AllocateObject(kZvmTypeString);
            static_cast<ZvmString*>(o)->SetText(EWideString(static_cast<ZvmString*>(value)->GetText()));
            return o;
        }
        default:
            return value->Duplicate();
    }
}

// Applies a binary operator and pushes the result. The left operand is changed in place, which is
// why a Reference on the left is first replaced by a copy: a - b must not alter a.
AxoError ZvmContext::OpOperate() {
    uint8_t op = 0;
    if (!ReadU8(&op)) return BadPointer();
    ZvmObject* right = m_stack.Pop();
    if (!right) return AXO_ERROR_TEXT(u8"演算命令にソースオペランドが指定されていません。");
    ZvmObject* left = m_stack.Pop();
    if (!left) {
        delete right;
        return AXO_ERROR_TEXT(u8"演算命令にディステーネーションオペランドが指定されていません。");
    }
    if (left->IsReference()) {
        ZvmObject* target = ZvmObject::Dereference(left);
        ZvmObject* copy = target ? FreshCopy(target) : nullptr;
        ReleaseObject(left);
        if (!copy) {
            ReleaseObject(right);
            return AXO_ERROR_TEXT(u8"演算命令でオペランドの複製に失敗しました。");
        }
        left = copy;
    }
    // On success the right operand belongs to Operate, so it is deleted here only after an error.
    if (AxoError e = left->Operate(this, op, right)) {
        delete left;
        delete right;
        return e;
    }
    return PushOperated(left);
}

// Pushes the result of an operator. If the operator put its result in a separate object, that one
// takes the operand's place and the operand is released.
AxoError ZvmContext::PushOperated(ZvmObject* operand) {
    if (ZvmObject* replacement = operand->TakeResultReplacement()) {
        ReleaseObject(operand);
        operand = replacement;
    }
    return m_stack.Push(operand);
}

AxoError ZvmContext::OpUnaryOperate() {
    uint8_t op = 0;
    if (!ReadU8(&op)) return BadPointer();
    ZvmObject* operand = m_stack.Pop();
    if (!operand) {
        return AXO_ERROR_TEXT(u8"演算命令にディステーネーションオペランドが指定されていません。");
    }
    if (operand->IsReference()) {
        // A copy of the value: duplicating a Reference to a pinned Reference
        // would give another Reference to the variable, which the operator
        // would then change in place.
        ZvmObject* target = ZvmObject::Dereference(operand);
        ZvmObject* copy = target ? FreshCopy(target) : nullptr;
        ReleaseObject(operand);
        if (!copy) return AXO_ERROR_TEXT(u8"演算命令でオペランドの複製に失敗しました。");
        operand = copy;
    }
    // Works in place on an object this method owns: either the popped temporary or the copy made
    // above.
    if (AxoError e = operand->UnaryOperate(this, op)) {
        delete operand;
        return e;
    }
    return PushOperated(operand);
}

// Compares two values and pushes the outcome as an Integer. Only the right operand is dereferenced
// here; the left one receives Compare as it is, even when it is a Reference.
AxoError ZvmContext::OpCompare() {
    uint8_t code = 0;
    if (!ReadU8(&code)) return BadPointer();
    ZvmObject* right = m_stack.Pop();
    ZvmObject* rightValue = ZvmObject::Dereference(right);
    if (!rightValue) {
        delete right;
        return AXO_ERROR_TEXT(u8"比較命令にソースオペランドが指定されていません。");
    }
    ZvmObject* left = m_stack.Pop();
    if (!left) {
        ReleaseObject(right);
        return AXO_ERROR_TEXT(u8"比較命令にディステーネーションオペランドが指定されていません。");
    }
    int32_t truth = 0;
    AxoError r = left->Compare(this, &truth, code, rightValue);
    // Compare, unlike Operate, does not take over its operand, so both sides are released whatever
    // the result.
    ReleaseObject(left);
    ReleaseObject(right);
    if (r) return r;
    return m_stack.Push(NewInteger(truth));
}

// Calls through a Function value, which lies on top of the stack above the arguments and must be
// popped before they are gathered.
AxoError ZvmContext::OpCallByReference() {
    uint8_t callClass = 0;
    int32_t count = 0;
    if (!ReadU8(&callClass) || !ReadI32(&count)) return BadPointer();
    ZvmObject* popped = m_stack.Pop();
    ZvmObject* callee = ZvmObject::Dereference(popped);
    if (!callee || callee->GetTypeCode() != kZvmTypeFunction) {
        delete popped;
        return AXO_ERROR_TEXT(u8"関数呼出し命令で呼び出し関数を取得できませんでした。");
    }
    auto* function = static_cast<ZvmFunction*>(callee);
    // Arguments referring to objects of the current frame are always passed as copies here,
    // whereas OpCall does so only for tail calls.
    AxoError r = GatherArguments(static_cast<uint32_t>(count), true);
    if (r == kAxoSuccess) {
        uint32_t address = function->GetAddress();
        // A Function without an address names a member instead. In class 2 it is looked up by that
        // name in the first argument, as in OpCall.
        if (callClass == 2 && address == ZvmFunction::kNoAddress) {
            auto& args = m_arguments.GetElements();
            ZvmObject* target = args.GetLength() ? args.GetAt(0) : nullptr;
            EWideString member(function->GetMemberName());
            if (!target) {
                r = ComposeError(EString(PLAT_SJIS(u8"メンバ関数 ")) + Narrow(member) +
                                 PLAT_SJIS(u8" の呼び出しで、this オブジェクトが不正です。"));
            } else {
                bool fellBack = false;
                r = CallMember(target, member.GetText(), false, &fellBack);
            }
        } else {
            r = EnterFunction(address);
        }
    }
    // Released only now, because the Function read above may be this very object.
    ReleaseObject(popped);
    return r;
}
