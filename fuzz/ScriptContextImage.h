// The fixed image the saved-context fuzz target restores into: a loop over
// locals and globals, a structure type "P" with a constructor, an
// "@Operate" overload and a member function.
#pragma once

#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/tests/ZvmAssembler.h"

// Builds a looping main, the functions of P and two globals into the image. Run from the start,
// main adds i to g, to s and into a[i] for i = 0 to 3, so g gains 0+1+2+3 = 6, then calls total on
// s and returns. The code is assembled first and emitted once complete; the function names and
// global definitions are added after that. main sits at the front and gets no entry in the
// function table.
inline void zvmFuzzBuildContextImage(ZvmExecutionImage& image) {
    using zvm_test::Assembler;
    constexpr uint8_t kLocal = 1, kThis = 2, kGlobal = 3;
    Assembler code;
    Assembler::Label loop, done;
    std::vector<std::pair<std::u16string, uint32_t>> functions;
    // Notes the current code position under a name, so it must run just before the Enter of that
    // function; the pairs wait here until the code has been emitted.
    auto define = [&](const std::u16string& name) { functions.emplace_back(name, code.Here()); };

    code.Enter(u"main");
    code.CreateVariable(kLocal, 4, u"i");
    code.CreateVariable(kLocal, 0, u"s", u"P");
    code.Bind(loop);
    code.LoadVar(kLocal, u"i");
    // The bound matches the four elements given to the array a below, so an unaltered run indexes
    // 0 to 3; change both together.
    code.LoadInt(4);
    code.Compare(kZvmCompareLess);
    code.CondJump(0, done);
    code.LoadVar(kGlobal, u"g");
    code.LoadVar(kLocal, u"i");
    code.Store(kZvmOpAdd);
    code.Free();
    code.LoadVar(kLocal, u"s");
    code.LoadVar(kLocal, u"i");
    code.Store(kZvmOpAdd);
    code.Free();
    code.LoadVar(kGlobal, u"a");
    code.LoadVar(kLocal, u"i");
    code.ElementIndirect();
    code.LoadVar(kLocal, u"i");
    code.Store();
    code.Free();
    code.LoadVar(kLocal, u"i");
    code.LoadInt(1);
    code.Store(kZvmOpAdd);
    code.Free();
    code.Jump(loop);
    code.Bind(done);
    code.LoadVar(kLocal, u"s");
    code.Call(2, 1, u"total");
    code.JumpBy(0);
    code.Return(2);

    define(u"::P");
    code.Enter(u"::P", {{1, u"this"}});
    code.CreateVariable(kThis, 4, u"v");
    code.Return(1);

    define(u"P::@Operate");
    code.Enter(u"P::@Operate", {{1, u"this"}, {4, u"op"}, {1, u"b"}});
    code.LoadVar(kLocal, u"this");
    code.ElementName(u"v");
    code.LoadVar(kLocal, u"b");
    code.Store(kZvmOpAdd);
    code.Free();
    code.LoadInt(0);
    code.Return(2);

    define(u"P::total");
    code.Enter(u"P::total", {{1, u"this"}});
    code.LoadVar(kLocal, u"this");
    code.ElementName(u"v");
    code.LoadVar(kGlobal, u"g");
    code.Operate(kZvmOpAdd);
    code.Return(2);

    code.EmitInto(image);
    for (auto& [name, address] : functions) image.AddFunction(EWideString(name.c_str()), address);
    image.GetGlobalDefinitions().AddNamedGlobal(u"g", new ZvmInteger(0));
    auto* a = new ZvmArray;
    for (int k = 0; k < 4; k++) a->Append(new ZvmInteger(0));
    image.GetGlobalDefinitions().AddNamedGlobal(u"a", a);
}
