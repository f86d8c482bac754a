/*
 * Converts the fixed records of an OZA file between memory and little-endian bytes, and walks the
 * container to fill an OZAFile. Open descends into the header record, loads each child it knows,
 * then goes on into the stream as far as `depth` asks. Each record it enters and finishes must be
 * left with AscendRecord before the next is sought; the one it stops in stays open for the caller.
 * The bits in `contents` tell what was found, and the sequence table is the one heap block the
 * object keeps.
 */
#include "media/container/OZAFile.h"

#include <cstring>

#include "base/AxoHeap.h"

const char kOZATagHeader[9] = "Header  ";
const char kOZATagFileHeader[9] = "FileHdr ";
const char kOZATagPreviewInfo[9] = "PrevwInf";
const char kOZATagImageInfo[9] = "ImageInf";
const char kOZATagSoundInfo[9] = "SoundInf";
const char kOZATagSequence[9] = "Sequence";
const char kOZATagCopyright[9] = "cpyright";
const char kOZATagDescription[9] = "descript";
const char kOZATagStream[9] = "Stream  ";
const char kOZATagPalette[9] = "Palette ";
const char kOZATagImageFrame[9] = "ImageFrm";
const char kOZATagDifferenceFrame[9] = "DiffeFrm";
const char kOZATagSoundStream[9] = "SoundStm";

namespace {

// Each byte is widened before the shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int. The bytes 00 01 02 00 give 0x00020100.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Words of a record in order: each field is a u32 or an i32 of the same width.
void LoadWords(const uint8_t* in, uint32_t* const* fields, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) *fields[i] = GetU32(in + 4 * i);
}

void StoreWords(uint8_t* out, const uint32_t* const* fields, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) PutU32(out + 4 * i, *fields[i]);
}

template <class T>
uint32_t* Word(T& field) {
    static_assert(sizeof(T) == 4, "records are made of 32-bit words");
    return reinterpret_cast<uint32_t*>(&field);
}

// Exactly eight bytes are compared, padding spaces included, so the tag needs no terminating zero.
bool SameTag(const uint8_t* tag, const char* name) {
    return tag && memcmp(tag, name, 8) == 0;
}

}  // namespace

void OZAFileHeader::Store(uint8_t out[kSize]) const {
    // The const is cast away only to build the pointer table; StoreWords just reads through it.
    // The table order is the file layout and must match the one in Load.
    OZAFileHeader& h = const_cast<OZAFileHeader&>(*this);
    uint32_t* const f[] = {&h.version, &h.contents, &h.keyFrameInterval, &h.frameCount,
                           &h.totalTime};
    StoreWords(out, f, 5);
}

void OZAFileHeader::Load(const uint8_t in[kSize]) {
    uint32_t* const f[] = {&version, &contents, &keyFrameInterval, &frameCount, &totalTime};
    LoadWords(in, f, 5);
}

namespace {

// Store and Load share this one table, so the two directions cannot drift apart. Its 17 words make
// up the 68 bytes of kSize; a new field changes both numbers.
template <class Info>
void ImageInfoWords(Info& i, uint32_t* f[17]) {
    uint32_t* const w[17] = {Word(i.version),      Word(i.transformation), Word(i.architecture),
                             Word(i.format),       Word(i.width),          Word(i.height),
                             Word(i.bitsPerPixel), Word(i.keyColor),       Word(i.sampling),
                             &i.reserved1[0],      &i.reserved1[1],        &i.reserved1[2],
                             &i.reserved1[3],      Word(i.blockingDegree), &i.reserved2[0],
                             &i.reserved2[1],      &i.reserved2[2]};
    for (int k = 0; k < 17; k++) f[k] = w[k];
}

}  // namespace

void OZAImageInfo::Store(uint8_t out[kSize]) const {
    uint32_t* f[17];
    ImageInfoWords(const_cast<OZAImageInfo&>(*this), f);
    StoreWords(out, f, 17);
}

void OZAImageInfo::Load(const uint8_t in[kSize]) {
    uint32_t* f[17];
    ImageInfoWords(*this, f);
    LoadWords(in, f, 17);
}

void OZASoundInfo::Store(uint8_t out[kSize]) const {
    OZASoundInfo& s = const_cast<OZASoundInfo&>(*this);
    uint32_t* const f[] = {&s.version,       Word(s.transformation), Word(s.architecture),
                           &s.channels,      &s.samplesPerSecond,    &s.unused,
                           &s.subbandDegree, &s.totalSamples,        &s.lappedDegree,
                           &s.bitsPerSample};
    StoreWords(out, f, 10);
}

void OZASoundInfo::Load(const uint8_t in[kSize]) {
    uint32_t* const f[] = {
        &version, Word(transformation), Word(architecture), &channels,     &samplesPerSecond,
        &unused,  &subbandDegree,       &totalSamples,      &lappedDegree, &bitsPerSample};
    LoadWords(in, f, 10);
}

void OZASoundStreamHead::Store(uint8_t out[kSize]) const {
    PutU32(out, flags);
    PutU32(out + 4, samples);
}

void OZASoundStreamHead::Load(const uint8_t in[kSize]) {
    flags = GetU32(in);
    samples = GetU32(in + 4);
}

void OZASequenceEntry::Store(uint8_t out[kSize]) const {
    PutU32(out, frame);
    PutU32(out + 4, repeat);
}

void OZASequenceEntry::Load(const uint8_t in[kSize]) {
    frame = GetU32(in);
    repeat = GetU32(in + 4);
}

OZAFile::~OZAFile() {
    FreeSequence();
}

// Pointer and count are reset together, so a second call does nothing and GetSequenceTable never
// hands out a freed table. A pointer taken from there ends with the next Open.
void OZAFile::FreeSequence() {
    if (sequence_) axoHeapFree(0, sequence_, 0);
    sequence_ = nullptr;
    sequenceCount_ = 0;
}

const OZASequenceEntry* OZAFile::GetSequenceTable(uint32_t* count) const {
    if (count) *count = sequenceCount_;
    return sequence_;
}

void OZAFile::ReadText(EWideString& text) {
    const uint64_t length = GetLargeLength();
    // The string constructors take an int32_t length, and the limit also keeps n + 1 from
    // wrapping. On this and the other early returns `text` keeps its former value.
    if (length > 0x7FFFFFFF) return;
    const uint32_t n = static_cast<uint32_t>(length);
    uint8_t* body = static_cast<uint8_t*>(axoHeapAllocate(0, n + 1, 0));
    if (!body) return;
    const uint32_t got = Read(body, n);
    if (got >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
        // The two mark bytes are not part of the text, and an odd last byte is dropped: 7 bytes
        // read give 2 units.
        const uint32_t units = (got - 2) / 2;
        WChar* wide = static_cast<WChar*>(axoHeapAllocate(0, (units + 1) * sizeof(WChar), 0));
        if (wide) {
            for (uint32_t i = 0; i < units; i++)
                wide[i] = static_cast<WChar>(body[2 + 2 * i] | body[3 + 2 * i] << 8);
            text = EWideString(wide, static_cast<int32_t>(units));
            axoHeapFree(0, wide, 0);
        }
    } else {
        text = EWideString(reinterpret_cast<const char*>(body), static_cast<int32_t>(got));
    }
    axoHeapFree(0, body, 0);
}

void OZAFile::ReadSequence() {
    // The body is bounded by the container, so the table never outgrows the
    // bytes that are really there.
    const uint64_t n = GetLargeLength() / OZASequenceEntry::kSize;
    // Keeps the byte count within 32 bits. Since n is rounded down, a body of 20 bytes gives 2
    // entries and its last 4 bytes are ignored.
    if (n > 0x7FFFFFFF / OZASequenceEntry::kSize) return;
    const uint32_t count = static_cast<uint32_t>(n);
    const uint32_t bytes = count * OZASequenceEntry::kSize;
    uint8_t* raw = static_cast<uint8_t*>(axoHeapAllocate(0, bytes + 1, 0));
    if (!raw) return;
    OZASequenceEntry* table = nullptr;
    if (count) {
        table =
            static_cast<OZASequenceEntry*>(axoHeapAllocate(0, count * sizeof(OZASequenceEntry), 0));
        if (!table) {
            axoHeapFree(0, raw, 0);
            return;
        }
    }
    // The old table is replaced only after both allocations have succeeded. A short read keeps the
    // whole entries, 12 of 16 bytes giving one, but leaves kFoundSequence clear. An empty body
    // sets the bit with a null table.
    const uint32_t got = Read(raw, bytes);
    for (uint32_t i = 0; i < got / OZASequenceEntry::kSize; i++)
        table[i].Load(raw + i * OZASequenceEntry::kSize);
    axoHeapFree(0, raw, 0);
    FreeSequence();
    sequence_ = table;
    sequenceCount_ = got / OZASequenceEntry::kSize;
    if (got == bytes) contents |= kFoundSequence;
}

AxoError OZAFile::Open(AxoFileObject* file, uint32_t depth) {
    // Only the bits and the sequence are reset; the other members keep what an earlier Open
    // loaded. Check the kFound bit before using a record.
    contents = 0;
    FreeSequence();
    if (AxoError e = WOXFile::Open(file, nullptr)) return e;
    if (depth == kOpenContainer) return 0;

    if (DescendRecord(kOZATagHeader) || DescendRecord(kOZATagFileHeader)) return 1;
    // Sized for the largest record read into it: 68 bytes, against 20 for the file header and 40
    // for the sound information.
    uint8_t bytes[OZAImageInfo::kSize];
    if (Read(bytes, OZAFileHeader::kSize) < OZAFileHeader::kSize)
        return AXO_ERROR_TEXT(u8"OZA ファイルヘッダを読み込めませんでした。");
    fileHeader.Load(bytes);
    AscendRecord();
    contents |= kFoundFileHeader;
    // Only the file header's version is checked, so 0x00020200 is refused here, while the versions
    // inside the image and sound records are left to the caller.
    if (fileHeader.version > kOZARecordVersion)
        return AXO_ERROR_TEXT(u8"OZA ファイルバージョンが不正です。");

    // Takes the children in whatever order they come. Unknown tags are passed over, a repeated
    // record overwrites the earlier one, and an information record that is too short leaves its
    // bit clear.
    while (DescendRecord(nullptr) == 0) {
        const uint8_t* tag = GetRecordTag();
        if (SameTag(tag, kOZATagPreviewInfo)) {
            if (Read(bytes, OZAImageInfo::kSize) == OZAImageInfo::kSize) {
                previewInfo.Load(bytes);
                contents |= kFoundPreviewInfo;
            }
        } else if (SameTag(tag, kOZATagImageInfo)) {
            if (Read(bytes, OZAImageInfo::kSize) == OZAImageInfo::kSize) {
                imageInfo.Load(bytes);
                contents |= kFoundImageInfo;
            }
        } else if (SameTag(tag, kOZATagSoundInfo)) {
            if (Read(bytes, OZASoundInfo::kSize) == OZASoundInfo::kSize) {
                soundInfo.Load(bytes);
                contents |= kFoundSoundInfo;
            }
        } else if (SameTag(tag, kOZATagSequence)) {
            ReadSequence();
        } else if (SameTag(tag, kOZATagCopyright)) {
            contents |= kFoundCopyright;
            ReadText(copyright);
        } else if (SameTag(tag, kOZATagDescription)) {
            contents |= kFoundDescription;
            ReadText(description);
        }
        AscendRecord();
    }
    AscendRecord();  // "Header  "
    // Either image or sound information is enough, so a file with sound alone passes; a preview by
    // itself does not.
    if (!(contents & (kFoundImageInfo | kFoundSoundInfo)))
        return AXO_ERROR_TEXT(u8"画像情報ヘッダが見つかりませんでした。");
    if (depth == kOpenHeader) return 0;

    if (AxoError e = DescendRecord(kOZATagStream)) return e;
    if (depth == kOpenStream) return 0;

    // Records ahead of the first "ImageFrm" are skipped, apart from palettes. A stream without
    // such a frame ends in the error from DescendRecord, so files with sound alone should be
    // opened with kOpenStream.
    for (;;) {
        if (AxoError e = DescendRecord(nullptr)) return e;
        const uint8_t* tag = GetRecordTag();
        if (SameTag(tag, kOZATagImageFrame)) return 0;
        if (SameTag(tag, kOZATagPalette)) {
            // Zeroed first because a palette may be shorter than 1024 bytes: one of 64 bytes fills
            // entries 0 to 15 and the rest become 0.
            uint8_t raw[kPaletteEntries * 4] = {};
            Read(raw, sizeof raw);
            for (uint32_t i = 0; i < kPaletteEntries; i++) palette[i] = GetU32(raw + 4 * i);
            contents |= kFoundPalette;
        }
        AscendRecord();
    }
}
