// Plug-ins and host exports reached from a context.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "platform/LoadableModule.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"

// Host exports of this executable.
extern "C" AxoError zvm_HostSum(ZvmContext* context, ZvmArguments* arguments) {
    int32_t a = 0, b = 0;
    ZvmContext::GetIntegerArgument(&a, arguments, 0, 0);
    ZvmContext::GetIntegerArgument(&b, arguments, 1, 0);
    // The sum travels back over the context's object stack, where Call below finds it. The
    // returned error tells only whether the push worked.
    return zvmPushPoolInteger(context, a + b);
}

extern "C" ZvmObject* zvm_CreateExtendedObject(ZvmContext*, const WChar* name) {
    // Null means that the host does not know the name, and the lookup then ends without an object.
    // A string is returned for the known name so that the test can recognise it by its type.
    return std::u16string(name) == u"HostThing" ? new ZvmString(u"host") : nullptr;
}

namespace {

namespace fs = std::filesystem;
using zvm_test::IsMessage;

// Gives each test a private folder holding a copy of the plug-in, reached as drive Q, and two
// contexts that share one environment. The contexts are not initialised here; the tests do that
// with the small image, before loading the plug-in.
class ZvmNativeCallTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        std::random_device random;
        // create_directory returns false when the folder is already there, so the loop draws new
        // numbers until it has made a folder of its own.
        do {
            root = fs::temp_directory_path() / ("pel-native-" + std::to_string(random()));
        } while (!fs::create_directory(root));
        fs::create_directory(root / "app");
        fs::copy_file(ZVM_TEST_PLUGIN, root / "app" / "test.so");
        fs::permissions(root / "app" / "test.so", fs::perms(0755));
        plat::SetDriveRoot('Q', root.c_str());
        // The tests load the plug-in by its bare file name. It is found through this base folder,
        // so the drive must be mapped first.
        environment.SetBaseFolder("Q:\\app");
        // The contexts need some image to start from, and a single return instruction is enough
        // because the tests call natives directly.
        zvm_test::Assembler code;
        code.Return(1);
        code.EmitInto(image);
        context.SetEnvironment(&environment);
        other.SetEnvironment(&environment);
    }
    void TearDown() override {
        // Ending a context can call into the plug-in, so both contexts end before the drive
        // mapping and the folder with the module disappear.
        context.Terminate(true);
        other.Terminate(true);
        plat::SetDriveRoot('Q', nullptr);
        fs::remove_all(root);
        RuntimeTest::TearDown();
    }
    // Reads a counter variable out of the loaded module itself. It works only after LoadPlugin,
    // since it takes the plug-in in slot 0 for granted.
    int Counter(const char* name) {
        return *static_cast<int*>(plat::FindModuleSymbol(environment.GetPlugin(0)->module, name));
    }
    AxoError Call(ZvmContext& c, const char16_t* name, ZvmObject** result) {
        // The depth before the call tells whether the function pushed a result. Without it a
        // failed call could pop an older object that belongs to someone else. The arguments are
        // cleared after failures too, so the next call starts with none, and the caller must
        // delete the result it gets.
        const uint32_t depth = c.GetObjectStack().GetLength();
        AxoError e = c.CallNativeFunction(name);
        c.ClearArguments();
        *result = c.GetObjectStack().GetLength() > depth ? c.PopObject() : nullptr;
        return e;
    }
    fs::path root;
    // Members are destroyed in reverse order of declaration, so this one has to stay above the
    // contexts.
    ZvmEnvironment environment;  // outlives the contexts
    ZvmExecutionImage image;
    ZvmContext context;
    ZvmContext other;
};

TEST_F(ZvmNativeCallTest, PluginsAreInitialisedAndTerminatedPerContext) {
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    // Loading with a running context initialises the plug-in for it at once, hence the count of 1
    // straight away.
    ASSERT_EQ(environment.LoadPlugin(u"test.so", &context), 0);
    EXPECT_EQ(Counter("TestPluginInitialized"), 1);
    EXPECT_EQ(environment.GetPlugin(0)->initialized, 1);
    context.Terminate(true);
    EXPECT_EQ(Counter("TestPluginTerminated"), 1);
    EXPECT_EQ(environment.GetPlugin(0)->initialized, 0);
    // The second context shares the environment, so starting it initialises the loaded plug-in
    // again without another LoadPlugin.
    ASSERT_EQ(other.Initialize(&image, true), kAxoSuccess);
    EXPECT_EQ(Counter("TestPluginInitialized"), 2);
    // With false the plug-in is not told about the end, so its counter stays at 1.
    other.Terminate(false);
    EXPECT_EQ(Counter("TestPluginTerminated"), 1);
}

TEST_F(ZvmNativeCallTest, ObjectsFromThePluginAndTheHost) {
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    ASSERT_EQ(environment.LoadPlugin(u"test.so", &context), 0);
    ZvmObject* gadget = context.CreateObjectByName(0, u"Gadget", nullptr);
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(std::u16string(gadget->GetTypeName()), u"Gadget");
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(gadget->Move(&context, &one), u8"定義されていない代入操作です。"));
    // The plug-in's object is released through its own table, so the delete entry stored there
    // does the work.
    ZVM_OBJECT* handle = zvmObjectHandle(gadget);
    zvmObjectTable(handle)->Delete(handle);
    ZvmObject* host = context.CreateObjectByName(0, u"HostThing", nullptr);
    ASSERT_NE(host, nullptr);
    // The factory answered the name HostThing with a plain string object, and the type name is
    // that of the object, not the name asked for.
    EXPECT_EQ(std::u16string(host->GetTypeName()), u"String");
    delete host;
    EXPECT_EQ(context.CreateObjectByName(0, u"Nothing", nullptr), nullptr);
}

TEST_F(ZvmNativeCallTest, ExportsGetCArgumentsAndWriteBack) {
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    ASSERT_EQ(environment.LoadPlugin(u"test.so", &context), 0);
    ZvmInteger total(5);
    auto* text = new ZvmString(u"ab");
    // References let the export write back into the caller's objects: total goes from 5 to 8 and
    // the text gains a character. Clearing the arguments leaves their targets alone, which is why
    // total may live on the stack and text is deleted by the test.
    context.GetArgumentList().Append(new ZvmReference(&total));
    context.GetArgumentList().Append(new ZvmInteger(3));
    context.GetArgumentList().Append(new ZvmReal(1.5));
    context.GetArgumentList().Append(new ZvmReference(text));
    ZvmObject* result = nullptr;
    ASSERT_EQ(Call(context, u"TestPluginAddInto", &result), kAxoSuccess);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 15);
    delete result;
    EXPECT_EQ(total.GetValue(), 8);
    EXPECT_EQ(std::u16string(text->GetText().GetText()), u"ab!");
    delete text;

    context.GetArgumentList().Append(new ZvmInteger(4));
    context.GetArgumentList().Append(new ZvmInteger(5));
    // Scripts use the name without the zvm_ prefix under which the function is exported; the
    // lookup adds it.
    ASSERT_EQ(Call(context, u"HostSum", &result), kAxoSuccess);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 9);
    delete result;
}

TEST_F(ZvmNativeCallTest, LibraryFunctionsAndSwitchedOffCallsAreNotFound) {
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    ASSERT_EQ(environment.LoadPlugin(u"test.so", &context), 0);
    ZvmObject* result = nullptr;
    // The first two exist in the C library of the process, so a bare symbol search could find
    // them. A host export is not reachable under its full exported name either, because the prefix
    // is part of the lookup.
    for (const char16_t* name : {u"getpid", u"system", u"zvm_HostSum", u"Missing"}) {
        EXPECT_TRUE(AxoErrorIsText(Call(context, name, &result))) << EString(name).GetText();
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_TRUE(IsMessage(Call(context, u"getpid", &result), u8"関数 'getpid' が見つかりません。"));
    // With native calls off, a plug-in function, a host export and GetCurrentTime are refused
    // alike. The argument is gone after the first name, as Call clears the list.
    context.SetNativeCallsAllowed(false);
    context.GetArgumentList().Append(new ZvmInteger(2));
    for (const char16_t* name : {u"TestPluginTwice", u"HostSum", u"GetCurrentTime"}) {
        EXPECT_TRUE(AxoErrorIsText(Call(context, name, &result))) << EString(name).GetText();
        EXPECT_EQ(result, nullptr);
    }
    // The switch does not unload anything: the plug-in answers again without a new LoadPlugin.
    context.SetNativeCallsAllowed(true);
    context.GetArgumentList().Append(new ZvmInteger(21));
    ASSERT_EQ(Call(context, u"TestPluginTwice", &result), kAxoSuccess);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 42);
    delete result;
}

}  // namespace
