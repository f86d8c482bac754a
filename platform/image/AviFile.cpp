/*
 * Reads and writes AVI files, which are trees of RIFF chunks, and hands out video frames as packed
 * DIBs. Opening for reading walks the chunks once and notes where each stream's frames lie; their
 * bytes are fetched when a frame getter asks for them. The getter copies uncompressed frames,
 * decodes run-length ones here and takes other compressions from the media decoder. Writing
 * gathers formats and frames in memory, and the file's contents are put together when its last
 * reference goes. A file owns its streams, and each stream handle given out also holds a reference
 * to the file.
 */
#include "platform/image/AviFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/image/ImageCodecsInternal.h"
#include "platform/media/VideoDecoder.h"

namespace plat {
namespace {

using Bytes = std::vector<uint8_t>;

// The first character lands in the low byte, so the result compares directly with Le32 of the four
// bytes in the file: "RIFF" is 0x46464952.
constexpr uint32_t Fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
// The bytes are widened before the shift because a plain int would overflow for a top byte of 0x80
// or more.
uint32_t Le32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
// Overwrites four bytes that must already exist; the writer uses it to fill in chunk sizes once
// they are known.
void Set32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }

// Where the bytes of a file being read come from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // False unless all n bytes were read.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
};

class MemorySource final : public Source {
public:
    // Keeps only the pointer, so the caller's bytes must outlive the file opened on them.
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buffer, size_t n) override {
        // The offset is tested first so that size_ - offset cannot wrap, as offset + n could for
        // large values.
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(buffer, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class FileSource final : public Source {
public:
    // Takes over the handle, which the destructor closes. The size is asked once, and later range
    // checks rely on it.
    explicit FileSource(FileHandle file) : file_(file) { GetFileSize(file_, &size_); }
    ~FileSource() override { CloseFile(file_); }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buffer, size_t n) override {
        if (offset > size_ || n > size_ - offset || n > UINT32_MAX) return false;
        if (n == 0) return true;
        uint64_t at = 0;
        uint32_t done = 0;
        // Seeking before each read makes the reads independent of their order. A short read counts
        // as failure.
        return SeekFile(file_, int64_t(offset), kFileBegin, &at) &&
               ReadFile(file_, buffer, uint32_t(n), &done) && done == n;
    }

private:
    FileHandle file_;
    uint64_t size_ = 0;
};

// The offset points at the frame's data, past the 8-byte chunk header.
struct Sample {
    uint64_t offset;
    uint32_t size;
    uint32_t flags;
};

}  // namespace

// Serves both directions: samples is filled when reading, while written and writtenFlags grow
// together when writing, one entry per frame. The initial reference is the file's own; each handle
// given out adds another.
struct AviStream {
    AviFile* file = nullptr;
    uint32_t references = 1;
    AviStreamInfo info{};
    Bytes format;               // the stream format chunk (a DIB header for video)
    std::vector<Sample> samples;  // read: where each frame lies
    std::vector<Bytes> written;   // write: each frame's bytes
    std::vector<uint32_t> writtenFlags;
    uint32_t number = 0;  // the stream's place in the file
    // Compressed video goes through the media graph, which reads the whole
    // file: done once for every getter of the stream, failure included.
    bool decodeTried = false;
    uint64_t decodePixels = 0;  // the frame size the decode was limited to
    std::shared_ptr<const media::DecodedVideo> decoded;
};

// Counts the opener's reference plus one for each stream handle out. Deleting it deletes the
// streams, so no stream pointer may be used after the last release.
struct AviFile {
    uint32_t references = 1;
    bool writing = false;
    std::string path;
    std::unique_ptr<Source> source;
    AviFileInfo info{};
    std::vector<std::unique_ptr<AviStream>> streams;
};

// Holds the stream by plain pointer without adding a reference, so the caller must keep the
// stream's handle until the getter is closed.
struct AviFrameGetter {
    AviStream* stream = nullptr;
    Bytes frame;         // the packed DIB handed out
    // -1 means that no frame has been decoded yet, which makes a run-length stream start from a
    // key frame.
    int32_t decoded = -1;  // the frame `frame` holds
    // Compressed streams: every frame, decoded by the media graph.
    std::shared_ptr<const media::DecodedVideo> video;
};

namespace {

// Bounds the recursion of Walk, since each nested list costs a stack frame and the nesting comes
// from the file.
constexpr uint32_t kMaxChunkDepth = 8;
// Chunk names carry the stream number as two decimal digits, so the limit has to stay at 100 or
// below.
constexpr uint32_t kMaxStreams = 64;
// What a compressed stream may take: the file read whole, the frames decoded.
constexpr uint64_t kMaxCompressedFile = uint64_t{1} << 28;
// 512 MiB for the decoded frames; the limit above allows 256 MiB for the file.
constexpr uint64_t kMaxDecodedVideoBytes = uint64_t{1} << 29;

// Depends on the file's order: stream headers come before the frames that name them. scanned gains
// an entry with each stream, so an index into one fits the other.
struct Parser {
    Source& source;
    AviFile& file;
    AviStream* current = nullptr;
    uint64_t moviStart = 0;
    bool haveIndex = false;
    std::vector<std::vector<Sample>> scanned;  // per stream, from the movi list

    // Takes one header chunk already read whole. Chunks too short for the fields read here are
    // passed over; only too many streams make it fail and so reject the file.
    bool Header(uint32_t id, const Bytes& data) {
        if (id == Fourcc("avih") && data.size() >= 40) {
            file.info.maxBytesPerSecond = Le32(&data[4]);
            file.info.flags = Le32(&data[12]);
            file.info.length = Le32(&data[16]);
            file.info.suggestedBufferSize = Le32(&data[28]);
            file.info.width = Le32(&data[32]);
            file.info.height = Le32(&data[36]);
        } else if (id == Fourcc("strh") && data.size() >= 48) {
            if (file.streams.size() >= kMaxStreams) return false;
            auto stream = std::make_unique<AviStream>();
            stream->file = &file;
            AviStreamInfo& s = stream->info;
            s.type = Le32(&data[0]);
            s.handler = Le32(&data[4]);
            s.flags = Le32(&data[8]);
            s.priority = Le16(&data[12]);
            s.language = Le16(&data[14]);
            s.initialFrames = Le32(&data[16]);
            s.scale = Le32(&data[20]);
            s.rate = Le32(&data[24]);
            s.start = Le32(&data[28]);
            s.length = Le32(&data[32]);
            s.suggestedBufferSize = Le32(&data[36]);
            s.quality = Le32(&data[40]);
            s.sampleSize = Le32(&data[44]);
            // The frame rectangle is four signed 16-bit values and is optional: a 48-byte header
            // leaves it zero.
            if (data.size() >= 56)
                s.frame = {int16_t(Le16(&data[48])), int16_t(Le16(&data[50])), int16_t(Le16(&data[52])),
                           int16_t(Le16(&data[54]))};
            // The next "strf" belongs to this stream. The pointer stays good when the vector
            // grows, because only the owning pointers move.
            current = stream.get();
            stream->number = uint32_t(file.streams.size());
            file.streams.push_back(std::move(stream));
            scanned.emplace_back();
        } else if (id == Fourcc("strf") && current) {
            current->format = data;
        }
        return true;
    }

    // Walks the chunks in [start, end).
    bool Walk(uint64_t start, uint64_t end, uint32_t depth, uint32_t listType) {
        // The top level is depth 0, so lists may nest eight deep and the ninth is refused.
        if (depth > kMaxChunkDepth) return false;
        uint64_t at = start;
        // Fewer than 8 bytes left cannot hold a chunk header and are ignored.
        while (at + 8 <= end) {
            uint8_t head[12];
            if (!source.ReadAt(at, head, 8)) return false;
            const uint32_t id = Le32(head), size = Le32(head + 4);
            // Chunks start on even offsets, so a size of 5 advances by 6 while the size field
            // still says 5. The sums are 64-bit, so a size near 4 GiB cannot wrap and send the
            // walk backwards.
            const uint64_t body = at + 8, next = body + size + (size & 1);
            // A list that is cut off is not entered at all, but what was gathered before it is
            // kept.
            if (body + size > end) return true;  // a cut-off chunk ends the walk
            if (id == Fourcc("LIST") && size >= 4) {
                if (!source.ReadAt(body, head + 8, 4)) return false;
                const uint32_t type = Le32(head + 8);
                // The position just after the type code. A non-zero value also tells that the list
                // was seen, which the index needs before it can be read.
                if (type == Fourcc("movi")) moviStart = body + 4;
                if (!Walk(body + 4, body + size, depth + 1, type)) return false;
            } else if (listType == Fourcc("movi") || listType == Fourcc("rec ")) {
                // "NNdb" / "NNdc": stream NN's frame.
                const uint32_t n = ((head[0] - '0') * 10u + (head[1] - '0'));
                // The digits are checked here, after n was computed, so a wrapped n from other
                // characters is discarded. Only the number is looked at, not the two letters after
                // it. Chunks carry no flags of their own, so each scanned frame counts as a key
                // frame.
                if (head[0] >= '0' && head[0] <= '9' && head[1] >= '0' && head[1] <= '9' && n < scanned.size())
                    scanned[n].push_back({body, size, kAviKeyFrame});
            } else if (id == Fourcc("idx1") && moviStart) {
                if (!Index(body, size)) return false;
            } else if (id == Fourcc("avih") || id == Fourcc("strh") || id == Fourcc("strf")) {
                // Caps the allocation at 1 MiB before a size from the file is used for it.
                if (size > (1u << 20)) return false;
                Bytes data(size);
                if (!source.ReadAt(body, data.data(), size) || !Header(id, data)) return false;
            }
            at = next;
        }
        return true;
    }

    // An entry has 16 bytes: chunk name, flags, offset and length, four bytes each. A partial
    // entry at the end is dropped by the division.
    bool Index(uint64_t body, uint32_t size) {
        const uint32_t count = size / 16;
        Bytes data(size_t(count) * 16);
        if (!source.ReadAt(body, data.data(), data.size())) return false;
        std::vector<std::vector<Sample>> indexed(file.streams.size());
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &data[size_t(i) * 16];
            if (e[0] < '0' || e[0] > '9' || e[1] < '0' || e[1] > '9') continue;
            const uint32_t n = (e[0] - '0') * 10u + (e[1] - '0');
            if (n >= indexed.size()) continue;
            // Offsets count from the "movi" type, or (in some writers) from
            // the file's start.
            uint64_t offset = Le32(e + 8);
            offset = offset >= moviStart ? offset + 8 : moviStart - 4 + offset + 8;
            const uint32_t length = Le32(e + 12);
            // Keeps only samples that lie wholly inside the file, since the frame getter later
            // sizes its buffer by the sample's length.
            if (offset > source.Size() || length > source.Size() - offset) continue;
            indexed[n].push_back({offset, length, Le32(e + 4)});
        }
        // The index replaces the sample lists of all streams, so a stream that it doesn't mention
        // ends up with no frames even if the scan found some.
        for (size_t n = 0; n < indexed.size(); ++n) file.streams[n]->samples = std::move(indexed[n]);
        haveIndex = true;
        return true;
    }
};

// Owns the source from the start, so each failure also closes the file behind it.
int32_t OpenReader(std::unique_ptr<Source> source, AviFile** out) {
    auto file = std::make_unique<AviFile>();
    uint8_t head[12];
    if (!source->ReadAt(0, head, 12) || Le32(head) != Fourcc("RIFF") || Le32(head + 8) != Fourcc("AVI "))
        return kAviErrorFormat;
    // The RIFF size leaves out its own 8-byte header. It is clamped to the real size: a field of 0
    // gives an end of 8, the walk from 12 finds nothing and the file is refused for having no
    // streams.
    const uint64_t end = std::min<uint64_t>(source->Size(), uint64_t{Le32(head + 4)} + 8);
    Parser parser{*source, *file, nullptr, 0, false, {}};
    if (!parser.Walk(12, end, 0, Fourcc("AVI "))) return kAviErrorFormat;
    if (file->streams.empty()) return kAviErrorFormat;
    // Without an index, the frames found while walking the movie list serve instead.
    for (size_t n = 0; n < file->streams.size(); ++n)
        if (!parser.haveIndex) file->streams[n]->samples = std::move(parser.scanned[n]);
    file->info.streams = uint32_t(file->streams.size());
    if (!file->streams.empty()) {
        file->info.scale = file->streams[0]->info.scale;
        file->info.rate = file->streams[0]->info.rate;
    }
    std::strcpy(file->info.fileType, "AVI");
    // The parser held a reference to the source, which stays valid because only the ownership
    // moves.
    file->source = std::move(source);
    *out = file.release();
    return kAviOk;
}

// Writes the collected streams as an AVI 1.0 file with an index.
bool WriteFileOut(AviFile& file) {
    Bytes out;
    // Writes a chunk's name with a size of 0 and returns where that size stands, for close to fill
    // in.
    auto chunk = [&](uint32_t id) { Put32(out, id); const size_t at = out.size(); Put32(out, 0); return at; };
    auto close = [&](size_t at) {
        // Counts the bytes after the size field, before any padding: 5 bytes of data are recorded
        // as 5 but take up 6. Inner chunks must be closed before the ones around them, or the
        // outer size would miss bytes.
        Set32(out, at, uint32_t(out.size() - at - 4));
        if (out.size() & 1) out.push_back(0);
    };
    const size_t riff = chunk(Fourcc("RIFF"));
    Put32(out, Fourcc("AVI "));
    const size_t hdrl = chunk(Fourcc("LIST"));
    Put32(out, Fourcc("hdrl"));
    const AviStreamInfo* first = file.streams.empty() ? nullptr : &file.streams[0]->info;
    uint32_t largest = 0, frames = 0;
    for (const auto& s : file.streams) {
        for (const Bytes& f : s->written) largest = std::max<uint32_t>(largest, uint32_t(f.size()));
        frames = std::max<uint32_t>(frames, uint32_t(s->written.size()));
    }
    const size_t avih = chunk(Fourcc("avih"));
    // Microseconds per frame, multiplied in 64 bits: scale 1001 and rate 30000 give 1001000000 /
    // 30000 = 33366. A rate of 0 gives 0.
    const uint64_t usPerFrame = first && first->rate ? uint64_t{first->scale} * 1000000 / first->rate : 0;
    Put32(out, uint32_t(usPerFrame));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0x10);  // has an index
    Put32(out, frames);
    Put32(out, 0);
    Put32(out, uint32_t(file.streams.size()));
    Put32(out, largest);
    Put32(out, first ? uint32_t(first->frame.right - first->frame.left) : 0);
    Put32(out, first ? uint32_t(first->frame.bottom - first->frame.top) : 0);
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    close(avih);
    for (const auto& s : file.streams) {
        const size_t strl = chunk(Fourcc("LIST"));
        Put32(out, Fourcc("strl"));
        const size_t strh = chunk(Fourcc("strh"));
        const AviStreamInfo& i = s->info;
        Put32(out, i.type);
        Put32(out, i.handler);
        Put32(out, i.flags);
        Put16(out, i.priority);
        Put16(out, i.language);
        Put32(out, i.initialFrames);
        Put32(out, i.scale);
        Put32(out, i.rate);
        Put32(out, i.start);
        // The length is the number of frames collected, whatever the caller put in the stream's
        // info.
        Put32(out, uint32_t(s->written.size()));
        // The largest frame of the whole file, so the value may be more than this stream needs.
        Put32(out, largest);
        Put32(out, i.quality);
        Put32(out, i.sampleSize);
        Put16(out, uint32_t(i.frame.left));
        Put16(out, uint32_t(i.frame.top));
        Put16(out, uint32_t(i.frame.right));
        Put16(out, uint32_t(i.frame.bottom));
        close(strh);
        const size_t strf = chunk(Fourcc("strf"));
        out.insert(out.end(), s->format.begin(), s->format.end());
        close(strf);
        close(strl);
    }
    close(hdrl);
    const size_t movi = chunk(Fourcc("LIST"));
    // Index offsets count from the type code itself, so the first frame's chunk has offset 4.
    const size_t moviType = out.size();
    Put32(out, Fourcc("movi"));
    Bytes index;
    // The streams follow each other whole; their frames are not interleaved.
    for (size_t n = 0; n < file.streams.size(); ++n) {
        const AviStream& s = *file.streams[n];
        const char name[5] = {char('0' + n / 10), char('0' + n % 10), 'd', 'b', 0};
        for (size_t f = 0; f < s.written.size(); ++f) {
            Put32(index, Fourcc(name));
            Put32(index, s.writtenFlags[f]);
            // Must be taken before chunk() appends, so that it points at the frame's chunk name
            // and not at its data.
            Put32(index, uint32_t(out.size() - moviType));
            Put32(index, uint32_t(s.written[f].size()));
            const size_t at = chunk(Fourcc(name));
            out.insert(out.end(), s.written[f].begin(), s.written[f].end());
            close(at);
        }
    }
    close(movi);
    const size_t idx1 = chunk(Fourcc("idx1"));
    out.insert(out.end(), index.begin(), index.end());
    close(idx1);
    close(riff);
    // Sizes and offsets in the file are 32-bit, so a larger result is given up before the file is
    // opened.
    if (out.size() > UINT32_MAX) return false;

    FileHandle handle = CreateFile(file.path.c_str(), kFileAccessWrite, 0, kFileCreateAlways);
    if (handle == kInvalidFileHandle) return false;
    uint32_t done = 0;
    const bool ok = WriteFile(handle, out.data(), uint32_t(out.size()), &done) && done == out.size();
    CloseFile(handle);
    return ok;
}

// Rounds a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which become 4 words or
// 16 bytes.
uint32_t DibStride(uint32_t bits, uint32_t width) { return uint32_t(((uint64_t{bits} * width + 31) / 32) * 4); }

// Decodes run-length data over the rows (bottom-up, `stride` bytes each) of
// a 4- or 8-bit picture; delta frames change only what they name.
void DecodeRle(const uint8_t* data, size_t size, bool four, uint32_t width, uint32_t height, uint32_t stride,
               uint8_t* rows) {
    image::WalkRle(data, size, four, width, height, [&](uint32_t x, uint32_t y, uint32_t v) {
        uint8_t* p = rows + size_t(y) * stride;
        // Two pixels share a byte, the even one in the high half: x = 3 changes the low half of
        // byte 1. The other half is kept, because a delta frame may name just one of the two.
        if (four)
            p[x / 2] = uint8_t(x & 1 ? (p[x / 2] & 0xF0) | (v & 15) : (p[x / 2] & 0x0F) | (v << 4));
        else
            p[x] = uint8_t(v);
    });
}

}  // namespace

// Nothing is shared between files, so there is nothing to set up or tear down.
void AVIFileInit() {}
void AVIFileExit() {}

int32_t AVIFileOpenA(AviFile** out, const char* enginePath, uint32_t mode, void*) {
    if (!out || !enginePath) return kAviErrorParameter;
    *out = nullptr;
    if (mode & kAviOpenCreate) {
        auto* file = new (std::nothrow) AviFile;
        if (!file) return kAviErrorMemory;
        file->writing = true;
        file->path = enginePath;
        // Fail now, not at the end, when the file cannot be made.
        FileHandle handle = CreateFile(enginePath, kFileAccessWrite, 0, kFileCreateAlways);
        if (handle == kInvalidFileHandle) {
            delete file;
            return kAviErrorFile;
        }
        // Only proves that the file can be made. WriteFileOut opens the path again when the last
        // reference goes, hence the copy of it kept above.
        CloseFile(handle);
        *out = file;
        return kAviOk;
    }
    FileHandle handle = CreateFile(enginePath, kFileAccessRead, kFileShareRead, kFileOpenExisting);
    if (handle == kInvalidFileHandle) return kAviErrorFile;
    return OpenReader(std::make_unique<FileSource>(handle), out);
}

// The bytes are not copied and must stay until the last release. Null with a size of 0 is accepted
// here but then fails as a format error, as no header can be read.
int32_t AviFileOpenMemory(AviFile** out, const uint8_t* data, size_t size) {
    if (!out || (!data && size)) return kAviErrorParameter;
    *out = nullptr;
    return OpenReader(std::make_unique<MemorySource>(data, size), out);
}

// Answers the references left. For a file being written, the last release is the moment its
// contents reach the disk, so stream handles still held put that off.
uint32_t AVIFileRelease(AviFile* file) {
    if (!file) return 0;
    if (--file->references) return file->references;
    if (file->writing) WriteFileOut(*file);
    delete file;
    return 0;
}

int32_t AVIFileInfoA(AviFile* file, AviFileInfo* info, int32_t size) {
    if (!file || !info || size < int32_t(sizeof(AviFileInfo))) return kAviErrorParameter;
    *info = file->info;
    // Counted afresh because a file being written gains streams after it is opened.
    info->streams = uint32_t(file->streams.size());
    return kAviOk;
}

// The index counts only streams of the wanted type, or all of them for type 0: index 1 with the
// video type gives the second video stream, whatever lies between.
int32_t AVIFileGetStream(AviFile* file, AviStream** stream, uint32_t type, int32_t index) {
    if (!file || !stream || index < 0) return kAviErrorParameter;
    *stream = nullptr;
    int32_t seen = 0;
    for (const auto& s : file->streams) {
        if (type && s->info.type != type) continue;
        if (seen++ == index) {
            // Both counts go up together, and AVIStreamRelease takes both down again.
            ++s->references;
            ++file->references;
            *stream = s.get();
            return kAviOk;
        }
    }
    return kAviErrorNoStream;
}

int32_t AVIFileCreateStreamA(AviFile* file, AviStream** stream, const AviStreamInfo* info) {
    if (!file || !stream || !info || !file->writing || file->streams.size() >= kMaxStreams) return kAviErrorParameter;
    auto s = std::make_unique<AviStream>();
    s->file = file;
    s->info = *info;
    s->references = 2;  // the caller's and the file's
    ++file->references;
    *stream = s.get();
    file->streams.push_back(std::move(s));
    return kAviOk;
}

int32_t AVIStreamInfoA(AviStream* stream, AviStreamInfo* info, int32_t size) {
    if (!stream || !info || size < int32_t(sizeof(AviStreamInfo))) return kAviErrorParameter;
    *info = stream->info;
    return kAviOk;
}

// Does not delete the stream itself, so releasing the last handle answers 1, the file's own
// reference. The count is read before the file is released, since that may free the stream as
// well.
uint32_t AVIStreamRelease(AviStream* stream) {
    if (!stream) return 0;
    const uint32_t left = --stream->references;
    AVIFileRelease(stream->file);  // the streams live as long as their file
    return left;
}

// The position is ignored: a stream has one format, and a later call replaces it.
int32_t AVIStreamSetFormat(AviStream* stream, int32_t, const void* format, int32_t size) {
    if (!stream || !format || size < 0 || !stream->file->writing) return kAviErrorParameter;
    const uint8_t* p = static_cast<const uint8_t*>(format);
    stream->format.assign(p, p + size);
    return kAviOk;
}

// Takes one frame per call and copies it. Writing to an existing position replaces that frame.
int32_t AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* buffer, int32_t size,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten) {
    if (!stream || !stream->file->writing || start < 0 || samples != 1 || size < 0 || (!buffer && size))
        return kAviErrorParameter;
    const size_t at = size_t(start);
    // Limits how far a position may lie past the end to 1048576 frames, as each skipped one takes
    // an entry.
    if (at > stream->written.size() + (1u << 20)) return kAviErrorParameter;
    // Skipped positions become empty frames with flags 0: a first write at 3 also makes frames 0
    // to 2.
    if (at >= stream->written.size()) {
        stream->written.resize(at + 1);
        stream->writtenFlags.resize(at + 1, 0);
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    stream->written[at].assign(p, p + size);
    stream->writtenFlags[at] = flags;
    if (samplesWritten) *samplesWritten = 1;
    if (bytesWritten) *bytesWritten = size;
    return kAviOk;
}

// Copies what fits but answers the full size, so a null buffer asks for the size. With room for 40
// bytes and a format of 1064, 40 are copied and 1064 is answered.
int32_t AVIStreamReadFormat(AviStream* stream, int32_t, void* buffer, int32_t* size) {
    if (!stream || !size || *size < 0) return kAviErrorParameter;
    const size_t n = std::min<size_t>(size_t(*size), stream->format.size());
    if (buffer && n) std::memcpy(buffer, stream->format.data(), n);
    *size = int32_t(std::min<size_t>(stream->format.size(), INT32_MAX));
    return kAviOk;
}

int32_t AVIStreamLength(AviStream* stream) {
    if (!stream) return -1;
    // The header's length can promise more than was found: 100 frames in the header but 80 located
    // gives 80.
    const size_t n = stream->file->writing ? stream->written.size() : std::min<size_t>(stream->info.length, stream->samples.size());
    return int32_t(std::min<size_t>(n, INT32_MAX));
}

int32_t AVIStreamSampleToTime(AviStream* stream, int32_t sample) {
    // A rate or scale of 0 gives no time instead of a division by zero.
    if (!stream || sample < 0 || stream->info.rate == 0 || stream->info.scale == 0) return 0;
    // Rate over scale is frames per second: at rate 30000 and scale 1001, sample 30 lies at 1001
    // ms. The stream's start is not added.
    const uint64_t ms = uint64_t(sample) * stream->info.scale * 1000 / stream->info.rate;
    return int32_t(std::min<uint64_t>(ms, INT32_MAX));
}

namespace {

// Other compressions go through the media graph, which reads the whole file
// and hands back 32-bit frames.
std::shared_ptr<const media::DecodedVideo> DecodeCompressed(AviStream& stream, uint64_t pixels) {
    // A remembered failure is answered as null without another try. Only a different pixel limit
    // decodes again.
    if (stream.decodeTried && stream.decodePixels == pixels) return stream.decoded;
    stream.decodeTried = true;
    stream.decodePixels = pixels;
    // Cleared first, so that each early return below leaves a failure on record. Getters already
    // open keep the old frames through their own shared pointer.
    stream.decoded.reset();
    Source& source = *stream.file->source;
    if (source.Size() == 0 || source.Size() > kMaxCompressedFile) return nullptr;
    Bytes file(size_t(source.Size()));
    if (!source.ReadAt(0, file.data(), file.size())) return nullptr;
    auto video = std::make_shared<media::DecodedVideo>();
    if (!media::DecodeVideo(file.data(), file.size(), kMaxDecodedVideoBytes, pixels, *video, int32_t(stream.number)))
        return nullptr;
    stream.decoded = std::move(video);
    return stream.decoded;
}

}  // namespace

AviFrameGetter* AVIStreamGetFrameOpen(AviStream* stream, const void* wanted) {
    if (!stream || stream->file->writing || stream->info.type != kAviFourccVideo) return nullptr;
    if (wanted && wanted != kAviBestDisplayFormat) return nullptr;
    const Bytes& f = stream->format;
    // AVIStreamGetFrame reads header fields at fixed offsets without further tests and relies on
    // this check: the header must claim at least 40 bytes and fit in the format chunk.
    if (f.size() < 40 || Le32(&f[0]) < 40 || Le32(&f[0]) > f.size()) return nullptr;
    const int32_t width = int32_t(Le32(&f[4])), height = int32_t(Le32(&f[8]));
    const uint32_t bits = Le16(&f[14]), compression = Le32(&f[16]);
    // Negative heights, which mark top-down pictures, are refused. The cap of 2^27 pixels keeps a
    // 32-bit picture at 512 MiB, so its byte count fits in 32 bits.
    if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > (1u << 27)) return nullptr;
    const bool known = (compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                       (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    // Run-length frames are decoded here, at their own depth only: at any
    // other they are malformed, and are not handed to the media graph,
    // whose run-length decoder faults on them.
    if (!known && (compression == 1 || compression == 2)) return nullptr;
    std::shared_ptr<const media::DecodedVideo> video;
    if (!known) {
        video = DecodeCompressed(*stream, uint64_t(width) * uint64_t(height));
        if (!video) return nullptr;
    }
    auto* getter = new (std::nothrow) AviFrameGetter;
    if (getter) {
        getter->stream = stream;
        getter->video = std::move(video);
    }
    return getter;
}

namespace {

// A decoded frame as a packed 32-bit DIB, rows bottom-up.
const void* VideoFrame(AviFrameGetter& getter, int32_t position) {
    const media::DecodedVideo& video = *getter.video;
    // The decoder may have given fewer frames than the file lists samples.
    if (size_t(position) >= video.frames.size()) return nullptr;
    const uint32_t width = video.width, height = video.height, stride = width * 4;
    getter.frame.assign(40 + size_t(stride) * height, 0);
    uint8_t* h = getter.frame.data();
    auto put32 = [](uint8_t* at, uint32_t v) {
        for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
    };
    put32(h, 40);
    put32(h + 4, width);
    put32(h + 8, height);
    // Single bytes are enough for one plane and 32 bits per pixel, as the buffer was just zeroed.
    h[12] = 1;
    h[14] = 32;
    put32(h + 20, stride * height);
    const std::vector<uint32_t>& rows = video.frames[size_t(position)];
    for (uint32_t y = 0; y < height; ++y) {
        // The decoded rows run from the top down, so with a height of 3 row 0 goes to place 2. The
        // top byte of each pixel is set to full.
        uint8_t* row = h + 40 + size_t(height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; ++x) put32(row + x * 4, rows[size_t(y) * width + x] | 0xFF000000u);
    }
    getter.decoded = position;
    return getter.frame.data();
}

}  // namespace

// Answers a pointer into the getter's own buffer, which the next call overwrites and closing
// frees. Callers must copy a frame they want to keep.
const void* AVIStreamGetFrame(AviFrameGetter* getter, int32_t position) {
    if (!getter || position < 0 || size_t(position) >= getter->stream->samples.size()) return nullptr;
    if (getter->video) return VideoFrame(*getter, position);
    AviStream& s = *getter->stream;
    const Bytes& f = s.format;
    const uint32_t headerSize = Le32(&f[0]);
    const uint32_t width = Le32(&f[4]), height = Le32(&f[8]);
    const uint32_t bits = Le16(&f[14]), compression = Le32(&f[16]);
    uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    // A colour count in the header shortens the palette if it is non-zero and below the full
    // 2^bits. With 8 bits and 16 colours used, the pixels start at 40 + 64 = 104 instead of 1064.
    if (bits <= 8 && Le32(&f[32]) && Le32(&f[32]) < colours) colours = Le32(&f[32]);
    const uint32_t stride = DibStride(bits, width);
    const size_t pixelsAt = 40 + size_t(colours) * 4;
    const size_t total = pixelsAt + size_t(stride) * height;
    Source& source = *s.file->source;
    auto readSample = [&](size_t index, Bytes& data) {
        const Sample& sample = s.samples[index];
        data.resize(sample.size);
        return source.ReadAt(sample.offset, data.data(), sample.size);
    };
    Bytes data;
    if (compression == 0) {
        if (getter->frame.size() != total) getter->frame.assign(total, 0);
        if (!readSample(size_t(position), data)) return nullptr;
        // Cleared before the copy, so a sample shorter than the picture leaves zeros and not
        // remains of the previous frame. A longer one is cut to the picture.
        std::fill(getter->frame.begin() + long(pixelsAt), getter->frame.end(), 0);
        if (!data.empty())
            std::memcpy(&getter->frame[pixelsAt], data.data(), std::min(data.size(), total - pixelsAt));
    } else {
        // Run-length frames change the one before: decode from the last key
        // frame, or go on from the frame decoded last.
        size_t from = size_t(position);
        // After frame 5, asking for 8 decodes 6, 7 and 8 on top of the buffer. Asking for 5 again
        // or for an earlier frame goes back to a key frame, or to frame 0 if none is flagged, and
        // starts from a cleared picture.
        if (getter->decoded >= 0 && getter->decoded < position) {
            from = size_t(getter->decoded) + 1;
        } else {
            while (from > 0 && !(s.samples[from].flags & kAviKeyFrame)) --from;
            getter->frame.assign(total, 0);
        }
        for (size_t i = from; i <= size_t(position); ++i) {
            if (!readSample(i, data)) return nullptr;
            DecodeRle(data.data(), data.size(), compression == 2, width, height, stride, &getter->frame[pixelsAt]);
        }
    }
    // The header of an uncompressed picture and the palette.
    std::memset(getter->frame.data(), 0, 40);
    std::memcpy(getter->frame.data(), f.data(), 40);
    // The stream's header may be longer than 40 bytes, but only its first 40 are handed out, with
    // the palette right behind them. The size field has to say so, or a reader would look for the
    // palette in the wrong place.
    getter->frame[0] = 40;
    getter->frame[1] = getter->frame[2] = getter->frame[3] = 0;
    // The pixels are uncompressed by now, so the run-length mark copied from the stream's header
    // must go.
    std::memset(&getter->frame[16], 0, 4);
    const uint32_t imageSize = stride * height;
    for (int i = 0; i < 4; ++i) getter->frame[20 + i] = uint8_t(imageSize >> (8 * i));
    // The palette is taken from behind the stream's own header, whatever its length, and only as
    // far as the format chunk reaches. Missing entries stay zero.
    const size_t paletteBytes = std::min<size_t>(size_t(colours) * 4, f.size() > headerSize ? f.size() - headerSize : 0);
    std::fill(getter->frame.begin() + 40, getter->frame.begin() + long(pixelsAt), 0);
    if (paletteBytes) std::memcpy(&getter->frame[40], &f[headerSize], paletteBytes);
    // Set only after the whole frame succeeded, since the run-length branch goes on from this
    // number.
    getter->decoded = position;
    return getter->frame.data();
}

// Frees the last frame handed out as well. The stream's references are left alone, and null is
// accepted.
int32_t AVIStreamGetFrameClose(AviFrameGetter* getter) {
    delete getter;
    return kAviOk;
}

}  // namespace plat
