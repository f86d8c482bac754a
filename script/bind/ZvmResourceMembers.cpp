// The script members of "Resource", which "Sprite" inherits at the same
// indices, and the volume operations they reach.
#include <cstdint>
#include <vector>

#include "graphics/image/UvoAnimation.h"
#include "media/audio/TUKSoundStream.h"
#include "media/midi/EMidiMusic.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

using Args = ZvmArguments;
using Member = AxoError (*)(ZvmResource*, ZvmContext*, Args*);

// A result as a script Integer: small codes as they are, a message text as
// 1, so that no failure reads as success.
int64_t Code(AxoError r) {
    // Cutting a text's address down to 32 bits could give 0, as 0x500000000 would. Values from
    // 0x10000 up therefore become 1, while a code such as 5 stays 5.
    return static_cast<uintptr_t>(r) >= 0x10000 ? 1 : static_cast<int32_t>(r);
}

// Hands the outcome of an operation to the script as the member's result, so a failed load or play
// does not end the call with an error. The AxoError returned here is that of the push alone.
AxoError PushCode(ZvmContext* context, AxoError r) {
    return zvmPushInteger(context, Code(r));
}
// Goes through the runtime's own truth constants, so that the result does not depend on how C++
// converts a bool to a number.
AxoError PushTruth(ZvmContext* context, bool b) {
    return zvmPushInteger(context, b ? kZvmTrue : kZvmFalse);
}

// The open file object of a script File argument, or null (a File with
// nothing open included: it then gets the String conversion's message).
AxoFileObject* FileArgument(const Args* arguments, int32_t index) {
    // The loaders pass index 1, the first argument the script wrote. A null from here is no error
    // yet: the caller then reads the same argument as a String.
    ZvmScriptFile* file = zvmAsScriptFile(ZvmContext::ConvertArgument(arguments, index, u"File"));
    return file ? file->GetScriptOpenFile() : nullptr;
}

// Loads from an open File or by name. The File is tried first, and the argument is read as a
// String when that gives no file object. The count of 2 takes in the object itself, so the
// script's own arguments start at index 1. An argument that fits neither type returns the String
// conversion's error before the Resource is touched.
AxoError LoadImage(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoFileObject* file = FileArgument(arguments, 1)) {
        return PushCode(context, self->LoadImage(file));
    }
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    return PushCode(context, self->LoadImage(name.GetText(), context));
}

// Chooses between File and name as LoadImage does, with an optional threshold at index 2 that is
// -1 when left out. The threshold is read first, so a bad one ends the call before either kind of
// load begins.
AxoError LoadSound(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    int32_t threshold = -1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&threshold, arguments, 2, -1)) return e;
    if (AxoFileObject* file = FileArgument(arguments, 1)) {
        return PushCode(context, self->LoadSound(file, threshold));
    }
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    return PushCode(context, self->LoadSound(name.GetText(), threshold, context));
}

// Keeps the File before String order of the other two loaders; a change to that order belongs in
// all three.
AxoError LoadMidi(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoFileObject* file = FileArgument(arguments, 1)) {
        return PushCode(context, self->LoadMidi(file));
    }
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    return PushCode(context, self->LoadMidi(name.GetText(), context));
}

// Both strings are read before anything is saved, so a bad type argument fails without starting
// the save. A call with the name alone saves as image/x-oza.
AxoError SaveImage(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    EWideString name, mime;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&mime, arguments, 2, u"image/x-oza")) return e;
    return PushCode(context, self->SaveImage(name.GetText(), mime.GetText(), context));
}

// The operation has no outcome to report, so the script gets 0.
AxoError Release(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    self->Release();
    return zvmPushInteger(context, 0);
}

// Unlike a wrong argument count, an argument that is no Resource does not raise a script error:
// the script gets 1, the same value that Code gives for a message text.
AxoError AttachSound(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    auto* source = CheckedCast<ZvmResource>(ZvmContext::ConvertArgument(arguments, 1, u"Resource"));
    const int64_t r = source ? Code(self->AttachSound(source)) : 1;
    // By now the sound may already be attached, so an error from here on does not mean that
    // nothing changed.
    auto* result = static_cast<ZvmInteger*>(zvmAllocate(context, kZvmTypeInteger));
    if (!result) return kAxoErrorGeneral;
    result->SetMask(kZvmMaskAll);
    result->SetValue(r);
    return zvmPushResult(context, result);
}

// Left out, the rewind argument is -1, which leaves looping to the sound file's own description,
// and the group is 0. ZvmResource::Play gives the other values their meaning.
AxoError Play(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 3)) return e;
    int32_t rewind = -1, group = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&rewind, arguments, 1, -1)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&group, arguments, 2, 0)) return e;
    return PushCode(context, self->Play(rewind, group));
}

AxoError PlayFrom(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 6)) return e;
    int32_t v[5] = {};
    // Slot i takes script argument i + 1, in the order start, end, loop flag, rewind point, group.
    // A call with just 1000 thus becomes PlayFrom(1000, -1, false, -1, 0). The order must match
    // the call below the loop.
    const int32_t defaults[5] = {0, -1, 0, -1, 0};
    for (int32_t i = 0; i < 5; i++) {
        if (AxoError e = ZvmContext::GetIntegerArgument(&v[i], arguments, i + 1, defaults[i]))
            return e;
    }
    return PushCode(context, self->PlayFrom(v[0], v[1], v[2] != 0, v[3], v[4]));
}

AxoError SetRewindingPortion(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 4)) return e;
    // A negative start stands for the stream's current rewind point, which
    // ZvmResource::SetRewindingPortion looks up, so -1 as the default leaves that point where it
    // is.
    int32_t start = -1, end = -1, loop = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&start, arguments, 1, -1)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&end, arguments, 2, -1)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&loop, arguments, 3, 0)) return e;
    return PushCode(context, self->SetRewindingPortion(start, end));
}

AxoError Stop(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // ZvmResource::Stop leaves a running envelope alone, and Play and PlayFrom call it too. Only
    // the script's own Stop ends the envelope, and it does so first, so that the envelope thread
    // sets no more volumes once the sound is stopped.
    self->CancelVolumeEnvelope();
    return PushCode(context, self->Stop());
}

AxoError Pause(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushCode(context, self->Pause());
}

AxoError Restart(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushCode(context, self->Restart());
}

// The volumes go out through the two Real arguments, which the call overwrites; the result itself
// is 0. Both arguments are checked before either is written, so a wrong second one leaves the
// first unchanged.
AxoError GetVolume(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    auto* left = CheckedCast<ZvmReal>(ZvmContext::ConvertArgument(arguments, 1, u"Real"));
    auto* right = CheckedCast<ZvmReal>(ZvmContext::ConvertArgument(arguments, 2, u"Real"));
    if (!left || !right) return AXO_ERROR_TEXT(u8"引数の型が不正です。");
    float l = 1.0f, r = 1.0f;
    self->GetVolume(&l, &r);
    left->SetValue(l);
    right->SetValue(r);
    return zvmPushInteger(context, 0);
}

// The values are those before the group factor, the same pair that GetVolume hands back.
// ZvmResource::SetVolume applies the factor.
AxoError SetVolume(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    double left = 1.0, right = 1.0;
    if (AxoError e = ZvmContext::GetRealArgument(&left, arguments, 1, 1.0)) return e;
    if (AxoError e = ZvmContext::GetRealArgument(&right, arguments, 2, 1.0)) return e;
    return PushCode(context, self->SetVolume(static_cast<float>(left), static_cast<float>(right)));
}

// The object is left unnamed because the group and master volumes belong to no single Resource; a
// call on one Resource gives the same answer as on another.
AxoError GetTotalVolume(ZvmResource*, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    int32_t group = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&group, arguments, 1, 0)) return e;
    return zvmPushReal(context, ZvmResource::GetTotalVolume(group));
}

// Affects the other playing Resources of the group as well, not just the object it is called on.
// An unknown group comes back as a failure code in the result.
AxoError SetTotalVolume(ZvmResource*, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    int32_t group = 0;
    double volume = 1.0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&group, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetRealArgument(&volume, arguments, 2, 1.0)) return e;
    return PushCode(context, ZvmResource::SetTotalVolume(group, static_cast<float>(volume)));
}

AxoError IsPlaying(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushTruth(context, self->IsPlaying());
}

AxoError GetPlayingPosition(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // Keeps the low 32 bits and reads them as signed: a position of 0x80000000 reaches the script
    // as -2147483648. The steps through unsigned types make the cut explicit.
    return zvmPushInteger(context, static_cast<int32_t>(static_cast<uint32_t>(
                                       static_cast<uint64_t>(self->GetPlayingPosition()))));
}

// Widening to 64 bits before the Integer is made keeps large values positive: 0xFFFFFFFF is stored
// as 4294967295 and not as -1.
void SetUnsigned(ZvmStructure* s, const WChar* name, uint32_t v) {
    s->AddMember(name, new ZvmInteger(int64_t(v), kZvmMaskAll));
}

// Builds a SoundInfo or an ImageInfo structure from the content. The member names are what scripts
// look up, so they must not change. Content that is neither a sound nor an image with a record
// gives an ImageInfo filled with zeros instead of an error.
AxoError GetInfo(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    auto* info = new ZvmStructure;
    if (!info) return kAxoErrorGeneral;
    AxoObject* content = self->GetContent();
    auto* image = CheckedCast<UvoAnimation>(content);
    // An image that has a record wins; the content is tried as a sound only when there is none.
    auto* wave = image && image->record ? nullptr : CheckedCast<EWaveSound>(content);
    if (wave) {
        info->SetStructureTypeName(u"SoundInfo");
        uint32_t rate = 0, channels = 0, bits = 0, bytes = 0, samples = 0, rewound = 0;
        // Without a format the numbers stay 0, yet the structure still has its full set of
        // members.
        if (const WaveFormat* format = wave->GetFormat()) {
            rate = format->samplesPerSec;
            channels = format->channels;
            bits = format->bitsPerSample;
            bytes = wave->GetDataBytes();
            // One block holds a sample for each channel, so 176400 bytes in blocks of 4 are 44100
            // samples. A block size of 0 would divide by zero; the byte count stands in for it.
            samples = format->blockAlign ? bytes / format->blockAlign : bytes;
            if (auto* stream = CheckedCast<TUKSoundStream>(content)) {
                OZAFile* file = stream->GetPlayer()->GetOZAFile();
                // A stream may show no data bytes of its own. The total from the file's sound
                // information is then used, but only if the file was found to contain that
                // information.
                if (samples == 0 && file && (file->contents & OZAFile::kFoundSoundInfo)) {
                    samples = file->soundInfo.totalSamples;
                }
                rewound = stream->GetRewindPoint();
            }
        }
        SetUnsigned(info, u"nSamplesPerSec", rate);
        SetUnsigned(info, u"nChannelCount", channels);
        SetUnsigned(info, u"nBitsPerSample", bits);
        SetUnsigned(info, u"nResourceBytes", bytes);
        SetUnsigned(info, u"nSampleCount", samples);
        SetUnsigned(info, u"nRewoundPosition", rewound);
        return zvmPushResult(context, info);
    }
    info->SetStructureTypeName(u"ImageInfo");
    const UvoImageBuffer* record = image ? image->record : nullptr;
    const uint32_t count = record ? image->GetImageCount() : 0;
    const int32_t size = record ? record->imageSize : 0;
    // The image size can be negative. Negating it as unsigned also works for the lowest int32_t,
    // which has no positive counterpart: -4096 gives 4096, and -2147483648 gives 2147483648.
    const uint32_t magnitude = size < 0 ? 0u - static_cast<uint32_t>(size) : uint32_t(size);
    SetUnsigned(info, u"nFormatType", record ? record->format : 0);
    SetUnsigned(info, u"nImageWidth", record ? uint32_t(record->width) : 0);
    SetUnsigned(info, u"nImageHeight", record ? uint32_t(record->height) : 0);
    SetUnsigned(info, u"nBitsPerPixel", record ? uint32_t(record->bitsPerPixel) : 0);
    SetUnsigned(info, u"nFrameCount", count);
    // The hot spot is added directly and not through SetUnsigned, since its conversion to uint32_t
    // would turn a negative coordinate into a large positive one.
    info->AddMember(u"xHotSpot", new ZvmInteger(record ? image->hotSpotX : 0, kZvmMaskAll));
    info->AddMember(u"yHotSpot", new ZvmInteger(record ? image->hotSpotY : 0, kZvmMaskAll));
    // The bytes of one frame times the frames: 4096 bytes and 3 frames give 12288.
    SetUnsigned(info, u"nResourceBytes", magnitude * count);
    return zvmPushResult(context, info);
}

// Turns an Array of Hashes into the flat list of pairs that ZvmResource::SetVolumeEnvelope takes.
// The whole array is checked first, so a bad element returns an error while an envelope already
// running goes on undisturbed.
AxoError SetVolumeEnvelope(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    auto* array = CheckedCast<ZvmArray>(ZvmContext::ConvertArgument(arguments, 1, u"Array"));
    if (!array) return AXO_ERROR_TEXT(u8"引数が指定されていません。");
    int32_t duration = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&duration, arguments, 2, 0)) return e;
    std::vector<float> points;
    for (uint32_t i = 0; i < array->GetLength(); i++) {
        auto* point = CheckedCast<ZvmHash>(array->GetElementAt(static_cast<int32_t>(i)));
        if (!point) return AXO_ERROR_TEXT(u8"Array 型の引数の要素が不正です。");
        // x is the left volume and y the right one, with 1.0 as the fallback. Four points make
        // eight floats, which is why the count passed on is half the vector's size.
        points.push_back(static_cast<float>(point->GetRealElement(u"x", 1.0)));
        points.push_back(static_cast<float>(point->GetRealElement(u"y", 1.0)));
    }
    // The points are copied by the callee before its thread starts, so this vector may go at the
    // end of the call. Fewer than four points come back as a failure code.
    return PushCode(context,
                    self->SetVolumeEnvelope(points.data(), static_cast<uint32_t>(points.size() / 2),
                                            static_cast<uint32_t>(duration)));
}

// Leaves the volume wherever the curve had brought it; it goes neither back to the start nor on to
// the end.
AxoError CancelVolumeEnvelope(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    self->CancelVolumeEnvelope();
    return zvmPushInteger(context, 0);
}

// Stays true from just before the envelope thread is created until that thread finishes or is
// cancelled.
AxoError IsPendingEnvelope(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushTruth(context, self->IsPendingEnvelope());
}

AxoError GetPixel(ZvmResource* self, ZvmContext* context, Args* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    int32_t x = 0, y = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
    uint32_t pixel = 0;
    auto* image = CheckedCast<UvoAnimation>(self->GetContent());
    // Coordinates outside the image, or content without a record, skip the read and give 0. A
    // result of 0 therefore does not tell a black or clear pixel from a miss.
    if (image && image->record && x >= 0 && y >= 0 && x < image->record->width &&
        y < image->record->height) {
        pixel = uvoGetPixel(image->record, x, y);
    }
    // The pixel goes out as an unsigned number, so 0xFF000000 reaches the script as 4278190080.
    return zvmPushInteger(context, int64_t(pixel));
}

// In the order of the member names.
const Member kMembers[] = {
    LoadImage,
    LoadSound,
    LoadMidi,
    SaveImage,
    Release,
    AttachSound,
    Play,
    PlayFrom,
    SetRewindingPortion,
    Stop,
    Pause,
    Restart,
    GetVolume,
    SetVolume,
    GetTotalVolume,
    SetTotalVolume,
    IsPlaying,
    GetPlayingPosition,
    GetInfo,
    SetVolumeEnvelope,
    CancelVolumeEnvelope,
    IsPendingEnvelope,
    GetPixel,
};
// The same 23 bounds the index in CallMemberFunction. A new member needs its table entry, its
// registered name at the same place, and both numbers raised.
static_assert(sizeof kMembers / sizeof kMembers[0] == 23);

}  // namespace

// Dispatches by position alone: the index found for a name in the registry selects the function in
// kMembers, so the two orders must agree or scripts would silently call the wrong member.
AxoError ZvmResource::CallMemberFunction(ZvmContext* context, int32_t index,
                                         ZvmArguments* arguments) {
    // The index has to lie within both the registry and the table. The registry can be shorter
    // than 23 entries, and a longer one must not lead past the end of kMembers.
    if (index < 0 || index >= zvmRegistrySize(s_registry) || index >= 23) {
        return AXO_ERROR_TEXT(
            u8"Resource 型の定義されていないメンバ関数を呼び出そうとしています。");
    }
    return kMembers[index](this, context, arguments);
}

// Only a stream on the shared mixer has a position here. A song, an image or a missing mixer gives
// 0, which looks the same as a stream at its very beginning.
int64_t ZvmResource::GetPlayingPosition() {
    auto* stream = CheckedCast<TUKSoundStream>(m_content);
    EWaveMixingServer* mixer = zvmGetSharedMixer();
    return stream && mixer ? static_cast<int64_t>(mixer->GetPosition(stream)) : 0;
}
