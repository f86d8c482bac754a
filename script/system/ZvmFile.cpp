/*
 * Gives scripts a file object that reads and writes Strings, Integers, Reals and other files. Open
 * files are kept as a stack whose top, m_current, serves reads, writes and seeks; opening an
 * archive puts it on top of the file it reads from, and closing it uncovers that file again. Text
 * passes through the object's code page on its way in and out. Opening, creating a memory file or
 * loading a saved state first closes the whole stack. A saved state holds name, mode, code page
 * and position, from which loading opens the file again.
 */
#include "script/system/ZvmFile.h"

#include <cstring>

#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/file/ESyncStreamFile.h"
#include "base/net/EHttpConnection.h"
#include "base/net/EInternetFile.h"
#include "base/text/EStreamWideString.h"
#include "base/text/TextEncoding.h"
#include "media/container/OZAVEArchive.h"
#include "platform/File.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmSaveData.h"

namespace {

// Bytes fetched at a time while looking for a line feed. It must stay even, or a UTF-16 unit could
// be split between two pieces.
constexpr uint32_t kLinePiece = 64;
// The copy buffer is 64 KiB, so it is allocated on the heap and not on the stack.
constexpr uint32_t kCopyPiece = 0x10000;

// Puts the last byte highest: 34 12 followed by six zeros gives 0x1234. Eight bytes are read
// whatever the transfer width, so callers must clear the unused ones.
uint64_t ReadLittle(const uint8_t* bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
    return v;
}

// Integer transfers: 4 bytes for a non-positive length, at most 8.
uint32_t IntegerWidth(int32_t length) {
    if (length <= 0) return 4;
    // A length of 3 transfers 3 bytes, and 20 is cut to the 8 bytes of the value.
    return length > 8 ? 8 : static_cast<uint32_t>(length);
}

// Real transfers: 8 bytes (double), 4 (float) or 0.
uint32_t RealWidth(int32_t length) {
    if (length <= 0 || length >= 8) return 8;
    // Lengths between the two formats fall to the smaller one: 5 gives 4 bytes, while 1 to 3
    // cannot hold a float and give 0.
    return length >= 4 ? 4 : 0;
}

// The decimal form of a Real with up to nine fraction digits; the point is
// always written.
EWideString FormatReal(double value) {
    EString text;
    if (value < 0) {
        text.Append("-");
        value = -value;
    }
    const double scaled = value * 1e9 + 0.5;
    // Guards the conversion to int64_t below, which is undefined outside its range. The limit is
    // 2^63, reached by values from about 9.22e9. The negated form also catches NaN, for which any
    // less-than is false.
    if (!(scaled < 9.2233720368547758e18)) {
        text.Append("0.0");
        return EWideString(text.GetText());
    }
    // Taken from the rounded number so that a carry reaches the whole part. 0.9999999999 becomes
    // 1000000000 after scaling and rounding and gives 1, not 0.
    const int64_t whole = static_cast<int64_t>(scaled) / 1000000000;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld.", static_cast<long long>(whole));
    text.Append(digits);
    // What remains after the whole part, in billionths: 2.5 leaves 500000000. After a carry the
    // difference is slightly negative, and the added 0.5 brings it to 0.
    int64_t fraction = static_cast<int64_t>((value - static_cast<double>(whole)) * 1e9 + 0.5);
    // Writes digits from the tenths down and stops once nothing remains, so trailing zeros are
    // left out. 2.05 gives 0 and then 5, making "2.05", and 3 ends as "3." with no digit after the
    // point.
    for (int64_t place = 100000000; place > 0 && fraction > 0; place /= 10) {
        const char d = static_cast<char>('0' + (fraction / place) % 10);
        text.Append(&d, 1);
        fraction %= place;
    }
    return EWideString(text.GetText());
}

// The environment's confinement of a script path: without the right to
// absolute paths a rooted or drive path is cut to its last part, and a
// ".." segment is refused (false). Then the path is joined to the base
// folder. A context without environment leaves the path as it is.
bool ConfinePath(const WChar* path, ZvmContext* context, EString* out) {
    EWideString text(path ? path : u"");
    ZvmEnvironment* environment = context ? context->GetEnvironment() : nullptr;
    if (!environment) {
        *out = EString(text.GetText());
        return true;
    }
    // A flag of 0 means that the script has no right to absolute paths.
    if (environment->GetRelativePathFlag() == 0) {
        const WChar* t = text.GetText();
        // A leading backslash or a colon anywhere marks the path for cutting.
        bool cut = t[0] == u'\\';
        for (const WChar* c = t; *c; ++c) cut = cut || *c == u':';
        if (cut) {
            // Follows the text behind the latest separator, so "C:\data\a.txt" becomes "a.txt".
            const WChar* last = t;
            for (const WChar* c = t; *c; ++c) {
                if (*c == u'\\' || *c == u'/') last = c + 1;
            }
            // Since last points into text's own buffer, the shortened string is built completely
            // before it replaces text. Pointers taken from the old text must not be used after
            // this.
            text = EWideString(last);
        }
        // Escaping the base folder through a parent segment is refused too.
        const WChar* t2 = text.GetText();
        // Goes through the path segment by segment, with either slash as separator. A segment must
        // be exactly two dots to be refused: "a\..\b" fails, but "a..b" passes.
        for (const WChar* start = t2;;) {
            const WChar* end = start;
            while (*end && *end != u'\\' && *end != u'/') ++end;
            if (end - start == 2 && start[0] == u'.' && start[1] == u'.') return false;
            if (!*end) break;
            start = end + 1;
        }
    }
    EWideString base(environment->GetBaseFolder().GetText());
    *out = EString(base.CombinePath(text.GetText()).GetText());
    return true;
}

// Stores raw little-endian bits into an Integer by its width. A signed
// width (bit 63 in the mask) takes the bits as a number of that width, so
// four FF bytes into a 32-bit signed Integer are -1.
void StoreBits(ZvmInteger* integer, uint64_t bits) {
    const uint64_t mask = integer->GetMask();
    // Bit 63 together with missing bits below marks a signed Integer narrower than 64 bits. For
    // other masks the bits go to Store unchanged.
    if ((mask >> 63) && mask != kZvmMaskAll) {
        const uint64_t low = mask & ~(uint64_t(1) << 63);
        // Ends one above the run of ones that starts at bit 0. A lower part of 0x7FFFFFFF has 31
        // ones and gives a width of 32, which makes bit 31 the sign.
        int width = 1;
        while (width < 64 && (low >> (width - 1)) & 1) ++width;
        const uint64_t sign = uint64_t(1) << (width - 1);
        // Bits above the width are dropped first. If the sign bit is set, they are then all filled
        // with ones, which turns 0xFFFFFFFF at width 32 into -1, while 0x7FFFFFFF stays positive.
        bits &= (sign << 1) - 1;
        if (bits & sign) bits |= ~((sign << 1) - 1);
    }
    integer->Store(static_cast<int64_t>(bits));
}

template <class T>
T* GuardedCast(AxoObject* object) {
    return CheckedCast<T>(object);
}

}  // namespace

// A new object has no file and reads text as Shift_JIS until SetCharacterEncoding chooses
// otherwise.
ZvmFile::ZvmFile() : m_current(nullptr), m_mode(0), m_codePage(kShiftJis), m_pluginBlock(nullptr) {}

ZvmFile::~ZvmFile() {
    Close();
    // Released with free, so the block must come from malloc or its relatives, not from new.
    if (m_pluginBlock) std::free(m_pluginBlock);
}

const WChar* ZvmFile::GetTypeName() const { return u"File"; }

// Takes ownership: the file is deleted when it leaves the stack. Going through here keeps
// m_current equal to the top of the stack.
void ZvmFile::Push(AxoFileObject* file) {
    m_stack.InsertAt(m_stack.GetLength(), file);
    m_current = file;
}

AxoError ZvmFile::Close() {
    // Deletes from the top down, because an archive reads through the file below it and must go
    // first. The code page is kept for the next file.
    for (uint32_t n = m_stack.GetLength(); n > 0; --n) {
        delete static_cast<AxoFileObject*>(m_stack.GetAt(n - 1));
        m_stack.RemoveAt(n - 1);
    }
    m_current = nullptr;
    m_name.SetText(u"");
    m_mode = 0;
    return kAxoSuccess;
}

AxoError ZvmFile::Open(const WChar* path, uint32_t mode, ZvmContext* context) {
    // The old file is given up before the new one is tried, so a failed Open leaves the object
    // without any file.
    Close();
    AxoFileObject* file = nullptr;
    if (!path || !*path) {
        // An empty path stands for a standard stream: the output when the mode includes writing,
        // the input otherwise.
        const plat::FileHandle standard = plat::GetStandardHandle((mode & kAxoFileWrite) ? 1 : 0);
        if (standard == plat::kInvalidFileHandle) return kAxoErrorGeneral;
        auto* raw = new ERawFile();
        const AxoError attached = raw->AttachHandle(standard, mode);
        // This handle is closed whether or not attaching worked. The raw file is used afterwards,
        // so it has to hold a handle of its own.
        plat::CloseFile(standard);
        if (attached != kAxoSuccess) {
            delete raw;
            return kAxoErrorGeneral;
        }
        file = raw;
    } else {
        if (context) file = context->OpenFile(path, mode);
        if (!file) {
            auto* raw = new ERawFile();
            if (raw->Open(EString(path).GetText(), mode) != kAxoSuccess) {
                delete raw;
                return kAxoErrorGeneral;
            }
            file = raw;
        }
        // Standard streams get no name. Deserialize relies on this, as it does not try to open an
        // object without one.
        m_name.SetText(path);
    }
    Push(file);
    // Set after the file is in place, since Close has put the mode back to 0.
    m_mode = mode;
    return kAxoSuccess;
}

AxoError ZvmFile::CreateMemoryFile(uint32_t capacity) {
    Close();
    auto* memory = new EMemoryFile();
    memory->Create(capacity);
    Push(memory);
    // Memory files have no path to take a mode from, so they get a fixed one. Their name stays
    // empty.
    m_mode = kMemoryFileMode;
    return kAxoSuccess;
}

AxoError ZvmFile::OpenArchive() {
    if (!m_current) return kAxoErrorGeneral;
    auto* archive = new OZAVEArchive();
    // The archive works on the present top file, which therefore stays on the stack beneath it. If
    // the archive cannot be opened, it is deleted and the file below remains current.
    if (archive->Open(m_current, nullptr) != kAxoSuccess) {
        delete archive;
        return kAxoErrorGeneral;
    }
    Push(archive);
    return kAxoSuccess;
}

AxoError ZvmFile::CloseArchive() {
    // Refuses unless an archive is on top, so a plain file cannot be popped this way. A successful
    // test also means that the stack is not empty, and the index below is valid.
    if (!GuardedCast<OZAVEArchive>(m_current)) return kAxoErrorGeneral;
    const uint32_t top = m_stack.GetLength() - 1;
    delete static_cast<AxoFileObject*>(m_stack.GetAt(top));
    m_stack.RemoveAt(top);
    // The file under the archive becomes current again.
    m_current = top > 0 ? static_cast<AxoFileObject*>(m_stack.GetAt(top - 1)) : nullptr;
    return kAxoSuccess;
}

AxoError ZvmFile::OpenArchiveFile(const char* path, const char* password, bool direct) {
    auto* archive = GuardedCast<OZAVEArchive>(m_current);
    if (!archive) return kAxoErrorGeneral;
    // Selects an entry inside the archive. The archive itself stays m_current, so later reads go
    // through it until CloseArchiveFile leaves the entry.
    return archive->OpenFileByPath(path, password, direct ? 1 : 0);
}

AxoError ZvmFile::CloseArchiveFile() {
    auto* archive = GuardedCast<OZAVEArchive>(m_current);
    if (!archive) return kAxoErrorGeneral;
    return archive->AscendFile();
}

uint64_t ZvmFile::GetCurrentDownloaded() {
    // Asks the bottom of the stack, not the top: the download belongs to the source file, even
    // when an archive has been opened over it.
    auto* first = static_cast<AxoFileObject*>(m_stack.GetAt(0));
    if (auto* http = GuardedCast<ESyncHttpFile>(first)) {
        uint32_t total = 0;
        return http->GetDownloadedLength(&total);
    }
    if (auto* stream = GuardedCast<ESyncStreamFile>(first)) return stream->GetLength();
    // All bits set means that this kind of file has no download count.
    return ~uint64_t(0);
}

bool ZvmFile::IsFileDownloaded() {
    auto* first = static_cast<AxoFileObject*>(m_stack.GetAt(0));
    if (auto* http = GuardedCast<ESyncHttpFile>(first)) return http->IsDownloaded();
    if (auto* internet = GuardedCast<EInternetFile>(first)) {
        // A wait of 0 asks for the present state without holding up the script.
        return internet->WaitForCompletion(0, false) == kAxoSuccess;
    }
    // Files that are not downloaded at all count as complete.
    return true;
}

uint64_t ZvmFile::GetLength() { return m_current ? m_current->GetLargeLength() : 0; }

uint64_t ZvmFile::GetPosition() { return m_current ? m_current->GetLargePosition() : 0; }

uint64_t ZvmFile::Seek(int64_t offset, uint32_t origin) {
    return m_current ? m_current->SeekLarge(offset, origin) : 0;
}

bool ZvmFile::IsEndOfFile() {
    // Without a file the end is reported, so a script's reading loop stops.
    if (!m_current) return true;
    // 64-bit position and length: the 32-bit forms wrap from 4 GiB on.
    return m_current->GetLargePosition() >= m_current->GetLargeLength();
}

void ZvmFile::SetEndOfFile() {
    if (Writable()) m_current->SetEndOfFile();
}

AxoError ZvmFile::SetCharacterEncoding(const char* name) {
    // The result of the lookup is kept as it comes and success is returned in any case. A negative
    // code page has no name, and GetCharacterEncoding then answers null.
    m_codePage = FindEncodingName(name ? name : "");
    return kAxoSuccess;
}

const char* ZvmFile::GetCharacterEncoding() const {
    return m_codePage >= 0 ? GetEncodingName(m_codePage) : nullptr;
}

// Returns the bytes before the next line feed and leaves the position just behind it. A carriage
// return is still included, for DecodeLine to remove. An empty result can be an empty line or the
// end of the file, which IsEndOfFile tells apart.
EString ZvmFile::ReadLineBytes() {
    EString line;
    const bool utf16 = IsUtf16();
    ERawFile* raw = GuardedCast<ERawFile>(m_current);
    // A pipe cannot be sought back: it is read a byte (a unit) at a time,
    // so nothing after the line feed is taken from it.
    const bool seekable = !raw || plat::IsSeekableFile(raw->GetHandle());
    const uint32_t piece = seekable ? kLinePiece : (utf16 ? 2 : 1);
    uint8_t buffer[kLinePiece];
    for (;;) {
        const uint32_t got = m_current->Read(buffer, piece);
        // A position equal to got means that no line feed was found in this piece.
        uint32_t at = got;
        if (utf16) {
            // Units stand at even offsets from the line's start; a piece
            // always begins at such an offset, since pieces are even.
            for (uint32_t i = 0; i + 1 < got; i += 2) {
                // Both bytes of the unit are compared. The byte 0A alone also occurs in other
                // characters, such as U+0A05, stored as 05 0A.
                if (buffer[i] == 0x0A && buffer[i + 1] == 0) {
                    at = i;
                    break;
                }
            }
        } else {
            for (uint32_t i = 0; i < got; ++i) {
                // Comparing single bytes is enough here, because 0A is never part of a longer
                // character in Shift_JIS or UTF-8.
                if (buffer[i] == 0x0A) {
                    at = i;
                    break;
                }
            }
        }
        if (at < got) {
            line.Append(reinterpret_cast<const char*>(buffer), static_cast<int32_t>(at));
            const uint32_t after = at + (utf16 ? 2 : 1);
            // Gives back what was read beyond the line feed. With 64 bytes read and the line feed
            // at 10, the position goes back by 53, or by 52 in UTF-16. On a pipe the line feed is
            // the last thing read, so no seek happens.
            if (after < got) m_current->SeekLarge(-static_cast<int64_t>(got - after), kAxoSeekCurrent);
            break;
        }
        line.Append(reinterpret_cast<const char*>(buffer), static_cast<int32_t>(got));
        // A short piece means that the file has ended, and a last line without a line feed is
        // returned as it is.
        if (got < piece) break;
    }
    return line;
}

namespace {

EWideString DecodeLine(const EString& bytes, bool utf16, int32_t codePage) {
    EWideString text;
    if (utf16) {
        // A single byte left over at the end is not half of anything usable and is dropped.
        const uint32_t units = bytes.GetLength() / 2;
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.GetText());
        text.SetLength(units);
        for (uint32_t i = 0; i < units; ++i) {
            text.GetBuffer()[i] = static_cast<WChar>(b[2 * i] | b[2 * i + 1] << 8);
        }
        // Removes one carriage return, so lines ending in CR LF and in LF read the same.
        if (units > 0 && text.GetText()[units - 1] == 0x0D) text.SetLength(units - 1);
        return text;
    }
    // The caller's bytes are const, so the carriage return is cut from a copy, before the
    // decoding.
    EString kept(bytes);
    if (kept.GetLength() > 0 && kept.GetText()[kept.GetLength() - 1] == 0x0D) {
        kept.SetLength(kept.GetLength() - 1);
    }
    DecodeEncodedText(text, kept, codePage);
    return text;
}

}  // namespace

AxoError ZvmFile::ReadText(ZvmObject* target) {
    if (!Readable()) return kAxoErrorGeneral;
    auto* string = target ? GuardedCast<ZvmString>(target) : nullptr;
    auto* integer = target ? GuardedCast<ZvmInteger>(target) : nullptr;
    auto* real = target ? GuardedCast<ZvmReal>(target) : nullptr;
    // The target's type is checked before reading, so a wrong target costs the script no line.
    if (!string && !integer && !real) return AXO_ERROR_TEXT(u8"不正な型変換です。");
    const EWideString text = DecodeLine(ReadLineBytes(), IsUtf16(), m_codePage);
    if (string) {
        string->SetText(text);
    } else if (integer) {
        EStreamWideString reader(text);
        // Numbers are read from the decoded line in base 10. The whole line is used up, whatever
        // follows the number.
        integer->Store(reader.ReadInteger(10));
    } else {
        EStreamWideString reader(text);
        real->SetValue(reader.ReadReal(10));
    }
    return kAxoSuccess;
}

uint32_t ZvmFile::WriteText(ZvmObject* value) {
    if (!Writable() || !value) return 0;
    EWideString text;
    if (auto* string = GuardedCast<ZvmString>(value)) {
        text = EWideString(string->GetText().GetText());
    } else if (auto* integer = GuardedCast<ZvmInteger>(value)) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(integer->GetValue()));
        text = EWideString(digits);
    } else if (auto* real = GuardedCast<ZvmReal>(value)) {
        text = FormatReal(real->GetValue());
    } else {
        return 0;
    }
    // Each value ends with CR LF, which ReadText takes off again, so a written String without line
    // breaks reads back alone. The count returned includes these bytes.
    text += u"\r\n";
    if (m_codePage == kUtf16Raw) {
        EString bytes;
        bytes.SetLength(text.GetLength() * 2);
        for (uint32_t i = 0; i < text.GetLength(); ++i) {
            // The low byte goes first, independent of the machine, as DecodeLine expects: "A" is
            // written as 41 00.
            bytes.GetBuffer()[2 * i] = static_cast<char>(text.GetText()[i] & 0xFF);
            bytes.GetBuffer()[2 * i + 1] = static_cast<char>(text.GetText()[i] >> 8);
        }
        return m_current->Write(bytes.GetText(), bytes.GetLength());
    }
    EString bytes;
    EncodeWideText(bytes, text, m_codePage);
    return m_current->Write(bytes.GetText(), bytes.GetLength());
}

// Copies up to length bytes from the present position of one file to that of the other and returns
// how many were written. Read and Write convert their signed length, so -1 arrives as 0xFFFFFFFF
// and copying goes on until the source ends.
uint32_t ZvmFile::CopyBytes(AxoFileObject* from, AxoFileObject* to, uint32_t length) {
    if (length == 0) return 0;
    auto* buffer = new uint8_t[kCopyPiece];
    uint32_t written = 0;
    while (written < length) {
        const uint32_t want = length - written < kCopyPiece ? length - written : kCopyPiece;
        const uint32_t got = from->Read(buffer, want);
        const uint32_t put = got ? to->Write(buffer, got) : 0;
        written += put;
        // A short read means that the source has ended, a short write that the destination takes
        // no more. Going on after the latter would lose bytes in the middle.
        if (got < want || put < got) break;
    }
    delete[] buffer;
    return written;
}

// Returns the number of bytes taken from the file, which may be less than asked for at its end.
// What length means depends on the target: a byte count for Strings and files, a storage width for
// numbers.
int32_t ZvmFile::Read(ZvmObject* target, int32_t length) {
    if (!Readable() || !target) return 0;
    if (auto* string = GuardedCast<ZvmString>(target)) {
        // A negative length names nothing to read: the String becomes empty.
        if (length <= 0) {
            string->SetText(u"");
            return 0;
        }
        // Read in pieces, so a large length asks for no more memory than
        // the file gives.
        const uint32_t wanted = IsUtf16() ? ((static_cast<uint32_t>(length) + 1) / 2) * 2
                                          : static_cast<uint32_t>(length);
        // In UTF-16 the wanted count is rounded up to whole units, so a length of 5 asks for 6
        // bytes.
        EString bytes;
        uint32_t got = 0;
        char piece[4096];
        while (got < wanted) {
            const uint32_t want = wanted - got < sizeof piece ? wanted - got : sizeof piece;
            const uint32_t n = m_current->Read(piece, want);
            bytes.Append(piece, static_cast<int32_t>(n));
            got += n;
            if (n < want) break;
        }
        if (IsUtf16()) {
            const auto* b = reinterpret_cast<const uint8_t*>(bytes.GetText());
            // Rounds up as well: 5 bytes at the end of the file give 3 units.
            const uint32_t keep = (got + 1) / 2;
            EWideString text;
            text.SetLength(keep);
            // An odd count leaves the last unit's high byte zero.
            for (uint32_t i = 0; i < keep; ++i) {
                const uint8_t lo = b[2 * i];
                const uint8_t hi = 2 * i + 1 < got ? b[2 * i + 1] : 0;
                text.GetBuffer()[i] = static_cast<WChar>(lo | hi << 8);
            }
            string->SetText(text);
            return static_cast<int32_t>(got);
        }
        EWideString text;
        DecodeEncodedText(text, bytes, m_codePage);
        string->SetText(text);
        return static_cast<int32_t>(got);
    }
    if (auto* integer = GuardedCast<ZvmInteger>(target)) {
        // Cleared first, so bytes the file does not deliver count as zero. At the end of the file
        // the Integer becomes 0 and the returned count is 0.
        uint8_t bytes[8] = {};
        const uint32_t got = m_current->Read(bytes, IntegerWidth(length));
        StoreBits(integer, ReadLittle(bytes));
        return static_cast<int32_t>(got);
    }
    if (auto* real = GuardedCast<ZvmReal>(target)) {
        const uint32_t n = RealWidth(length);
        if (n == 8) {
            // Starts at 0, so the Real has a defined value if the file gives nothing. The bytes
            // are taken in the machine's own order, as Write puts them.
            double v = 0;
            const uint32_t got = m_current->Read(&v, 8);
            real->SetValue(v);
            return static_cast<int32_t>(got);
        }
        if (n == 4) {
            float f = 0;
            const uint32_t got = m_current->Read(&f, 4);
            real->SetValue(f);
            return static_cast<int32_t>(got);
        }
        return 0;
    }
    if (auto* other = GuardedCast<ZvmFile>(target)) {
        // With a file as target, the bytes flow from this object into the other one, at both
        // current positions.
        if (!other->Writable()) return 0;
        return static_cast<int32_t>(CopyBytes(m_current, other->m_current, static_cast<uint32_t>(length)));
    }
    return 0;
}

uint32_t ZvmFile::Write(ZvmObject* source, int32_t length) {
    if (!Writable() || !source) return 0;
    if (auto* string = GuardedCast<ZvmString>(source)) {
        const EWideString text(string->GetText().GetText());
        EString bytes;
        if (IsUtf16()) {
            bytes.SetLength(text.GetLength() * 2);
            for (uint32_t i = 0; i < text.GetLength(); ++i) {
                bytes.GetBuffer()[2 * i] = static_cast<char>(text.GetText()[i] & 0xFF);
                bytes.GetBuffer()[2 * i + 1] = static_cast<char>(text.GetText()[i] >> 8);
            }
        } else {
            EncodeWideText(bytes, text, m_codePage);
        }
        uint32_t n = bytes.GetLength();
        // A positive length can shorten the output but not extend it. Ten encoded bytes with a
        // length of 4 write 4, and with 20 write 10. A length of 0 or less writes the whole text.
        if (length > 0 && static_cast<uint32_t>(length) < n) n = static_cast<uint32_t>(length);
        return n ? m_current->Write(bytes.GetText(), n) : 0;
    }
    if (auto* integer = GuardedCast<ZvmInteger>(source)) {
        uint8_t bytes[8];
        const uint64_t v = static_cast<uint64_t>(integer->GetValue());
        // With the low byte first, the leading bytes are the ones that matter at a smaller width:
        // 0x1234 at width 2 is written as 34 12, which Read puts together again.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        return m_current->Write(bytes, IntegerWidth(length));
    }
    if (auto* real = GuardedCast<ZvmReal>(source)) {
        const uint32_t n = RealWidth(length);
        if (n == 8) {
            const double v = real->GetValue();
            return m_current->Write(&v, 8);
        }
        if (n == 4) {
            // At 4 bytes the value is narrowed to a float and may lose precision.
            const float f = static_cast<float>(real->GetValue());
            return m_current->Write(&f, 4);
        }
        return 0;
    }
    if (auto* other = GuardedCast<ZvmFile>(source)) {
        if (!other->Readable()) return 0;
        // The reverse of Read with a file: here the other object is the source and this one
        // receives.
        return CopyBytes(other->m_current, m_current, static_cast<uint32_t>(length));
    }
    return 0;
}

// A file counts as existing if it can be opened with mode 0. It is opened for this and closed
// again at once.
bool ZvmFile::IsExisting(const WChar* path, ZvmContext* context) {
    AxoFileObject* file = nullptr;
    if (context) {
        file = context->OpenFile(path ? path : u"", 0);
    } else {
        auto* raw = new ERawFile();
        if (raw->Open(EString(path ? path : u"").GetText(), 0) == kAxoSuccess) {
            file = raw;
        } else {
            delete raw;
        }
    }
    delete file;
    return file != nullptr;
}

AxoError ZvmFile::Rename(const WChar* oldPath, const WChar* newPath, ZvmContext* context) {
    EString from, to;
    if (!ConfinePath(oldPath, context, &from)) return kAxoErrorGeneral;
    // An empty or null new path turns the renaming into a deletion of the old file.
    const bool remove = !newPath || !*newPath;
    // Both paths are checked before the disk is touched, so a refused new name leaves the old file
    // where it was.
    if (!remove && !ConfinePath(newPath, context, &to)) return kAxoErrorGeneral;
    const bool done = remove ? plat::DeleteFile(from.GetText())
                             : plat::MoveFile(from.GetText(), to.GetText());
    return done ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError ZvmFile::FindFile(ZvmObject* array, const WChar* pattern, ZvmContext* context) {
    auto* target = GuardedCast<ZvmArray>(array);
    EString path;
    // A wrong target, a refused pattern and a search without result all return success and add
    // nothing, so the script sees an unchanged array.
    if (!target || !ConfinePath(pattern, context, &path)) return kAxoSuccess;
    std::vector<plat::FoundFile> found;
    if (!plat::FindFiles(path.GetText(), &found)) return kAxoSuccess;
    for (const auto& entry : found) {
        if (entry.attributes & plat::kFileAttributeFolder) continue;
        // Names are added behind what the array already holds, as it is not emptied first.
        target->Append(new ZvmString(EWideString(entry.name.c_str()).GetText()));
    }
    return kAxoSuccess;
}

ZvmObject* ZvmFile::Duplicate() {
    auto* copy = new ZvmFile();
    if (m_current) {
        // Just the top file is duplicated, and it becomes the only one in the copy's stack. If it
        // cannot be duplicated, the copy has no file but still takes over the code page below.
        if (AxoFileObject* file = m_current->Duplicate()) {
            // The copy reads on from where this object stands.
            file->SeekLarge(static_cast<int64_t>(m_current->GetLargePosition()), kAxoSeekBegin);
            copy->Push(file);
            copy->m_name.SetText(EWideString(m_name.GetText().GetText()));
            copy->m_mode = m_mode;
        }
    }
    copy->m_codePage = m_codePage;
    return copy;
}

AxoError ZvmFile::Serialize(AxoFileObject* file, ZvmContext* context) {
    // The order is name, mode, code page, position, and Deserialize must read the same. Contents
    // are not saved, nor is the fact that an archive lies on top.
    if (AxoError e = m_name.Serialize(file, context)) return e;
    if (!zvmWriteU32(file, m_mode) || !zvmWriteU32(file, static_cast<uint32_t>(m_codePage)) ||
        !zvmWriteU64(file, GetPosition())) {
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

AxoError ZvmFile::Deserialize(AxoFileObject* file, ZvmContext* context) {
    Close();
    // Read into a local String, because Open calls Close, which empties m_name.
    ZvmString name;
    if (AxoError e = name.Deserialize(file, context)) return e;
    uint32_t mode = 0, codePage = 0;
    uint64_t position = 0;
    // All fields are read before the name is looked at, so the saved data is used up to its end
    // even when nothing is opened.
    if (!zvmReadU32(file, &mode) || !zvmReadU32(file, &codePage) || !zvmReadU64(file, &position)) {
        return kAxoErrorGeneral;
    }
    const EWideString path(name.GetText().GetText());
    // Memory files and standard streams were saved without a name and stay closed after loading.
    if (path.GetLength() == 0) return kAxoSuccess;
    // Reopened like any Open, but never re-created.
    const uint32_t reopen = mode & ~kAxoFileCreate;
    // A file that can no longer be opened does not fail the loading. The object is simply left
    // without a file.
    if (Open(path.GetText(), reopen, context) == kAxoSuccess) {
        // A code page outside the table reads as the initial one.
        const int32_t page = static_cast<int32_t>(codePage);
        m_codePage = page >= kUtf16Raw && page < kEncodingCount ? page : kShiftJis;
        Seek(static_cast<int64_t>(position), kAxoSeekBegin);
    }
    return kAxoSuccess;
}

AxoError ZvmFile::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    // Objects without a name write nothing.
    if (!stream || m_name.GetText().GetLength() == 0) return kAxoSuccess;
    EString text("filename = ");
    text.Append(EString(m_name.GetText().GetText()).GetText());
    stream->Write(text.GetText(), text.GetLength());
    return kAxoSuccess;
}

int64_t ZvmFile::GetScriptFilePosition() { return static_cast<int64_t>(GetPosition()); }

EWideString ZvmFile::ReadScriptTextLine() {
    if (!Readable()) return EWideString();
    // Uses the same line reading as ReadText, so both agree on line ends and code page.
    return DecodeLine(ReadLineBytes(), IsUtf16(), m_codePage);
}

bool ZvmFile::IsScriptFileEnd() { return IsEndOfFile(); }
