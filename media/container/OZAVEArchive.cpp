/*
 * Reads and writes an archive of named entries kept in nested records, each entry's bytes being
 * plain, compressed, scrambled or both. The chain from current_ up through parent mirrors the
 * directory records being open, so names are looked up in current_ and moving between directories
 * descends or leaves records in step. DescendFile opens one entry of the current directory and
 * sets up a decoded copy, decoders or encoders; reads, writes, lengths and positions then follow
 * whichever is set, and otherwise go to the container itself. AscendFile has to end the entry,
 * since it compares or writes the check value and, when writing, puts the final size into the
 * entry. A directory being written goes out twice: on entry, to take its place ahead of the data,
 * and on leaving, when offsets and sizes are known.
 */
#include "media/container/OZAVEArchive.h"

#include <cstring>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "platform/CodePage.h"

namespace {

const char kDirEntryTag[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const char kFileDataTag[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

constexpr uint32_t kPieceSize = 16384;          // whole decoding works in these
constexpr uint32_t kDecoderBufferSize = 65536;  // coded input read at once
constexpr uint32_t kEncoderBufferSize = 16384;  // coded output written at once
constexpr uint32_t kCheckSize = 4;

// Fixed part of a stored entry: size, attributes, encode type, offset, time,
// extra length; then the name length. The smallest entry has no extra bytes
// and no name.
constexpr uint32_t kEntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4;
constexpr uint32_t kSmallestEntry = kEntryFixedSize + 4;

// Least significant byte first, whatever order the machine uses: 0x01020304 is stored as 04 03 02
// 01. GetU32 and GetU64 start from the last byte to undo this.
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

// The whole value is compared because later code tests kEncodeScrambled and kEncodeCompressed as
// single bits, where an unknown extra bit would go unnoticed.
bool IsKnownEncodeType(uint32_t type) {
    return type == OZAVEArchive::kEncodeRaw || type == OZAVEArchive::kEncodeCompressed ||
           type == OZAVEArchive::kEncodeScrambled ||
           type == OZAVEArchive::kEncodeCompressedScrambled;
}

// The check value: byte i of the check is the XOR of the plain bytes whose
// index leaves remainder i by 4.
void AddToCheck(uint8_t check[4], uint32_t* lane, const void* data, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The lane carries over between calls, so the check does not depend on how the data is cut up.
    // After a first call with 5 bytes the lane is 1, and the next call's first byte goes into
    // check[1], just as in one long call.
    uint32_t l = *lane;
    for (uint32_t i = 0; i < count; i++) {
        check[l] ^= p[i];
        l = (l + 1) & 3;
    }
    *lane = l;
}

// The stored check: the last four bytes of the current record's body.
bool StoredCheckMatches(WOXFile* source, const uint8_t check[4]) {
    // The qualified calls bypass OZAVEArchive's own versions, which would answer with the plain
    // size or position while an entry is open. The position is left at the record's end, so
    // decoding must be over by now.
    const uint64_t length = source->WOXFile::GetLargeLength();
    if (length < kCheckSize) return false;
    source->WOXFile::SeekLarge(static_cast<int64_t>(length - kCheckSize), kAxoSeekBegin);
    uint8_t stored[kCheckSize];
    if (source->WOXFile::Read(stored, kCheckSize) != kCheckSize) return false;
    return memcmp(stored, check, kCheckSize) == 0;
}

// A memory file of at least `capacity` bytes holding the bytes of `file`;
// the file itself when it is large enough. Null without memory (`file` is
// then left as it was).
EMemoryFile* Enlarge(EMemoryFile* file, uint32_t capacity, uint8_t* piece) {
    // On success the caller must go on with the returned pointer, as the old file may be gone.
    // `piece` is scratch space of kPieceSize bytes and gets overwritten, so it must not hold bytes
    // that are still to be written.
    if (file->GetCapacity() >= capacity) return file;
    EMemoryFile* bigger = new EMemoryFile;
    if (!bigger || bigger->Create(capacity) != 0) {
        delete bigger;
        return nullptr;
    }
    // Copied piece by piece: the file offers no other way in.
    file->Seek(0, kAxoSeekBegin);
    uint32_t n;
    while ((n = file->Read(piece, kPieceSize)) > 0) {
        if (bigger->Write(piece, n) != n) {
            delete bigger;
            return nullptr;
        }
    }
    delete file;
    return bigger;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries and directories

OZAVEArchive::EFileEntry::~EFileEntry() {
    axoHeapFree(nullptr, name, 0);
    axoHeapFree(nullptr, extra, 0);
}

// Stores a copy. The old name is freed first, so `text` must not point into it. Null succeeds and
// leaves no name, while an empty string becomes a name of length 1, because nameLength counts the
// terminator.
bool OZAVEArchive::EFileEntry::SetName(const char* text) {
    axoHeapFree(nullptr, name, 0);
    name = nullptr;
    nameLength = 0;
    if (!text) return true;
    const size_t n = strlen(text);
    // With the terminator added, the length still has to fit the 32-bit field.
    if (n >= UINT32_MAX) return false;
    name = static_cast<char*>(axoHeapAllocate(nullptr, n + 1, 0));
    if (!name) return false;
    memcpy(name, text, n + 1);
    nameLength = static_cast<uint32_t>(n + 1);
    return true;
}

// Stores a copy, and as in SetName the source must not be the entry's own buffer. Null data or a
// zero length clears the extra bytes and counts as success; after a failed allocation the entry
// has none.
bool OZAVEArchive::EFileEntry::SetExtraInfo(const void* data, uint32_t length) {
    axoHeapFree(nullptr, extra, 0);
    extra = nullptr;
    extraLength = 0;
    if (!data || length == 0) return true;
    extra = static_cast<uint8_t*>(axoHeapAllocate(nullptr, length, 0));
    if (!extra) return false;
    memcpy(extra, data, length);
    extraLength = length;
    return true;
}

// The copy has its own name and extra bytes, so either entry can be deleted without touching the
// other. The caller owns it.
OZAVEArchive::EFileEntry* OZAVEArchive::EFileEntry::Clone() const {
    EFileEntry* copy = new EFileEntry;
    if (!copy) return nullptr;
    copy->size = size;
    copy->attributes = attributes;
    copy->encodeType = encodeType;
    copy->offset = offset;
    copy->time = time;
    if (!copy->SetName(name) || !copy->SetExtraInfo(extra, extraLength)) {
        delete copy;
        return nullptr;
    }
    // A stored name keeps the length it was read with.
    if (name) copy->nameLength = nameLength;
    return copy;
}

void OZAVEArchive::EFileName::SetEntry(EFileEntry* entry) {
    // The key owns its entry, so a replaced one is deleted here. Setting the same entry again must
    // not delete it, or the key would keep a dangling pointer.
    if (entry != entry_) delete entry_;
    entry_ = entry;
}

// Binary search that relies on the keys being sorted without regard to case. It returns the index
// of an equal key if it meets one, otherwise the index of the first greater key, which may be
// GetLength(). With keys a, c, e and the name d, mid 1 (c) moves lo to 2, mid 2 (e) moves hi to 2,
// and the result is 2.
uint32_t OZAVEArchive::EDirectory::FindInsertPosition(const char* name) const {
    uint32_t lo = 0;
    uint32_t hi = GetLength();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int32_t c = CompareNoCase(name, GetAt(mid)->GetText());
        if (c == 0) return mid;
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

OZAVEArchive::EFileEntry* OZAVEArchive::EDirectory::FindEntry(const char* name) const {
    // The index may be just the place where the name would go, so the key found there is compared
    // once more.
    const uint32_t i = FindInsertPosition(name);
    EFileName* key = GetAt(i);
    return key && CompareNoCase(name, key->GetText()) == 0 ? key->GetEntry() : nullptr;
}

// Takes over the key whatever the outcome: it is deleted when the insertion fails. A key equal to
// the last one is appended after it, so duplicates are kept.
bool OZAVEArchive::EDirectory::InsertSorted(EFileName* key) {
    if (!key) return false;
    const uint32_t n = GetLength();
    // Directories come sorted from the file, so appending is the usual case.
    uint32_t at = n;
    if (n > 0 && CompareNoCase(GetAt(n - 1)->GetText(), key->GetText()) > 0) {
        at = FindInsertPosition(key->GetText());
    }
    InsertAt(at, key);
    // InsertAt's success is judged by the length having grown by one.
    if (GetLength() != n + 1) {
        delete key;
        return false;
    }
    return true;
}

// Size and offset are not set here; DescendFile and AscendFile supply them when the entry is
// written. An equal name is not replaced, unlike in MergeEntries: the new key is put in at the
// position of the one found.
AxoError OZAVEArchive::EDirectory::AddEntry(const char* entryName, uint32_t attributes,
                                            uint32_t encodeType, const uint64_t* time) {
    EFileEntry* entry = new EFileEntry;
    if (!entry) return 1;
    entry->attributes = attributes;
    entry->encodeType = encodeType;
    entry->time = time ? *time : 0;
    if (!entry->SetName(entryName)) {
        delete entry;
        return 1;
    }
    EFileName* key = new EFileName(entry->GetName(), entry);
    if (!key) {
        delete entry;
        return 1;
    }
    const uint32_t n = GetLength();
    InsertAt(FindInsertPosition(key->GetText()), key);
    if (GetLength() != n + 1) {
        // From here on the entry belongs to the key and goes with it, whereas the earlier exits
        // had to delete the entry themselves.
        delete key;
        return 1;
    }
    return 0;
}

// Adds clones, so `list` stays the caller's and is left unchanged. A name already present gets the
// new entry in place of the old one, which also means that the later of two equal names in `list`
// wins. After a failure, the entries merged so far remain.
AxoError OZAVEArchive::EDirectory::MergeEntries(const EDirectory& list) {
    for (uint32_t i = 0; i < list.GetLength(); i++) {
        const EFileName* from = list.GetAt(i);
        if (!from || !from->GetEntry()) continue;
        EFileEntry* copy = from->GetEntry()->Clone();
        if (!copy) return 1;
        const uint32_t at = FindInsertPosition(copy->GetName());
        EFileName* key = GetAt(at);
        if (key && CompareNoCase(copy->GetName(), key->GetText()) == 0) {
            key->SetEntry(copy);
            continue;
        }
        key = new EFileName(copy->GetName(), copy);
        if (!key) {
            delete copy;
            return 1;
        }
        const uint32_t n = GetLength();
        InsertAt(at, key);
        if (GetLength() != n + 1) {
            delete key;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Coded input

// A decoder reading the coded bytes of the current record of `source`: they
// end where the check value begins, so no decoder ever reads past its entry.
class OZAVEArchive::EntryReader : public OZAVEDecodeContext {
public:
    EntryReader(WOXFile* source, uint64_t end)
        : OZAVEDecodeContext(kDecoderBufferSize), source_(source), end_(end) {}

    // The reader keeps no position of its own but uses that of the container, so nothing else may
    // move the container while decoding goes on. In a record of 100 bytes the end is 96; at
    // position 90 a request for 65536 bytes is cut to 6, and at 96 the answer is 0.
    uint32_t ReadNextData(void* buffer, uint32_t bytes) override {
        const uint64_t at = source_->WOXFile::GetLargePosition();
        if (at >= end_) return 0;
        if (bytes > end_ - at) bytes = static_cast<uint32_t>(end_ - at);
        return source_->WOXFile::Read(buffer, bytes);
    }

private:
    WOXFile* source_;
    uint64_t end_;
};

namespace {

// Rejects sizes the stored bytes cannot hold. A scrambled stream is at least
// as long as the bytes it holds; a compressed one has no such bound.
bool SizeFitsRecord(const OZAVEArchive::EFileEntry* entry, uint64_t recordLength) {
    // Raw entries carry no check value, so their size must match exactly. A scrambled entry in a
    // record of 100 bytes may claim at most 96. For compressed ones DecodeWhole limits what it
    // reserves instead.
    if (entry->encodeType == OZAVEArchive::kEncodeRaw) return entry->size == recordLength;
    if (recordLength < kCheckSize) return false;
    if (entry->encodeType == OZAVEArchive::kEncodeScrambled) {
        return entry->size <= recordLength - kCheckSize;
    }
    return true;
}

}  // namespace

// Sets up the decoders of a coded entry over the current record of `source`.
bool OZAVEArchive::StartDecoders(WOXFile* source, const EFileEntry* entry, const char* passString,
                                 OZAVEDecodeContext** window, OZAVEDecodeContext** scramble) {
    *window = nullptr;
    *scramble = nullptr;
    // Callers run SizeFitsRecord first. It refuses a coded record shorter than the check value,
    // for which this subtraction would wrap around.
    const uint64_t end = source->WOXFile::GetLargeLength() - kCheckSize;
    if (entry->encodeType & kEncodeScrambled) {
        *scramble = new EntryReader(source, end);
        if (!*scramble || (*scramble)->PrepareToDecodeBshfCode(passString) != 0) {
            delete *scramble;
            *scramble = nullptr;
            return false;
        }
    }
    if (entry->encodeType & kEncodeCompressed) {
        // With both encodings, the sliding window decoder draws its input from the descrambler,
        // which in turn reads the record. Alone, it reads the record directly. The caller takes
        // plain bytes from the window decoder if there is one.
        if (*scramble) {
            *window = new OZAVEDecodeContext(kDecoderBufferSize);
            if (*window) (*window)->AttachInputContext(*scramble);
        } else {
            *window = new EntryReader(source, end);
        }
        // On failure both decoders are dropped and the caller finds two null pointers; on success
        // it owns both.
        if (!*window || (*window)->PrepareToDecodeSlidingWindowCode() != 0) {
            delete *window;
            delete *scramble;
            *window = nullptr;
            *scramble = nullptr;
            return false;
        }
    }
    return true;
}

// Decodes the coded entry in the current record of `source` whole into a new
// memory file, and compares the check value. With `report`, every piece is
// reported to OnProgress, whose nonzero answer stops the decoding.
AxoError OZAVEArchive::DecodeWhole(WOXFile* source, const EFileEntry* entry, const char* passString,
                                   bool report, EMemoryFile** out) {
    *out = nullptr;
    // Refused rather than cut short: a memory file holds no more.
    if (entry->size > kMaxWholeEntrySize) return 1;
    // The record must have just been entered, since decoding starts at the container's current
    // position.
    const uint64_t recordLength = source->WOXFile::GetLargeLength();
    if (!SizeFitsRecord(entry, recordLength)) return 1;
    const uint32_t size = static_cast<uint32_t>(entry->size);

    OZAVEDecodeContext* window;
    OZAVEDecodeContext* scramble;
    if (!StartDecoders(source, entry, passString, &window, &scramble)) return 1;
    // The last stage of the chain is the one that yields plain bytes.
    OZAVEDecodeContext* producer = window ? window : scramble;

    // The size is only a claim until the bytes are decoded: a compressed
    // entry reserves what its code plausibly gives and grows from there.
    const uint64_t codeBytes = recordLength - kCheckSize;
    uint64_t reserve = size;
    // An entry claiming 1 GB with 1000 bytes of code reserves 1000 * 4 + 65536 = 69536 bytes at
    // first. A false claim thus fails in decoding before the full amount is ever allocated.
    if (window && reserve > codeBytes * 4 + 65536) reserve = codeBytes * 4 + 65536;
    EMemoryFile* memory = new EMemoryFile;
    uint8_t* piece = static_cast<uint8_t*>(axoHeapAllocate(nullptr, kPieceSize, 0));
    // Starts as a failure, to cover the case where one of the allocations above or the file's
    // creation did not succeed.
    AxoError result = 1;
    if (memory && piece && memory->Create(static_cast<uint32_t>(reserve)) == 0) {
        uint8_t check[4] = {};
        uint32_t lane = 0;
        uint32_t done = 0;
        result = 0;
        while (done < size) {
            const uint32_t n = size - done < kPieceSize ? size - done : kPieceSize;
            // Doubling keeps the number of copies low. With a capacity of 69536 and 65536 bytes
            // done, only 4000 are free for a piece of 16384, so the file grows to 139072, or to
            // `size` if that is less. The 64-bit arithmetic keeps the doubling from overflowing.
            if (memory->GetCapacity() - done < n) {
                uint64_t grown = uint64_t{memory->GetCapacity()} * 2;
                if (grown < uint64_t{done} + n) grown = uint64_t{done} + n;
                if (grown > size) grown = size;
                // `piece` holds nothing pending at this point, so Enlarge may use it for copying.
                // When Enlarge fails, `memory` is still valid and is deleted at the end.
                EMemoryFile* bigger = Enlarge(memory, static_cast<uint32_t>(grown), piece);
                if (!bigger) {
                    result = 1;
                    break;
                }
                memory = bigger;
                // The next write has to continue behind the bytes already decoded.
                memory->Seek(static_cast<int32_t>(done), kAxoSeekBegin);
            }
            if (producer->DecodeSymbolBytes(piece, n) != n) {
                result = 1;
                break;
            }
            AddToCheck(check, &lane, piece, n);
            if (memory->Write(piece, n) != n) {
                result = 1;
                break;
            }
            done += n;
            if (report) {
                // A nonzero answer becomes the result of the whole call, so it reaches the caller
                // of DescendFile unchanged.
                result = OnProgress(done, size);
                if (result != 0) break;
            }
        }
        delete window;
        delete scramble;
        // The nulls make the deletes below harmless here; those serve the path where memory ran
        // out before decoding began.
        window = scramble = nullptr;
        // An entry of size zero skips the loop and still has to pass: its check is four zero
        // bytes.
        if (result == 0 && !StoredCheckMatches(source, check)) result = 1;
    }
    delete window;
    delete scramble;
    axoHeapFree(nullptr, piece, 0);
    if (result != 0) {
        delete memory;
        return result;
    }
    // Hands the file over at its start, not at the end where the last write left it.
    memory->Seek(0, kAxoSeekBegin);
    *out = memory;
    return 0;
}

// Drops the coders without finishing them, so AscendFile calls Finish on the encoders beforehand.
// Clearing the pointers matters, because Read, Write and the position calls choose their path by
// them.
void OZAVEArchive::DeleteCoders() {
    delete windowDecoder_;
    delete scrambleDecoder_;
    delete windowEncoder_;
    delete scrambleEncoder_;
    windowDecoder_ = scrambleDecoder_ = nullptr;
    windowEncoder_ = scrambleEncoder_ = nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

OZAVEArchive::~OZAVEArchive() {
    Close();
}

// Zero lets the decoding go on. An override can stop it with a nonzero value. Only whole decoding
// by DescendFile reports here; piecewise reading and OpenFile do not.
AxoError OZAVEArchive::OnProgress(uint32_t done, uint32_t total) {
    return 0;
}

AxoError OZAVEArchive::Open(AxoFileObject* file, const EDirectory* list) {
    Close();
    if (!file) return 1;
    // A new archive needs both the create mode and a list of entries. In every other case the file
    // is opened as an existing archive.
    if ((file->GetOpenMode() & kAxoFileCreate) && list) {
        WOXFileHeader header;
        InitHeader(&header, kWOXArchiveFile, nullptr);
        const AxoError opened = WOXFile::Open(file, &header);
        if (opened != 0) return opened;
        EDirectory* root = new EDirectory;
        if (!root) {
            Close();
            return 1;
        }
        root->rewrite = 1;
        current_ = root;
        // The root is written at once so that it comes before the data of its entries; Close
        // writes it again with the final offsets and sizes.
        if (root->MergeEntries(*list) != 0 || WriteDirectory() != 0) {
            Close();
            return 1;
        }
        return 0;
    }
    const AxoError opened = WOXFile::Open(file, nullptr);
    if (opened != 0) return opened;
    // The empty top level stands above the root.
    current_ = new EDirectory;
    if (!current_ || ReadDirectory() != 0) {
        Close();
        return 1;
    }
    return 0;
}

// Returns nothing, and the result of AscendFile is dropped. A caller who has to know whether the
// open entry passed its check calls AscendFile first.
void OZAVEArchive::Close() {
    AscendFile();
    while (current_) {
        EDirectory* dir = current_;
        if (dir->rewrite) {
            // Positions count from the start of the current record, so this goes back to where the
            // directory was first written. The parents follow one by one, each after its child's
            // record has been left.
            WOXFile::SeekLarge(0, kAxoSeekBegin);
            if (WriteDirectory() != 0) break;
        }
        current_ = dir->parent;
        delete dir;
        if (current_ && AscendRecord() != 0) break;
    }
    // Reached with directories left only after an error: they are freed without any more writing,
    // since the position in the file can no longer be relied on.
    while (current_) {
        EDirectory* dir = current_;
        current_ = dir->parent;
        delete dir;
    }
    WOXFile::Close();
}

// ---------------------------------------------------------------------------
// Directories

AxoError OZAVEArchive::ReadDirectory() {
    // Reads the directory record at the current position and makes it the new current_, with the
    // previous one as its parent. After a failure current_ is unchanged.
    if (IsWriting() || DescendRecord(nullptr) != 0) return 1;
    if (memcmp(GetRecordTag(), kDirEntryTag, 8) != 0) {
        AscendRecord();
        return 1;
    }
    EDirectory* dir = new EDirectory;
    bool ok = dir != nullptr;
    uint8_t fixed[kEntryFixedSize];
    // Every count and length is checked against the bytes the record still
    // holds before anything is allocated for it.
    auto left = [this]() {
        const uint64_t length = WOXFile::GetLargeLength();
        const uint64_t at = WOXFile::GetLargePosition();
        return at < length ? length - at : 0;
    };
    uint32_t count = 0;
    if (ok) {
        ok = WOXFile::Read(fixed, 4) == 4;
        count = GetU32(fixed);
        // The smallest entry takes 36 + 4 = 40 bytes, so with 400 bytes left a count above 10 is
        // refused before SetLimit reserves room for it.
        ok = ok && count <= left() / kSmallestEntry;
    }
    if (ok && count > 0) {
        dir->SetLimit(count);
        ok = dir->GetCapacity() >= count;
    }
    for (uint32_t i = 0; ok && i < count; i++) {
        EFileEntry* entry = new EFileEntry;
        ok = entry && WOXFile::Read(fixed, kEntryFixedSize) == kEntryFixedSize;
        if (ok) {
            entry->size = GetU64(fixed);
            entry->attributes = GetU32(fixed + 8);
            entry->encodeType = GetU32(fixed + 12);
            entry->offset = GetU64(fixed + 16);
            entry->time = GetU64(fixed + 24);
            const uint32_t extraLength = GetU32(fixed + 32);
            ok = extraLength <= left();
            if (ok && extraLength > 0) {
                // The buffer goes straight into the entry, whose destructor frees it if the read
                // fails. The length is set only once the bytes are there.
                entry->extra = static_cast<uint8_t*>(axoHeapAllocate(nullptr, extraLength, 0));
                ok = entry->extra && WOXFile::Read(entry->extra, extraLength) == extraLength;
                if (ok) entry->extraLength = extraLength;
            }
        }
        uint32_t nameLength = 0;
        if (ok) {
            uint8_t word[4];
            ok = WOXFile::Read(word, 4) == 4;
            nameLength = GetU32(word);
            ok = ok && nameLength <= left();
        }
        if (ok && nameLength > 0) {
            // One byte more than stored, so that the text is terminated even if the stored name is
            // not. The 64-bit sum cannot wrap for the largest length.
            char* text = static_cast<char*>(axoHeapAllocate(nullptr, uint64_t{nameLength} + 1, 0));
            ok = text && WOXFile::Read(text, nameLength) == nameLength;
            if (ok) {
                text[nameLength] = 0;
                entry->name = text;
                // Counted up to the first zero, terminator included. A stored name of 10 bytes
                // with a zero at index 3 gets the length 4, so text and length agree when it is
                // written again.
                entry->nameLength = static_cast<uint32_t>(strlen(text)) + 1;
            } else {
                axoHeapFree(nullptr, text, 0);
            }
        }
        if (ok) {
            EFileName* key = new EFileName(entry->GetName(), entry);
            if (!key) {
                ok = false;
            } else {
                entry = nullptr;  // the key owns it now, even when the insertion fails
                ok = dir->InsertSorted(key);
            }
        }
        // Null if a key has taken the entry over; otherwise this is the partly filled entry of a
        // failed step.
        delete entry;
    }
    AscendRecord();
    if (!ok) {
        delete dir;
        return 1;
    }
    dir->parent = current_;
    current_ = dir;
    return 0;
}

// Writes current_ as a new record at the present position, so callers place the position first.
// For the second writing to fit over the first, the entries, names and extra bytes must be the
// same; offsets, sizes and the other fixed fields may change.
AxoError OZAVEArchive::WriteDirectory() {
    if (!current_ || !IsWriting() || DescendRecord(kDirEntryTag) != 0) return 1;
    bool ok = true;
    uint8_t fixed[kEntryFixedSize];
    PutU32(fixed, current_->GetLength());
    ok = WOXFile::Write(fixed, 4) == 4;
    for (uint32_t i = 0; ok && i < current_->GetLength(); i++) {
        const EFileEntry* entry = current_->GetAt(i)->GetEntry();
        if (!entry) continue;
        // The byte offsets 0, 8, 12, 16, 24 and 32 must match those in ReadDirectory; the fixed
        // part ends at 36.
        PutU64(fixed, entry->size);
        PutU32(fixed + 8, entry->attributes);
        PutU32(fixed + 12, entry->encodeType);
        PutU64(fixed + 16, entry->offset);
        PutU64(fixed + 24, entry->time);
        PutU32(fixed + 32, entry->extraLength);
        ok = WOXFile::Write(fixed, kEntryFixedSize) == kEntryFixedSize;
        if (ok && entry->extraLength) {
            ok = WOXFile::Write(entry->extra, entry->extraLength) == entry->extraLength;
        }
        uint8_t word[4];
        PutU32(word, entry->nameLength);
        ok = ok && WOXFile::Write(word, 4) == 4;
        if (ok && entry->nameLength) {
            ok = WOXFile::Write(entry->name, entry->nameLength) == entry->nameLength;
        }
    }
    AscendRecord();
    return ok ? 0 : 1;
}

OZAVEArchive::EDirectory* OZAVEArchive::GetRootDirectory() const {
    // Reading, an empty top level stands above the root; writing, the root
    // is the top.
    EDirectory* below = nullptr;
    EDirectory* top = current_;
    if (!top) return nullptr;
    // From a subdirectory while reading, the chain is subdirectory, root, empty top level, and
    // `below` ends on the root. With nothing but the empty top level it stays null.
    while (top->parent) {
        below = top;
        top = top->parent;
    }
    return IsWriting() ? top : below;
}

AxoError OZAVEArchive::DescendDirectory(const char* name, const EDirectory* list) {
    AscendFile();
    EFileEntry* entry = current_ ? current_->FindEntry(name) : nullptr;
    if (!entry || !entry->IsDirectory()) return 1;
    const EString entryName(entry->GetName());
    if (!IsWriting()) {
        // The offset counts from the start of the current directory's record, so the seek has to
        // come before the new record is entered.
        WOXFile::SeekLarge(static_cast<int64_t>(entry->offset), kAxoSeekBegin);
        if (DescendRecord(nullptr) != 0) return 1;
        if (ReadDirectory() != 0) {
            AscendRecord();
            return 1;
        }
        current_->name = entryName;
        return 0;
    }
    // The new record starts right here. The offset reaches the file when the parent directory is
    // written again on being left.
    entry->offset = WOXFile::GetLargePosition();
    if (DescendRecord(kFileDataTag) != 0) return 1;
    EDirectory* dir = new EDirectory;
    if (!dir) {
        AscendRecord();
        return 1;
    }
    dir->name = entryName;
    dir->parent = current_;
    // Marks the directory for its second writing. The first one, below, fixes how much room it
    // has, so `list` should name everything the directory is to hold.
    dir->rewrite = 1;
    current_ = dir;
    if ((list && dir->MergeEntries(*list) != 0) || WriteDirectory() != 0) return 1;
    return 0;
}

// Ends an open entry, writes the directory again if it is being created, and leaves its record.
// With nothing open it succeeds; at the root it refuses.
AxoError OZAVEArchive::AscendDirectory() {
    AscendFile();
    if (!current_) return 0;
    // The root is never left: that would leave the container itself.
    if (current_ == GetRootDirectory()) return 1;
    EDirectory* dir = current_;
    if (dir->rewrite) {
        WOXFile::SeekLarge(0, kAxoSeekBegin);
        if (WriteDirectory() != 0) return 1;
    }
    current_ = dir->parent;
    delete dir;
    return AscendRecord();
}

// The path counts from the root, but directories shared with the current place are kept open. From
// a\b\c to a\x, `a` matches, then c and b are left and x is entered. If a step fails, the archive
// stays in whichever directory it had reached.
AxoError OZAVEArchive::ChangeDirectory(const char* path) {
    AscendFile();
    EDirectory* root = GetRootDirectory();
    if (!root) return 1;
    // The directories entered below the root, outermost first.
    uint32_t depth = 0;
    for (EDirectory* d = current_; d != root; d = d->parent) depth++;
    EDirectory** entered = nullptr;
    if (depth > 0) {
        entered = static_cast<EDirectory**>(
            axoHeapAllocate(nullptr, uint64_t{depth} * sizeof(EDirectory*), 0));
        if (!entered) return 1;
        uint32_t i = depth;
        // The parent chain runs from the innermost outwards, so the array is filled from its end.
        for (EDirectory* d = current_; d != root; d = d->parent) entered[--i] = d;
    }

    // Components between backslashes (never the trail byte of a double-byte
    // character); empty ones are skipped.
    EString rest(path ? path : "");
    const char* p = rest.GetText();
    uint32_t matched = 0;
    bool diverged = false;
    AxoError result = 0;
    while (*p && result == 0) {
        const char* end = p;
        while (*end && *end != '\\') {
            end += plat::IsLeadByte(static_cast<unsigned char>(*end)) && end[1] ? 2 : 1;
        }
        if (end > p) {
            const EString component(p, static_cast<int32_t>(end - p));
            // `entered` may be consulted only until the first difference, because AscendDirectory
            // deletes the directories it points to.
            if (!diverged && matched < depth &&
                CompareNoCase(component.GetText(), entered[matched]->name.GetText()) == 0) {
                matched++;
            } else {
                if (!diverged) {
                    diverged = true;
                    for (uint32_t i = matched; i < depth && result == 0; i++) {
                        result = AscendDirectory();
                    }
                }
                if (result == 0) result = DescendDirectory(component.GetText(), nullptr);
            }
        }
        p = *end ? end + 1 : end;
    }
    // The path ended while still matching, so what lies deeper is left. From a\b\c, the path a
    // leaves two directories, and an empty path leads back to the root.
    if (!diverged && result == 0) {
        for (uint32_t i = matched; i < depth && result == 0; i++) result = AscendDirectory();
    }
    axoHeapFree(nullptr, entered, 0);
    return result == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// File entries

AxoError OZAVEArchive::DescendFile(const char* name, const char* passString, uint32_t piecewise) {
    // An entry still open is ended first, and its result is not passed on; call AscendFile
    // directly to learn it.
    AscendFile();
    EFileEntry* entry = current_ ? current_->FindEntry(name) : nullptr;
    if (!entry || entry->IsDirectory() || !IsKnownEncodeType(entry->encodeType)) return 1;
    processed_ = 0;
    memset(check_, 0, sizeof check_);
    lane_ = 0;

    if (IsWriting()) {
        entry->offset = WOXFile::GetLargePosition();
        if (DescendRecord(kFileDataTag) != 0) return 1;
        AxoFileObject* out = GetUnderlyingFile();
        bool ok = true;
        // The chain is built from its far end: the scrambler writes to the file, and the window
        // encoder needs the scrambler to exist before attaching to it. Plain bytes are therefore
        // compressed first and scrambled second, the reverse of StartDecoders.
        if (entry->encodeType & kEncodeScrambled) {
            scrambleEncoder_ = new OZAVEEncodeContext(kEncoderBufferSize);
            ok = scrambleEncoder_ != nullptr;
            if (ok) {
                scrambleEncoder_->AttachOutputFile(out);
                ok = scrambleEncoder_->PrepareToEncodeBshfCode(passString) == 0;
            }
        }
        if (ok && (entry->encodeType & kEncodeCompressed)) {
            windowEncoder_ = new OZAVEEncodeContext(kEncoderBufferSize);
            ok = windowEncoder_ != nullptr;
            if (ok) {
                if (scrambleEncoder_) {
                    windowEncoder_->AttachOutputContext(scrambleEncoder_);
                } else {
                    windowEncoder_->AttachOutputFile(out);
                }
                ok = windowEncoder_->PrepareToEncodeSlidingWindowCode(
                         OZAVEEncodeContext::kSearchCopies) == 0;
            }
        }
        if (!ok) {
            DeleteCoders();
            AscendRecord();
            return 1;
        }
        // Set only on success, so that after a failure AscendFile has no entry to finish and
        // leaves no record a second time.
        entry_ = entry;
        return 0;
    }

    WOXFile::SeekLarge(static_cast<int64_t>(entry->offset), kAxoSeekBegin);
    if (DescendRecord(nullptr) != 0) return 1;
    // On any failure the record is left again, so that the archive stays in
    // its directory.
    if (!SizeFitsRecord(entry, WOXFile::GetLargeLength())) {
        AscendRecord();
        return 1;
    }
    if (entry->encodeType == kEncodeRaw) {
        entry_ = entry;
        return 0;
    }
    // Piecewise reading keeps no copy and has no limit from kMaxWholeEntrySize, but Read hands out
    // bytes before the check is compared, which happens in AscendFile. Whole decoding compares it
    // before the caller sees a single byte.
    if (piecewise) {
        if (!StartDecoders(this, entry, passString, &windowDecoder_, &scrambleDecoder_)) {
            AscendRecord();
            return 1;
        }
        entry_ = entry;
        return 0;
    }
    EMemoryFile* copy;
    const AxoError result = DecodeWhole(this, entry, passString, true, &copy);
    if (result != 0) {
        AscendRecord();
        return result;
    }
    // Stored only after decoding, because Read, the seeks and the length calls turn to decoded_ as
    // soon as it is set.
    decoded_ = copy;
    entry_ = entry;
    return 0;
}

// Ends the open entry and returns nonzero if it was not read or written properly. Without an open
// entry it does nothing and returns 0, which is why the other methods can call it freely. Raw
// entries have no check to fail.
AxoError OZAVEArchive::AscendFile() {
    AxoError result = 0;
    // The decoded copy and the coders go first: while they are set, the file
    // operations that leaving the record uses would go to them.
    delete decoded_;
    decoded_ = nullptr;
    if (entry_) {
        if (!IsWriting()) {
            if (windowDecoder_ || scrambleDecoder_) {
                DeleteCoders();
                // An entry not read to its end fails, whatever its check.
                if (processed_ != entry_->size || !StoredCheckMatches(this, check_)) result = 1;
            }
        } else if (windowEncoder_ || scrambleEncoder_) {
            // The order matters: finishing the window encoder passes its last output to the
            // scrambler, which must not be finished before that.
            if (windowEncoder_ && windowEncoder_->Finish() != 0) result = 1;
            if (scrambleEncoder_ && scrambleEncoder_->Finish() != 0) result = 1;
            DeleteCoders();
            uint8_t stored[kCheckSize];
            memcpy(stored, check_, kCheckSize);
            // The check goes right behind the last coded byte, where StoredCheckMatches looks for
            // it. It is written neither compressed nor scrambled.
            if (GetUnderlyingFile()->Write(stored, kCheckSize) != kCheckSize) result = 1;
            // The entry records the plain size, not the length of the code; the directory's second
            // writing brings it to the file.
            entry_->size = processed_;
        } else {
            // Brings the record's length up to what was written.
            WOXFile::SeekLarge(0, kAxoSeekCurrent);
            entry_->size = WOXFile::GetLargeLength();
        }
        entry_ = nullptr;
        AscendRecord();
    }
    DeleteCoders();
    return result;
}

// The path counts from the root, not from the current directory. Should DescendFile fail, the
// archive remains in the directory the path named.
AxoError OZAVEArchive::OpenFileByPath(const char* path, const char* passString,
                                      uint32_t piecewise) {
    EString whole(path ? path : "");
    if (ChangeDirectory(whole.GetFileDirectory().GetText()) != 0) return 1;
    return DescendFile(whole.GetFileNamePart(), passString, piecewise);
}

// ---------------------------------------------------------------------------
// File operations on the open entry

uint32_t OZAVEArchive::Read(void* buffer, uint32_t bytes) {
    if (decoded_) return decoded_->Read(buffer, bytes);
    // The window decoder has precedence, since with both set the descrambler's output is still
    // compressed.
    OZAVEDecodeContext* producer = windowDecoder_ ? windowDecoder_ : scrambleDecoder_;
    if (!producer) return WOXFile::Read(buffer, bytes);
    if (!entry_ || !buffer) return 0;
    // Reading ends at the entry's recorded size, so a decoder is never asked for bytes beyond it.
    // The count in processed_ is also what AscendFile compares with that size.
    const uint64_t left = entry_->size > processed_ ? entry_->size - processed_ : 0;
    if (bytes > left) bytes = static_cast<uint32_t>(left);
    if (bytes == 0) return 0;
    const uint32_t got = producer->DecodeSymbolBytes(buffer, bytes);
    AddToCheck(check_, &lane_, buffer, got);
    processed_ += got;
    return got;
}

uint32_t OZAVEArchive::Write(const void* buffer, uint32_t bytes) {
    // When both encoders are set, bytes enter through the window encoder, which passes its output
    // on to the scrambler.
    OZAVEEncodeContext* consumer = windowEncoder_ ? windowEncoder_ : scrambleEncoder_;
    if (!consumer) return WOXFile::Write(buffer, bytes);
    if (!buffer || bytes == 0) return 0;
    const uint32_t taken = consumer->EncodeSymbolBytes(buffer, bytes);
    AddToCheck(check_, &lane_, buffer, bytes);
    processed_ += taken;
    return taken;
}

// For an open entry being read this is the plain size. For a coded entry being written it is the
// number of plain bytes taken so far, not the length of the code.
uint64_t OZAVEArchive::GetLargeLength() {
    if (decoded_) return decoded_->GetLength();
    if (!IsWriting()) {
        if (entry_) return entry_->size;
        if (windowDecoder_ || scrambleDecoder_) return 0;
        return WOXFile::GetLargeLength();
    }
    if (windowEncoder_ || scrambleEncoder_) return processed_;
    // Seeking by zero brings the record's length up to date with what has been written, as in
    // AscendFile.
    WOXFile::SeekLarge(0, kAxoSeekCurrent);
    return WOXFile::GetLargeLength();
}

uint32_t OZAVEArchive::GetLength() {
    // Keeps just the low 32 bits: a length of 5 GB comes back as 1 GB. Use GetLargeLength where
    // entries can be that large.
    return static_cast<uint32_t>(GetLargeLength());
}

uint64_t OZAVEArchive::GetLargePosition() {
    if (decoded_) return decoded_->GetPosition();
    // With coders at work the position counts plain bytes, while the container's own position runs
    // ahead or behind in the coded ones.
    if (windowDecoder_ || scrambleDecoder_ || windowEncoder_ || scrambleEncoder_) {
        return processed_;
    }
    return WOXFile::GetLargePosition();
}

uint32_t OZAVEArchive::GetPosition() {
    return static_cast<uint32_t>(GetLargePosition());
}

uint64_t OZAVEArchive::SeekLarge(int64_t offset, uint32_t origin) {
    if (decoded_) return decoded_->SeekLarge(offset, origin);
    return WOXFile::SeekLarge(offset, origin);
}

uint32_t OZAVEArchive::Seek(int32_t offset, uint32_t origin) {
    if (decoded_) return decoded_->Seek(offset, origin);
    return static_cast<uint32_t>(WOXFile::SeekLarge(offset, origin));
}

// While a decoded copy is open, the duplicate is one of the plain bytes and not of the container.
AxoFileObject* OZAVEArchive::Duplicate() {
    if (decoded_) return decoded_->Duplicate();
    return WOXFile::Duplicate();
}

// Opens an entry of the current directory independently of the one DescendFile has open, whose
// state is left alone. It works only while reading, and the caller owns the result.
AxoFileObject* OZAVEArchive::OpenFile(const WChar* name, uint32_t mode) {
    if (!current_ || !name || IsWriting()) return nullptr;
    const EString narrow(name);
    const EFileEntry* entry = current_->FindEntry(narrow.GetText());
    if (!entry || entry->IsDirectory() || !IsKnownEncodeType(entry->encodeType)) return nullptr;
    // A copy of the container (never of the decoded copy) finds the record.
    WOXFile* copy = static_cast<WOXFile*>(WOXFile::Duplicate());
    if (!copy) return nullptr;
    // With an entry open, the copy stands inside that entry's record, while the offset counts from
    // the directory's record around it.
    if (entry_) copy->AscendRecord();
    copy->SeekLarge(static_cast<int64_t>(entry->offset), kAxoSeekBegin);
    if (copy->DescendRecord(nullptr) != 0 || !SizeFitsRecord(entry, copy->GetLargeLength())) {
        delete copy;
        return nullptr;
    }
    // The copy stays inside the record, so its length and positions are those of the entry.
    if (entry->encodeType == kEncodeRaw) return copy;
    // A coded entry is handed out decoded: its stored bytes mean nothing to
    // a reader of files.
    EMemoryFile* decoded;
    const AxoError result = DecodeWhole(copy, entry, nullptr, false, &decoded);
    // The decoded bytes sit in their own memory file, so the container copy is no longer needed,
    // whether decoding succeeded or not.
    delete copy;
    return result == 0 ? decoded : nullptr;
}
