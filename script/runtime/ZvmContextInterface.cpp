// The context's C table for plug-ins.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/LoadableModule.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"

namespace {

// {context, reserved word, the table}; the table's address is the handle.
struct ContextBlock {
    ZvmContext* owner;
    void* reserved;
    // The table is a member of the block, so the handle a plug-in holds points inside the
    // allocation. Only the block's own start may be passed to free, which is why the context keeps
    // the block and not the handle.
    ZVM_CONTEXT_TABLE table;
};

// These three shorthands are the wrappers' crossing between the C handles and the C++ objects.
// Each wrapper translates on the way in and again on the way out, so no bare object pointer should
// go into the table's object results.
ZvmContext* C(ZVM_CONTEXT self) { return zvmHandleContext(self); }
ZVM_OBJECT* H(ZvmObject* object) { return zvmObjectHandle(object); }
ZvmObject* O(ZVM_OBJECT* handle) { return zvmHandleObject(handle); }

int32_t GetState(ZVM_CONTEXT self) { return C(self)->GetState(); }
int32_t SetState(ZVM_CONTEXT self, int32_t state) { return C(self)->SetState(state); }
uint32_t GetInstructionPointer(ZVM_CONTEXT self) { return C(self)->GetInstructionPointer(); }
void SetInstructionPointer(ZVM_CONTEXT self, uint32_t address) { C(self)->SetInstructionPointer(address); }
int32_t LockMutex(ZVM_CONTEXT self, uint32_t ms) { return C(self)->LockMutex(ms); }
ZVM_RESULT UnlockMutex(ZVM_CONTEXT self) { return C(self)->UnlockMutex(); }
int32_t Lock(ZVM_CONTEXT self, uint32_t ms) { return C(self)->Lock(ms); }
ZVM_RESULT Unlock(ZVM_CONTEXT self) { return C(self)->Unlock(); }

ZVM_RESULT CallFunction(ZVM_CONTEXT self, uint32_t address, ZVM_OBJECT** arguments, int32_t count) {
    // The caller keeps the objects.
    EPtrArray list;
    // A null array still gives `count` null entries, and a count of zero or less gives an empty
    // list.
    for (int32_t i = 0; i < count; ++i) list.InsertAt(list.GetLength(), O(arguments ? arguments[i] : nullptr));
    return C(self)->CallFunction(address, &list);
}
ZVM_RESULT PushObject(ZVM_CONTEXT self, ZVM_OBJECT* object) { return C(self)->PushObject(O(object)); }
ZVM_OBJECT* PopObject(ZVM_CONTEXT self) {
    ZvmContext* context = C(self);
    // An empty stack answers null here, before PopObject is asked for an entry that does not
    // exist.
    if (context->GetObjectStack().GetLength() == 0) return nullptr;
    return H(context->PopObject());
}
ZVM_FILE_OBJECT_INTERFACE* OpenFile(ZVM_CONTEXT self, const char16_t* name, uint32_t mode) {
    AxoFileObject* file = C(self)->OpenFile(name, mode);
    return file ? zvmCreateFileInterface(file, true) : nullptr;
}
ZVM_RESULT SaveContext(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file) {
    // The adapter lives on this frame, so nothing may keep its address once the call returns. The
    // same holds for the three functions below.
    ZvmPluginFile adapter(file);
    return C(self)->SaveContext(&adapter);
}
ZVM_RESULT LoadContext(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file) {
    ZvmPluginFile adapter(file);
    return C(self)->LoadContext(&adapter);
}
ZVM_RESULT SaveObject(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_OBJECT* object) {
    ZvmPluginFile adapter(file);
    return zvmSaveObject(&adapter, O(object), C(self));
}
ZVM_RESULT LoadObject(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_OBJECT** out) {
    ZvmPluginFile adapter(file);
    ZvmObject* object = nullptr;
    const AxoError result = zvmLoadObject(&adapter, &object, C(self));
    // The handle is written whether or not the load succeeded, so a caller has to look at the
    // result first.
    if (out) *out = H(object);
    return result;
}
ZVM_OBJECT* CreateObjectByName(ZVM_CONTEXT self, int32_t kind, const char16_t* name, int32_t* constructor) {
    return H(C(self)->CreateObjectByName(kind, name, constructor));
}
// This is the context's own stack, not a copy: changes through the handle are seen by the running
// script, and the handle is good only as long as the context.
ZVM_OBJECT* GetStack(ZVM_CONTEXT self) { return H(&C(self)->GetObjectStack()); }
ZVM_OBJECT* GetGlobal(ZVM_CONTEXT self) {
    ZvmExecutionImage* image = C(self)->GetImage();
    // The globals belong to the image, so the handle is borrowed. Without a bound image the answer
    // is null.
    return image ? H(&image->GetGlobals()) : nullptr;
}
ZVM_OBJECT* GetStatic(ZVM_CONTEXT self) {
    ZvmExecutionImage* image = C(self)->GetImage();
    return image ? H(&image->GetStaticData()) : nullptr;
}
// The makers from here on use plain new and not the context's pools, and they leave the context
// untouched. The new object is the plug-in's until it passes it on, for example with PushObject.
ZVM_OBJECT* CreateReference(ZVM_CONTEXT, ZVM_OBJECT* target) { return H(new ZvmReference(O(target))); }
ZVM_OBJECT* CreateInteger(ZVM_CONTEXT, int32_t value) { return H(new ZvmInteger(value)); }
ZVM_OBJECT* CreateReal(ZVM_CONTEXT, double value) { return H(new ZvmReal(value)); }
ZVM_OBJECT* CreateString(ZVM_CONTEXT, const char16_t* text) { return H(new ZvmString(text ? text : u"")); }
ZVM_OBJECT* CreateNativeObject(ZVM_CONTEXT) { return (new ZvmPluginObject())->GetHandle(); }
void* OpenSound(ZVM_CONTEXT) {
    EWaveMixingServer* mixer = zvmOpenSharedSoundDirect(200, 33, 44100, 2, 16);
    // The second way of opening is tried only when the first gives nothing. The shared mixer is
    // replaced only on success, so a double failure answers null and leaves the earlier one in
    // place.
    if (!mixer) mixer = zvmOpenSharedSound(500, 33, 44100, 2, 16);
    if (mixer) zvmSetSharedMixer(mixer);
    return mixer;
}
void* OpenDisplay(ZVM_CONTEXT) {
    zvmOpenDrawImage();
    return zvmGetDrawImage();
}
void* GetGlobalHeap(ZVM_CONTEXT) { return zvmGetRuntimeHeap(); }

// The block comes zeroed from calloc, so a table entry without a line here stays null. A function
// added to the table needs its assignment here too.
void FillTable(ZVM_CONTEXT_TABLE& t) {
    t.GetState = GetState;
    t.SetState = SetState;
    t.GetInstructionPointer = GetInstructionPointer;
    t.SetInstructionPointer = SetInstructionPointer;
    t.LockMutex = LockMutex;
    t.UnlockMutex = UnlockMutex;
    t.Lock = Lock;
    t.Unlock = Unlock;
    t.CallFunction = CallFunction;
    t.PushObject = PushObject;
    t.PopObject = PopObject;
    t.OpenFile = OpenFile;
    t.SaveContext = SaveContext;
    t.LoadContext = LoadContext;
    t.SaveObject = SaveObject;
    t.LoadObject = LoadObject;
    t.CreateObjectByName = CreateObjectByName;
    t.GetStack = GetStack;
    t.GetGlobal = GetGlobal;
    t.GetStatic = GetStatic;
    t.CreateReference = CreateReference;
    t.CreateInteger = CreateInteger;
    t.CreateReal = CreateReal;
    t.CreateString = CreateString;
    t.CreateNativeObject = CreateNativeObject;
    t.OpenSound = OpenSound;
    t.OpenDisplay = OpenDisplay;
    t.GetGlobalHeap = GetGlobalHeap;
}

}  // namespace

// The block is made once, and later calls answer the same address, so plug-ins may keep the
// handle. Null means the allocation failed.
ZVM_CONTEXT ZvmContext::GetPluginInterface() {
    if (m_pluginInterface) return &static_cast<ContextBlock*>(m_pluginInterface)->table;
    auto* block = static_cast<ContextBlock*>(std::calloc(1, sizeof(ContextBlock)));
    if (!block) return nullptr;
    block->owner = this;
    FillTable(block->table);
    m_pluginInterface = block;
    return &block->table;
}

// Handles given out earlier are dead after this. TerminatePlugins has to run before it, because it
// passes the table to the plug-ins and would otherwise make a new block.
void ZvmContext::FreePluginInterface() {
    std::free(m_pluginInterface);
    m_pluginInterface = nullptr;
}

bool ZvmContext::InitializePlugin(ZvmPluginRecord* plugin) {
    auto* descriptor = plugin ? reinterpret_cast<ZVM_PLUGIN_DESCRIPTOR*>(plugin->descriptor) : nullptr;
    if (!descriptor) return false;
    // The entry is optional and its outcome is not looked at: true means only that a descriptor
    // exists. The record's flag is left to the caller.
    if (descriptor->Initialize) descriptor->Initialize(GetPluginInterface());
    return true;
}

void ZvmContext::InitializePlugins() {
    if (!m_environment) return;
    for (uint32_t i = 0; i < m_environment->GetPluginCount(); ++i) {
        ZvmPluginRecord* plugin = m_environment->GetPlugin(i);
        // The flag sits in the environment's record, not in the context, so a repeated start does
        // not initialise a plug-in twice.
        if (plugin->descriptor && !plugin->initialized && InitializePlugin(plugin)) plugin->initialized = 1;
    }
}

void ZvmContext::TerminatePlugins() {
    if (!m_environment) return;
    for (uint32_t i = 0; i < m_environment->GetPluginCount(); ++i) {
        ZvmPluginRecord* plugin = m_environment->GetPlugin(i);
        auto* descriptor = reinterpret_cast<ZVM_PLUGIN_DESCRIPTOR*>(plugin->descriptor);
        if (!plugin->initialized || !descriptor) continue;
        if (descriptor->Terminate) descriptor->Terminate(GetPluginInterface());
        // Cleared even when the descriptor has no Terminate entry, so that a later
        // InitializePlugins takes the plug-in up again.
        plugin->initialized = 0;
    }
}

namespace {
// A narrow copy of a String argument, at least this large.
constexpr size_t kNativeTextBytes = 4097;
}  // namespace

// Works in three steps: turn the arguments into C values, make the call, then copy changed
// Integers and Strings back. If the call cannot be made, the copying back is skipped.
bool ZvmContext::CallPluginExport(void* function, int32_t* result) {
    ZvmArguments* arguments = GetArguments();
    const uint32_t n = arguments->GetLength();
    std::vector<plat::NativeArgument> native;
    struct IntegerCopy {
        ZvmInteger* target;
        int64_t value;
    };
    struct TextCopy {
        ZvmString* target;
        std::vector<char> buffer;
    };
    std::vector<IntegerCopy> integers;
    std::vector<TextCopy> texts;
    // Native arguments point into the elements of `integers`, so that vector must not reallocate
    // while it fills. Each argument adds at most one entry, so room for n is enough.
    integers.reserve(n);
    texts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        auto* element = static_cast<ZvmObject*>(arguments->GetAt(i));
        ZvmObject* value = ZvmObject::Dereference(element);
        // A skipped argument takes no place in the native list: Integer, null, String reaches the
        // export as two arguments.
        if (!value) continue;
        const bool byReference = element->IsReference();
        plat::NativeArgument a{};
        switch (value->GetTypeCode()) {
            case kZvmTypeInteger: {
                auto* integer = static_cast<ZvmInteger*>(value);
                if (byReference) {
                    // The export gets the address of a 64-bit copy, and the object changes only
                    // through Store after the call.
                    integers.push_back({integer, integer->GetValue()});
                    a.kind = plat::NativeArgument::kPointer;
                    a.pointer = &integers.back().value;
                } else {
                    a.kind = plat::NativeArgument::kInt32;
                    // By value only the low 32 bits are passed: 0x100000005 arrives as 5.
                    a.i32 = static_cast<int32_t>(integer->GetValue());
                }
                break;
            }
            case kZvmTypeReal: {
                auto* real = static_cast<ZvmReal*>(value);
                if (byReference) {
                    a.kind = plat::NativeArgument::kPointer;
                    // This points at the object's own value, so the export changes it in place and
                    // nothing is copied back.
                    a.pointer = real->GetValuePointer();
                } else {
                    a.kind = plat::NativeArgument::kDouble;
                    a.real = real->GetValue();
                }
                break;
            }
            case kZvmTypeString: {
                auto* string = static_cast<ZvmString*>(value);
                const EString narrow(string->GetText().GetText());
                // The buffer is zero-filled, which supplies the terminator that the memcpy below
                // leaves out. A text of 10 bytes gets 4097 bytes, one of 5000 gets 5001.
                TextCopy copy{string, std::vector<char>(std::max<size_t>(kNativeTextBytes, narrow.GetLength() + 1), 0)};
                std::memcpy(copy.buffer.data(), narrow.GetText(), narrow.GetLength());
                texts.push_back(std::move(copy));
                a.kind = plat::NativeArgument::kPointer;
                a.pointer = texts.back().buffer.data();
                break;
            }
            default:
                continue;
        }
        native.push_back(a);
    }
    if (!plat::CallNative(function, native.data(), static_cast<uint32_t>(native.size()), result)) return false;
    // Copies go back in argument order, so if one Integer was passed by two references, the later
    // copy decides its value.
    for (IntegerCopy& copy : integers) copy.target->Store(copy.value);
    for (TextCopy& copy : texts) {
        // The buffer may come back without a terminator.
        copy.buffer.back() = 0;
        // Strings are rewritten whether passed by value or by reference, with the text up to the
        // first zero byte. A short String can therefore come back with up to 4096 bytes of text.
        copy.target->SetText(EWideString(copy.buffer.data()));
    }
    return true;
}
