// The script VM against Lua 5.4 on the same small programs: each is
// compiled once, then one function is called per iteration in both, and
// the results are checked equal once. Also the compiler's throughput against
// Lua's loader on generated sources of the same size. Without Lua the
// reference side reports that it is missing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/EPtrArray.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmRuntime.h"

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
    }
    // Throughput, reported without a target: bytes per second in each.
    benchmark::RegisterBenchmark("ScriptCompile/engine", BM_CompileVm);
    benchmark::RegisterBenchmark("ScriptCompile/reference", BM_CompileLua);
    return true;
}();

}  // namespace
