/*
 * Writes and reads a 64-byte file header and the nested records after it, over a file object
 * supplied by the caller. Open checks or writes the header and pushes a level for what follows;
 * DescendRecord pushes a further level and AscendRecord pops it. Reads, writes and seeks are
 * relative to the innermost level, while the position itself is kept only by the underlying file.
 * The length of a written record is stored when it is left, so Close has to run while the
 * underlying file is alive.
 */
#include "media/container/WOXFile.h"

#include <cstring>

#include "base/AxoHeap.h"

namespace {

const uint8_t kSignature[8] = {'V', 'e', 'm', 'r', 'a', 0x1A, 0, 0};

// Shifts give little-endian bytes whatever the host's order: 0x02000400 is stored as 00 04 00 02.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}
uint64_t GetU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

const char* DefaultDescription(uint32_t fileId) {
    switch (fileId) {
        case kWOXArchiveFile:
            return "OZAVE-Archive file";
        case kWOXArtworkFile:
            return "Overlay Zipped Artwork format";
        case kWOXSurfaceAttributeFile:
            return "Uvo-3D surface attribute file";
        case kWOXModelObjectFile:
            return "Uvo-3D model object file";
        default:
            return "undefined WOX file";
    }
}

// The 16 bytes of a record header: the tag, then the length.
void StoreRecordHeader(uint8_t out[16], const uint8_t tag[8], uint64_t length) {
    memcpy(out, tag, 8);
    PutU64(out + 8, length);
}

// Both pointers must give eight readable bytes; no terminator is looked for, so a tag such as
// "DirEntry" has to fill all eight.
bool SameTag(const uint8_t* a, const void* b) {
    // Two 32-bit words, never text.
    return GetU32(a) == GetU32(static_cast<const uint8_t*>(b)) &&
           GetU32(a + 4) == GetU32(static_cast<const uint8_t*>(b) + 4);
}

}  // namespace

void WOXFileHeader::Store(uint8_t out[kSize]) const {
    memcpy(out, signature, 8);
    PutU32(out + 8, fileId);
    PutU32(out + 12, reserved);
    memcpy(out + 16, description, kDescriptionSize);
}

void WOXFileHeader::Load(const uint8_t in[kSize]) {
    memcpy(signature, in, 8);
    fileId = GetU32(in + 8);
    reserved = GetU32(in + 12);
    memcpy(description, in + 16, kDescriptionSize);
}

void WOXFile::InitHeader(WOXFileHeader* header, uint32_t fileId, const char* description) {
    if (!header) return;
    memcpy(header->signature, kSignature, 8);
    header->fileId = fileId;
    header->reserved = 0;
    memset(header->description, 0, sizeof header->description);
    const char* text = description ? description : DefaultDescription(fileId);
    size_t n = strlen(text);
    // Stops at 41 of the 48 bytes, which leaves at least seven zeros behind the text as its
    // terminator.
    if (n > 41) n = 41;
    memcpy(header->description, text, n);
}

WOXFile::~WOXFile() {
    Close();
}

bool WOXFile::Push(uint32_t writing, uint64_t start, const uint8_t* tag, uint64_t length) {
    WOXRecordLevel* level =
        static_cast<WOXRecordLevel*>(axoHeapAllocate(0, sizeof(WOXRecordLevel), 0));
    if (!level) return false;
    level->parent = top_;
    level->writing = writing;
    level->start = start;
    if (tag) {
        memcpy(level->tag, tag, 8);
    } else {
        memset(level->tag, 0, 8);
    }
    level->length = length;
    top_ = level;
    return true;
}

void WOXFile::Pop() {
    WOXRecordLevel* level = top_;
    if (!level) return;
    top_ = level->parent;
    axoHeapFree(0, level, 0);
}

// Counting from -1 makes level 0 alone give 0 and an empty stack -1.
int32_t WOXFile::GetRecordDepth() const {
    int32_t depth = -1;
    for (const WOXRecordLevel* l = top_; l; l = l->parent) depth++;
    return depth;
}

// file_ is set last on both paths, after the level-0 push has succeeded, so a failed Open leaves
// the object closed.
AxoError WOXFile::Open(AxoFileObject* file, const WOXFileHeader* header) {
    Close();
    if (!file) return 1;
    uint8_t bytes[WOXFileHeader::kSize];
    if ((file->GetOpenMode() & kAxoFileCreate) && header) {
        mode_ = file->GetOpenMode();
        header_ = *header;
        header_.Store(bytes);
        if (file->Write(bytes, sizeof bytes) < sizeof bytes) {
            AxoTrace("%s", PLAT_SJIS(u8"ファイルヘッダの書き出しに失敗しました。\n"));
            mode_ = 0;
            return 1;
        }
        if (!Push(1, file->GetLargePosition(), nullptr, 0)) {
            mode_ = 0;
            return 1;
        }
        file_ = file;
        return 0;
    }
    // Also reached with a create-mode file but no header; dropping the bit makes later calls take
    // their reading branches.
    mode_ = file->GetOpenMode() & ~uint32_t(kAxoFileCreate);
    if (file->Read(bytes, sizeof bytes) < sizeof bytes) {
        AxoTrace("%s", PLAT_SJIS(u8"ファイルヘッダの読み込みに失敗しました。\n"));
        mode_ = 0;
        return 1;
    }
    header_.Load(bytes);
    if (header_.reserved != 0 || memcmp(header_.signature, kSignature, 8) != 0) {
        AxoTrace("%s", PLAT_SJIS(u8"不正なファイルヘッダです。\n"));
        mode_ = 0;
        return 1;
    }
    const uint64_t start = file->GetLargePosition();
    const uint64_t end = file->GetLargeLength();
    // Level 0 spans what follows the header; the comparison keeps a position beyond the end from
    // wrapping to a huge length.
    if (!Push(0, start, nullptr, end > start ? end - start : 0)) {
        mode_ = 0;
        return 1;
    }
    file_ = file;
    return 0;
}

void WOXFile::Close() {
    while (file_ && top_) AscendRecord();
    while (top_) Pop();
    // Ascending must come first: it works through file_, which in a duplicate is the very object
    // deleted here.
    delete owned_;
    owned_ = nullptr;
    file_ = nullptr;
    mode_ = 0;
}

// Reading searches forward from the current position only, so a record already passed is not found
// without seeking back. A failed search leaves the position where it stopped.
AxoError WOXFile::DescendRecord(const void* tag) {
    if (!file_ || !top_) return 1;
    uint8_t header[WOXRecordLevel::kHeaderSize];
    if (mode_ & kAxoFileCreate) {
        if (!tag) return 1;
        // The length is not known yet: zero holds its place until AscendRecord rewrites the
        // header.
        StoreRecordHeader(header, static_cast<const uint8_t*>(tag), 0);
        if (file_->Write(header, sizeof header) < sizeof header) return 1;
        return Push(1, file_->GetLargePosition(), static_cast<const uint8_t*>(tag), 0) ? 0 : 1;
    }
    // Headers are read through this object, so never beyond the current body.
    if (Read(header, sizeof header) < sizeof header) return 1;
    while (tag && !SameTag(header, tag)) {
        // A sibling that claims more than the body holds ends the search;
        // its length is never trusted to move the position backwards.
        const uint64_t skip = GetU64(header + 8);
        const uint64_t at = GetLargePosition();
        // The kToEndOfFile marker fails this test too, so a record stored with it can be entered
        // but not skipped.
        if (at > top_->length || skip > top_->length - at) return 1;
        file_->SeekLarge(static_cast<int64_t>(skip), kAxoSeekCurrent);
        if (Read(header, sizeof header) < sizeof header) return 1;
    }
    const uint64_t start = file_->GetLargePosition();
    // A body never reaches beyond the body that holds it.
    const uint64_t rel = start - top_->start;
    // With 100 bytes in the outer body and this one starting at 40, room is 60, so a stored length
    // of 80 is cut to 60.
    const uint64_t room = rel <= top_->length ? top_->length - rel : 0;
    uint64_t length = GetU64(header + 8);
    if (length == kToEndOfFile) {
        const uint64_t end = file_->GetLargeLength();
        length = end > start ? end - start : 0;
    }
    if (length > room) length = room;
    return Push(0, start, header, length) ? 0 : 1;
}

// Works on the level while it is still on the stack, then pops it. The file is left at the end of
// the body, where the outer level goes on with its next record.
AxoError WOXFile::AscendRecord() {
    WOXRecordLevel* level = top_;
    if (!file_ || !level) return 0;
    if (level->writing) {
        const uint64_t cur = GetLargePosition();
        // Takes the farthest point recorded, so seeking back to patch a field before ascending
        // does not shorten the record.
        if (cur > level->length) level->length = cur;
        uint8_t header[WOXRecordLevel::kHeaderSize];
        StoreRecordHeader(header, level->tag, level->length);
        file_->SeekLarge(static_cast<int64_t>(level->start - WOXRecordLevel::kHeaderSize),
                         kAxoSeekBegin);
        file_->Write(header, sizeof header);
    }
    SeekLarge(static_cast<int64_t>(level->length), kAxoSeekBegin);
    Pop();
    return 0;
}

uint32_t WOXFile::Read(void* buffer, uint32_t bytes) {
    if (!file_ || !top_) return 0;
    // The subtraction is unsigned: a position before the body wraps to a large value and leaves
    // nothing to read.
    const uint64_t rel = file_->GetLargePosition() - top_->start;
    const uint64_t left = rel < top_->length ? top_->length - rel : 0;
    if (bytes > left) bytes = static_cast<uint32_t>(left);
    return bytes ? file_->Read(buffer, bytes) : 0;
}

uint32_t WOXFile::Write(const void* buffer, uint32_t bytes) {
    if (!file_ || !top_) return 0;
    // When reading, the body cannot grow, so writes are cut at its end; in create mode the bytes
    // go through uncut.
    if (!(mode_ & kAxoFileCreate)) {
        const uint64_t rel = file_->GetLargePosition() - top_->start;
        const uint64_t left = rel < top_->length ? top_->length - rel : 0;
        if (bytes > left) bytes = static_cast<uint32_t>(left);
    }
    return bytes ? file_->Write(buffer, bytes) : 0;
}

uint64_t WOXFile::SeekLarge(int64_t offset, uint32_t origin) {
    WOXRecordLevel* level = top_;
    if (!file_ || !level) return 0;
    const uint64_t cur = file_->GetLargePosition() - level->start;
    // Write does not update the length, so the farthest position is recorded here before it is
    // left.
    if (level->writing && cur > level->length) level->length = cur;
    uint64_t target;
    switch (origin) {
        case kAxoSeekCurrent:
            target = cur + static_cast<uint64_t>(offset);
            break;
        case kAxoSeekEnd:
            target = level->length + static_cast<uint64_t>(offset);
            break;
        default:
            target = static_cast<uint64_t>(offset);
            break;
    }
    // In a body of 100 bytes, seeking to 150 stops at 100 when reading but makes the length 150
    // when writing.
    if (target > level->length) {
        if (level->writing) {
            level->length = target;
        } else {
            target = level->length;
        }
    }
    return file_->SeekLarge(static_cast<int64_t>(level->start + target), kAxoSeekBegin) -
           level->start;
}

uint32_t WOXFile::Seek(int32_t offset, uint32_t origin) {
    return static_cast<uint32_t>(SeekLarge(static_cast<int64_t>(offset), origin));
}

uint64_t WOXFile::GetLargeLength() {
    return top_ ? top_->length : 0;
}

uint32_t WOXFile::GetLength() {
    return static_cast<uint32_t>(GetLargeLength());
}

uint64_t WOXFile::GetLargePosition() {
    return file_ && top_ ? file_->GetLargePosition() - top_->start : 0;
}

uint32_t WOXFile::GetPosition() {
    return static_cast<uint32_t>(GetLargePosition());
}

AxoError WOXFile::SetEndOfFile() {
    if (!file_ || !top_) return 1;
    // Lowers the recorded length as well; otherwise AscendRecord would store a longer one reached
    // before the cut.
    top_->length = GetLargePosition();
    return file_->SetEndOfFile();
}

AxoFileObject* WOXFile::Duplicate() {
    if (!file_ || !top_) return nullptr;
    WOXFile* copy = new WOXFile;
    if (!copy) return nullptr;
    AxoFileObject* dup = file_->Duplicate();
    if (!dup) {
        delete copy;
        return nullptr;
    }
    dup->SeekLarge(static_cast<int64_t>(file_->GetLargePosition()), kAxoSeekBegin);
    copy->mode_ = mode_;
    copy->header_ = header_;
    copy->file_ = dup;
    // Set before anything further can fail, so that deleting the copy also deletes the duplicated
    // file.
    copy->owned_ = dup;
    // Deep copy of the stack, outermost first.
    const WOXRecordLevel* levels[256];
    uint32_t n = 0;
    for (const WOXRecordLevel* l = top_; l; l = l->parent) {
        // 256 levels still fit, level 0 included; one more gives null.
        if (n == 256) {
            delete copy;
            return nullptr;
        }
        levels[n++] = l;
    }
    while (n-- > 0) {
        const WOXRecordLevel* l = levels[n];
        if (!copy->Push(l->writing, l->start, l->tag, l->length)) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}
