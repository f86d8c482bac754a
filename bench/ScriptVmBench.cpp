// The script VM against Lua 5.4 on the same small programs: each is
// compiled once, then one function is called per iteration in both, and
// the results are checked equal once. Also the compiler's throughput against
// Lua's loader on generated sources of the same size. Without Lua the
// reference side reports that it is missing.
//
// The floor of each program: the object operations the VM's semantics ask
// of every pass of its loops (a pooled Reference made, linked to its target
// and given back per variable load, a pooled Integer per immediate and per
// comparison, a name space entered and left per loop body, a frame with a
// named parameter and a return address per call, element look-ups and
// member calls by name), done directly on the runtime's objects without
// decoding, dispatch or the operand stack. VM time / floor time is what
// the interpreter itself adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/EPtrArray.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"

#ifdef PEL_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

struct Program {
    const char* function;
    int64_t argument;
    const char* script;
    const char* lua;
};

const Program kPrograms[] = {
    {"loop", 10000,
     "Function loop(Integer n)\nInteger s\nFor i := 1 To n\ns += i\nNext\nReturn s\nEndFunc\n",
     "function loop(n) local s = 0 for i = 1, n do s = s + i end return s end"},
    {"fib", 18,
     "Function fib(Integer n)\nIf n < 2\nReturn n\nEndIf\nReturn fib(n - 1) + fib(n - 2)\n"
     "EndFunc\n",
     "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end"},
    {"build", 2000,
     "Function build(Integer n)\nString s\nFor i := 1 To n\ns += \"ab\"\nNext\n"
     "Return s.GetLength()\nEndFunc\n",
     "function build(n) local s = '' for i = 1, n do s = s .. 'ab' end return #s end"},
    {"array", 2000,
     "Function array(Integer n)\nArray a\nInteger s\nFor i := 0 To n - 1\na.Push(i)\nNext\n"
     "For i := 0 To n - 1\ns += a[i]\nNext\nReturn s\nEndFunc\n",
     "function array(n) local a = {} local s = 0 for i = 0, n - 1 do a[#a + 1] = i end "
     "for i = 1, n do s = s + a[i] end return s end"},
    // A String takes an Integer's text by assignment; String + Integer is refused.
    {"hash", 1000,
     "Function hash(Integer n)\nHash h\nString k\nInteger s\nFor i := 0 To n - 1\nk := i\nh[k] := i\nNext\n"
     "For i := 0 To n - 1\nk := i\ns += h[k]\nNext\nReturn s\nEndFunc\n",
     "function hash(n) local h = {} local s = 0 for i = 0, n - 1 do h[tostring(i)] = i end "
     "for i = 0, n - 1 do s = s + h[tostring(i)] end return s end"},
};

void StartRuntime() {
    static bool started = (zvmInitializeRuntime(0, nullptr), true);
    (void)started;
}

class QuietCompiler : public ZvmCompiler {};

// One program compiled into an image with a context ready to call it.
struct VmProgram {
    ZvmExecutionImage image;
    ZvmContext context;
    uint32_t address = 0;
    bool ok = false;

    explicit VmProgram(const Program& p) {
        StartRuntime();
        QuietCompiler compiler;
        compiler.Initialize(&image, "bench.scr");
        ZvmSourceStream source;
        source = p.script;
        compiler.CompileSource(&source, "bench.scr");
        compiler.FinishSource();
        EWideString name(EString(p.function).GetText());
        const uint32_t* at = image.FindFunction(name.GetText());
        ok = compiler.GetErrorCount() == 0 && at && context.Initialize(&image, true) == 0;
        if (at) address = *at;
    }
    ~VmProgram() { context.Terminate(true); }

    int64_t Call(int64_t argument) {
        ZvmInteger arg(argument);
        EPtrArray args;
        args.InsertAt(0, &arg);
        if (context.CallFunction(address, &args) != 0) return -1;
        ZvmObject* r = ZvmObject::Dereference(context.GetResult());
        return r && r->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(r)->GetValue()
                                                         : -1;
    }
};

#ifdef PEL_HAVE_LUA
struct LuaProgram {
    lua_State* L = luaL_newstate();
    const char* function;
    bool ok;
    explicit LuaProgram(const Program& p) : function(p.function) {
        luaL_openlibs(L);
        ok = luaL_dostring(L, p.lua) == 0;
    }
    ~LuaProgram() { lua_close(L); }
    int64_t Call(int64_t argument) {
        lua_getglobal(L, function);
        lua_pushinteger(L, argument);
        if (lua_pcall(L, 1, 1, 0) != 0) return -1;
        int64_t v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }
};
#endif

void BM_Vm(benchmark::State& state, const Program* p) {
    VmProgram vm(*p);
    if (!vm.ok) {
        state.SkipWithError("the script did not compile");
        return;
    }
    const int64_t expected = vm.Call(p->argument);
#ifdef PEL_HAVE_LUA
    {
        LuaProgram lua(*p);
        if (!lua.ok || lua.Call(p->argument) != expected) {
            state.SkipWithError("the script and Lua disagree");
            return;
        }
    }
#endif
    for (auto _ : state) benchmark::DoNotOptimize(vm.Call(p->argument));
    state.counters["result"] = static_cast<double>(expected);
}

void BM_Lua(benchmark::State& state, const Program* p) {
#ifdef PEL_HAVE_LUA
    LuaProgram lua(*p);
    if (!lua.ok) {
        state.SkipWithError("the Lua program did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(lua.Call(p->argument));
#else
    (void)p;
    state.SkipWithError("Lua 5.4 is not installed");
#endif
}

// ---- The floor ------------------------------------------------------------

// The operations as the instructions do them, on a context of their own.
struct Floor {
    ZvmContext context;
    ZvmStack& stack = context.GetObjectStack();
    EWideString leftName;

    Floor() { StartRuntime(); }

    // Load of a variable: a pooled Reference linked to it.
    ZvmReference* Ref(ZvmObject* target) {
        auto* r = static_cast<ZvmReference*>(context.AllocateObject(kZvmTypeReference));
        r->SetReference(target, &context);
        return r;
    }
    // Load of an immediate, or a comparison's result: a pooled Integer.
    ZvmInteger* Int(int64_t v) {
        auto* i = static_cast<ZvmInteger*>(context.AllocateObject(kZvmTypeInteger));
        i->SetMask(kZvmMaskAll);
        i->SetValue(v);
        return i;
    }
    ZvmInteger* Variable(const WChar* name) {
        ZvmInteger* v = Int(0);
        stack.AddNamedVariable(name, v);
        return v;
    }
    // Store with an operator: the destination operates through its
    // Reference, which the Free then gives back.
    void StoreOperate(ZvmObject* variable, int32_t op, ZvmObject* source) {
        ZvmReference* d = Ref(variable);
        d->Operate(&context, op, source);
        context.ReleaseObject(d);
    }
    void StoreMove(ZvmObject* destination, ZvmObject* source) {
        destination->Move(&context, source);
        context.ReleaseObject(destination);
    }
    // left op right on Loads; the result is tested by a conditional jump.
    bool Test(ZvmObject* left, ZvmObject* right, int32_t code) {
        int32_t truth = 0;
        ZvmObject* value = ZvmObject::Dereference(right);
        left->Compare(&context, &truth, code, value);
        context.ReleaseObject(left);
        context.ReleaseObject(right);
        ZvmInteger* c = Int(truth);
        bool t = zvmTestCondition(c) == 0;
        context.ReleaseObject(c);
        return t;
    }
    // n - 1 from a Load followed by Operate: a copy, then the operation.
    ZvmObject* Minus(ZvmInteger* n, int64_t k) {
        ZvmInteger* copy = Int(n->GetValue());
        copy->Operate(&context, kZvmOpSubtract, Int(k));
        return copy;
    }
    // For i := first To last (a Load before its test), each body in a
    // name space of its own.
    template <class Last, class Body>
    void For(ZvmInteger* i, int64_t first, Last last, Body body) {
        stack.PushNamespace(u"");
        i->Move(&context, Int(first));
        for (;;) {
            if (Test(Ref(i), last(), kZvmCompareGreater)) break;
            stack.PushNamespace(u"");
            body();
            stack.PopNamespace(&leftName, &context);
            StoreOperate(i, kZvmOpAdd, Int(1));
        }
        stack.PopNamespace(&leftName, &context);
    }
    // The call of a member by name on the first argument; its result is
    // freed.
    void CallMember(const WChar* name) {
        ZvmObject* target = context.GetArguments()->GetLength()
                                ? static_cast<ZvmObject*>(context.GetArguments()->GetAt(0))
                                : nullptr;
        int32_t index = -1;
        target->GetMemberFunctionIndex(&context, &index, name);
        target->CallMemberFunction(&context, index, context.GetArguments());
        context.ClearArguments();
        context.ReleaseObject(context.PopObject());
    }
    // container[key] on two Loads, as ElementIndirect: a Reference to the
    // element, or to the empty slot.
    ZvmReference* Element(ZvmReference* container, ZvmReference* keyLoad) {
        ZvmObject* key = ZvmObject::Dereference(keyLoad);
        int32_t index = 0;
        container->GetElementIndex(&index, key);
        ZvmObject* element = container->GetElementAt(index);
        ZvmReference* r;
        if (element) {
            r = Ref(element);
        } else {
            r = static_cast<ZvmReference*>(context.AllocateObject(kZvmTypeReference));
            r->SetSlot(ZvmObject::Dereference(container), index);
        }
        context.ReleaseObject(container);
        context.ReleaseObject(keyLoad);
        return r;
    }
    // The frame a called function runs in: the return address, a name
    // space, its parameter made and assigned; undone by the Return.
    ZvmInteger* EnterCall(const WChar* function, const WChar* parameter, ZvmObject* argument) {
        stack.Push(Int(0));
        stack.PushNamespace(function);
        ZvmInteger* p = Int(0);
        p->Move(&context, argument);
        stack.AddNamedVariable(parameter, p);
        return p;
    }
    void LeaveCall() {
        stack.PopNamespace(&leftName, &context);
        context.ReleaseObject(stack.Pop());
    }

    // A function of one parameter n: its name space, n, what the body makes
    // of it, and the loop variable the body's For statements share.
    template <class Body>
    int64_t Function(const WChar* name, int64_t n, Body body) {
        stack.PushNamespace(name);
        ZvmInteger* count = Variable(u"n");
        count->SetValue(n);
        ZvmInteger* i = Int(0);
        int64_t r = body(count, i);
        context.ReleaseObject(i);
        stack.PopNamespace(&leftName, &context);
        return r;
    }

    int64_t Loop(int64_t n) {
        return Function(u"loop", n, [&](ZvmInteger* count, ZvmInteger* i) {
            ZvmInteger* s = Variable(u"s");
            For(i, 1, [&] { return Ref(count); }, [&] { StoreOperate(s, kZvmOpAdd, Ref(i)); });
            return s->GetValue();
        });
    }

    ZvmObject* Fib(ZvmObject* argument) {
        ZvmInteger* n = EnterCall(u"fib", u"n", argument);
        ZvmObject* result;
        if (Test(Ref(n), Int(2), kZvmCompareLess)) {
            // Return of a local: its copy.
            ZvmReference* r = Ref(n);
            result = Int(n->GetValue());
            context.ReleaseObject(r);
        } else {
            ZvmObject* a = Fib(Minus(n, 1));
            ZvmObject* b = Fib(Minus(n, 2));
            a->Operate(&context, kZvmOpAdd, b);
            result = a;
        }
        LeaveCall();
        return result;
    }
    int64_t Fib(int64_t n) {
        ZvmObject* r = Fib(Int(n));
        int64_t v = static_cast<ZvmInteger*>(r)->GetValue();
        context.ReleaseObject(r);
        return v;
    }

    int64_t Build(int64_t n) {
        return Function(u"build", n, [&](ZvmInteger* count, ZvmInteger* i) {
            auto* s = static_cast<ZvmString*>(context.AllocateObject(kZvmTypeString));
            stack.AddNamedVariable(u"s", s);
            const EWideString ab(u"ab");
            For(i, 1, [&] { return Ref(count); }, [&] {
                auto* text = static_cast<ZvmString*>(context.AllocateObject(kZvmTypeString));
                text->SetText(ab);
                StoreOperate(s, kZvmOpAdd, text);
            });
            return static_cast<int64_t>(s->GetText().GetLength());
        });
    }

    int64_t Array(int64_t n) {
        return Function(u"array", n, [&](ZvmInteger* count, ZvmInteger* i) {
            auto* a = static_cast<ZvmArray*>(context.AllocateObject(kZvmTypeArray));
            stack.AddNamedVariable(u"a", a);
            ZvmInteger* s = Variable(u"s");
            For(i, 0, [&] { return Minus(count, 1); }, [&] {
                ZvmArguments* args = context.GetArguments();
                context.ClearArguments();
                args->InsertAt(0, Ref(i));
                args->InsertAt(0, Ref(a));
                CallMember(u"Push");
            });
            For(i, 0, [&] { return Minus(count, 1); },
                [&] { StoreOperate(s, kZvmOpAdd, Element(Ref(a), Ref(i))); });
            return s->GetValue();
        });
    }

    int64_t Hash(int64_t n) {
        return Function(u"hash", n, [&](ZvmInteger* count, ZvmInteger* i) {
            auto* h = static_cast<ZvmHash*>(context.AllocateObject(kZvmTypeHash));
            stack.AddNamedVariable(u"h", h);
            auto* k = static_cast<ZvmString*>(context.AllocateObject(kZvmTypeString));
            stack.AddNamedVariable(u"k", k);
            ZvmInteger* s = Variable(u"s");
            For(i, 0, [&] { return Minus(count, 1); }, [&] {
                StoreMove(Ref(k), Ref(i));
                StoreMove(Element(Ref(h), Ref(k)), Ref(i));
            });
            For(i, 0, [&] { return Minus(count, 1); }, [&] {
                StoreMove(Ref(k), Ref(i));
                StoreOperate(s, kZvmOpAdd, Element(Ref(h), Ref(k)));
            });
            return s->GetValue();
        });
    }

    int64_t Run(const char* function, int64_t n) {
        const std::string f = function;
        if (f == "loop") return Loop(n);
        if (f == "fib") return Fib(n);
        if (f == "build") return Build(n);
        if (f == "array") return Array(n);
        if (f == "hash") return Hash(n);
        return -1;
    }
};

void BM_Floor(benchmark::State& state, const Program* p) {
    Floor floor;
    VmProgram vm(*p);
    if (!vm.ok || floor.Run(p->function, p->argument) != vm.Call(p->argument)) {
        state.SkipWithError("the floor and the script disagree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(floor.Run(p->function, p->argument));
}

// Sources of about the same size for both compilers: many small functions.
std::string GeneratedSource(bool lua, int functions) {
    std::string out;
    for (int i = 0; i < functions; i++) {
        const std::string n = std::to_string(i);
        if (lua) {
            out += "function f" + n + "(x) local s = 0 for i = 1, x do if i % 3 == 0 then s = s + i "
                   "else s = s - 1 end end return s end\n";
        } else {
            out += "Function f" + n + "(Integer x)\nInteger s\nFor i := 1 To x\nIf i mod 3 == 0\n"
                   "s += i\nElse\ns -= 1\nEndIf\nNext\nReturn s\nEndFunc\n";
        }
    }
    return out;
}

void BM_CompileVm(benchmark::State& state) {
    StartRuntime();
    const std::string text = GeneratedSource(false, 200);
    for (auto _ : state) {
        ZvmExecutionImage image;
        QuietCompiler compiler;
        compiler.Initialize(&image, "gen.scr");
        ZvmSourceStream source;
        source = text.c_str();
        compiler.CompileSource(&source, "gen.scr");
        compiler.FinishSource();
        if (compiler.GetErrorCount()) state.SkipWithError("generated source did not compile");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_CompileLua(benchmark::State& state) {
#ifdef PEL_HAVE_LUA
    const std::string text = GeneratedSource(true, 200);
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        if (luaL_loadbuffer(L, text.data(), text.size(), "gen") != 0) {
            state.SkipWithError("generated Lua did not load");
        }
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
#else
    state.SkipWithError("Lua 5.4 is not installed");
#endif
}

const bool kRegistered = [] {
    for (const Program& p : kPrograms) {
        const std::string pair = std::string("ScriptVm/") + p.function;
        benchmark::RegisterBenchmark((pair + "/engine").c_str(), BM_Vm, &p);
        benchmark::RegisterBenchmark((pair + "/reference").c_str(), BM_Lua, &p);
        // VM / floor: the interpreter's own share beyond what the semantics
        // ask (the ratio table prints engine / reference).
        const std::string floor = std::string("ScriptVmFloor/") + p.function;
        benchmark::RegisterBenchmark((floor + "/engine").c_str(), BM_Vm, &p);
        benchmark::RegisterBenchmark((floor + "/reference").c_str(), BM_Floor, &p);
    }
    // Throughput, reported without a target: bytes per second in each.
    benchmark::RegisterBenchmark("ScriptCompile/engine", BM_CompileVm);
    benchmark::RegisterBenchmark("ScriptCompile/reference", BM_CompileLua);
    return true;
}();

}  // namespace
