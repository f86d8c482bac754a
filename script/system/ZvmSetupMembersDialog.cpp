// The Setup members of the installation dialog.
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"
#include "script/system/ZvmSetup.h"

namespace {

// Every handler here ends in this call, so the number it passes is what the script receives. The
// AxoError returned is PushObject's own.
AxoError PushInteger(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (result) {
        result->SetMask(kZvmMaskAll);
        result->SetValue(value);
    }
    return context->PushObject(result);
}

}  // namespace

// Returns from the enclosing handler on a wrong count, so it stands before any other work and
// needs a parameter named arguments. Argument 0 counts too: a minimum of 3 covers the indexes 0, 1
// and 2.
#define DIALOG_ARGS(minimum, maximum)                                                 \
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, minimum, maximum)) return e

AxoError ZvmSetup::OnCreateInstallationDialog(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(2, 5);
    auto* destination = CheckedCast<ZvmString>(ZvmContext::ConvertArgument(arguments, 1, u"String"));
    if (!destination) {
        return AXO_ERROR_TEXT(u8"CreateInstallationDialog : 1つ目の引数が String オブジェクトではありません。");
    }
    // The options are an Integer object that receives the bits, or a number.
    auto* optionsOut = CheckedCast<ZvmInteger>(ZvmContext::ConvertArgument(arguments, 2, u"Integer"));
    int32_t given = 0;
    if (optionsOut) {
        // The object's present value also serves as the starting options, cut to 32 bits.
        given = static_cast<int32_t>(optionsOut->GetValue());
    } else if (AxoError e = ZvmContext::GetIntegerArgument(&given, arguments, 2, 0)) {
        return e;
    }
    EWideString title;
    if (AxoError e = ZvmContext::GetStringArgument(&title, arguments, 3, nullptr)) return e;
    ZvmObject* window = ZvmContext::GetArgument(arguments, 4);
    // The dialog works on copies of the folder and the options, so the script's objects stay
    // unchanged unless the result is 0.
    EWideString folder = destination->GetText();
    uint32_t options = static_cast<uint32_t>(given);
    const int result = CreateInstallationDialog(&folder, &options, title.GetText(), window);
    // With options 0x1F3 and a mask of 0xFF, 0xF3 is stored. The bits are widened unsigned, so
    // 0x80000000 under a full mask becomes 2147483648 and not a negative number.
    if (result == 0) {
        destination->SetText(folder);
        // A 32-bit out: the bits within the low half of the width.
        if (optionsOut) optionsOut->SetValue(static_cast<int64_t>(options & (optionsOut->GetMask() & 0xFFFFFFFFu)));
    }
    // A result other than 0 is still pushed as a number; only argument errors leave as an
    // AxoError.
    return PushInteger(context, result);
}

AxoError ZvmSetup::OnCloseInstallationDialog(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(1, 0);
    return PushInteger(context, CloseInstallationDialog());
}

AxoError ZvmSetup::OnIsInstallationDialogCanceled(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(1, 0);
    // 1, not the -1 of the other truth values.
    return PushInteger(context, IsInstallationDialogCanceled() ? 1 : 0);
}

AxoError ZvmSetup::OnSetInstallationDialogFileText(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(2, 0);
    EWideString text;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
    return PushInteger(context, SetInstallationDialogFileText(text.GetText()));
}

// Both numbers are read before the dialog is called, so a bad second argument leaves the first
// without effect too.
AxoError ZvmSetup::OnSetInstallationDialogProgress(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(3, 0);
    int32_t file = 0, overall = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&file, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&overall, arguments, 2, 0)) return e;
    return PushInteger(context, SetInstallationDialogProgress(file, overall));
}

// Text and caption are required; style falls back to 0 and the window is optional. The style is
// read signed and passed on as bits, so -1 arrives as 0xFFFFFFFF.
AxoError ZvmSetup::OnInstallationMessageBox(ZvmContext* context, ZvmArguments* arguments) {
    DIALOG_ARGS(3, 5);
    EWideString text, caption;
    int32_t style = 0;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&caption, arguments, 2, nullptr)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&style, arguments, 3, 0)) return e;
    ZvmObject* window = ZvmContext::GetArgument(arguments, 4);
    return PushInteger(context, InstallationMessageBox(text.GetText(), caption.GetText(),
                                                       static_cast<uint32_t>(style), window));
}
