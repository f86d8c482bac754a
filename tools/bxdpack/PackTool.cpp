// pel-pack: packs a folder tree into an archive with the engine's own archive
// writer, and lists or extracts an archive with its reader.
//
// File names are UTF-8 on disk and Shift-JIS inside archives. Archives are
// written without time stamps, so the same folder always gives the same
// bytes. Extraction writes only below the destination folder: every entry
// name must be one plain path component. It fills a temporary folder beside
// the destination and renames it only once the whole archive is out, so a
// damaged archive leaves nothing behind.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/EString.h"
#include "base/file/EMemoryFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/CodePage.h"

namespace fs = std::filesystem;

namespace {

// The exit codes are the tool's contract with scripts: Fail answers 1 for work that went wrong,
// Usage answers 2 for a command line that could not be acted on, and the three commands answer 0
// only on their last line.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Deeper folders than this are refused, in both directions.
constexpr int kMaxDepth = 64;

const char kUsage[] =
    "usage:\n"
    "  pel-pack pack [-c PATTERN]... [-s PATTERN]... [-k PASSFILE] FOLDER ARCHIVE\n"
    "  pel-pack list ARCHIVE\n"
    "  pel-pack extract [-k PASSFILE] ARCHIVE FOLDER\n"
    "\n"
    "pack     stores every file of FOLDER and its sub-folders in ARCHIVE\n"
    "         (replaced if it exists); files are stored raw unless a pattern\n"
    "         picks them:\n"
    "  -c PATTERN   compress the files that match\n"
    "  -s PATTERN   scramble the files that match (after compressing, when\n"
    "               both match). Scrambling only hides the bytes from a\n"
    "               glance; it is not encryption.\n"
    "  -k PASSFILE  the pass string for scrambled files is the first line of\n"
    "               PASSFILE; without it the built-in pass string is used\n"
    "list     shows every folder and file of ARCHIVE\n"
    "extract  writes every folder and file of ARCHIVE into FOLDER, which must\n"
    "         be missing or empty, and checks every coded file\n"
    "\n"
    "A PATTERN without '/' matches file names, one with '/' matches paths from\n"
    "FOLDER; '*' stands for any characters but '/', '**' for any characters,\n"
    "'?' for one character. Exit codes: 0 done, 1 failed, 2 bad command line.\n";

// Prints the problem followed by the whole usage text on stderr. Returning the exit code lets a
// command end with "return Usage(...)" from anywhere before it has touched the disk.
int Usage(const char* problem) {
    fprintf(stderr, "pel-pack: %s\n\n%s", problem, kUsage);
    return kExitUsage;
}

// The counterpart of Usage for a well-formed command that could not be carried out: one line on
// stderr, without the usage text.
int Fail(const std::string& message) {
    fprintf(stderr, "pel-pack: %s\n", message.c_str());
    return kExitFailed;
}

// "<what> <path>: <the system's reason>".
std::string SystemError(const char* what, const fs::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + strerror(error);
}

// Why a path that should name a file (or a folder) does not, or "" when it
// does. A missing path answers "" too: the caller knows what that means.
std::string WrongKind(const fs::path& path, bool wantFolder) {
    // The status follows symbolic links, so a link to a folder counts as a folder. A path that
    // cannot be examined answers "" just like a missing one; the caller's own attempt to open it
    // then reports the reason.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::string();
    if (wantFolder && !fs::is_directory(status)) return path.string() + ": is a file, not a folder";
    if (!wantFolder && fs::is_directory(status)) return path.string() + ": is a folder, not a file";
    return std::string();
}

// Glob matching of '*', '**' and '?' over UTF-8 text.
bool Matches(const char* pattern, const char* text) {
    // Plain characters and '?' are consumed in this loop; a star instead tries the rest of the
    // pattern at each possible end of its run by recursion. Both strings must be used up together:
    // "a*" matches "abc", while "a" does not.
    while (*pattern) {
        if (pattern[0] == '*' && pattern[1] == '*') {
            pattern += 2;
            for (const char* t = text;; t++) {
                if (Matches(pattern, t)) return true;
                if (!*t) return false;
            }
        }
        if (*pattern == '*') {
            pattern++;
            for (const char* t = text;; t++) {
                if (Matches(pattern, t)) return true;
                if (!*t || *t == '/') return false;
            }
        }
        if (!*text) return false;
        if (*pattern == '?') {
            // One character: a UTF-8 lead byte and its continuation bytes.
            if (*text == '/') return false;
            // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. A
            // three-byte kana is thus consumed by one '?', not three.
            text++;
            while ((static_cast<unsigned char>(*text) & 0xC0) == 0x80) text++;
            pattern++;
            continue;
        }
        if (*pattern != *text) return false;
        pattern++;
        text++;
    }
    // The pattern is used up here, so the match holds only if no text is left over.
    return !*text;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& path,
                const std::string& name) {
    for (const std::string& p : patterns) {
        const std::string& subject = p.find('/') == std::string::npos ? name : path;
        if (Matches(p.c_str(), subject.c_str())) return true;
    }
    return false;
}

// The default case is reachable when listing, since the type then comes from the archive being
// read and not from Declare.
const char* KindName(uint32_t type) {
    switch (type) {
        case OZAVEArchive::kEncodeRaw:
            return "raw";
        case OZAVEArchive::kEncodeCompressed:
            return "compressed";
        case OZAVEArchive::kEncodeScrambled:
            return "scrambled";
        case OZAVEArchive::kEncodeCompressedScrambled:
            return "compressed+scrambled";
        default:
            return "unknown";
    }
}

// Reads a file of at most `limit` bytes; `tooLarge` follows the path in the
// error of a larger one.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>* out, std::string* error,
                   uintmax_t limit, const char* tooLarge) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) {
        *error = SystemError("cannot read", path, errno);
        return false;
    }
    std::error_code ec;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // Both callers pass limits that also keep the size within the 32-bit counts they hand to the
    // archive and memory file classes.
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > limit) {
        fclose(in);
        *error = ec ? SystemError("cannot read", path, ec.value()) : path.string() + tooLarge;
        return false;
    }
    out->resize(static_cast<size_t>(size));
    // An empty file skips fread, as data() of an empty vector may be null. A short read without a
    // stream error means the file shrank after its size was taken, which gets its own message
    // below.
    const bool read = !size || fread(out->data(), 1, out->size(), in) == out->size();
    // Taken before fclose, which may change errno.
    const int reason = ferror(in) ? errno : 0;
    fclose(in);
    if (!read) {
        *error = reason ? SystemError("cannot read", path, reason)
                        : path.string() + ": changed while it was read";
        return false;
    }
    return true;
}

// Writes a file whole through a temporary name, so that a failure never
// leaves a half-written file behind.
bool WriteWholeFile(const fs::path& path, const uint8_t* data, size_t size, std::string* error) {
    // The temporary name is the target's name with a suffix, so it lies in the same folder and the
    // rename stays within one file system.
    const fs::path temporary = path.string() + ".pel-pack-tmp";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out) {
        *error = SystemError("cannot write", path, errno);
        return false;
    }
    int reason = 0;
    if (size && fwrite(data, 1, size, out) != size) reason = errno;
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up here after
    // fwrite has succeeded. An earlier reason is kept, being the first cause.
    if (fclose(out) != 0 && !reason) reason = errno;
    std::error_code ec;
    if (!reason) {
        fs::rename(temporary, path, ec);
        // A successful rename leaves the code at 0, so the single test below covers write, close
        // and rename failures. The reason is a copy: the cleanup reuses ec and would otherwise
        // overwrite it.
        reason = ec.value();
    }
    if (reason) {
        fs::remove(temporary, ec);
        *error = SystemError("cannot write", path, reason);
        return false;
    }
    return true;
}

// The archive being written: a disk file by descriptor (its name may have
// no Shift-JIS form) that remembers whether any write fell short.
class ArchiveFile : public AxoFileObject {
public:
    // Takes ownership of an open descriptor, which Close or the destructor gives back.
    explicit ArchiveFile(int fd) : fd_(fd) { mode_ = kAxoFileCreate | kAxoFileRead | kAxoFileWrite; }
    ~ArchiveFile() override { Close(); }

    // Duplicating is not supported: the descriptor has one owner, and a second object closing it
    // would pull it from under the first.
    AxoFileObject* Duplicate() override { return nullptr; }
    uint32_t Read(void* buffer, uint32_t bytes) override {
        uint32_t done = 0;
        while (done < bytes) {
            // read may deliver fewer bytes than asked, so the loop goes on until the request is
            // filled, the file ends or an error occurs. A call interrupted by a signal is simply
            // repeated.
            const ssize_t n = read(fd_, static_cast<char*>(buffer) + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<uint32_t>(n);
        }
        return done;
    }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        uint32_t done = 0;
        while (done < bytes) {
            const ssize_t n = write(fd_, static_cast<const char*>(buffer) + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Only the first failure is recorded, as later ones tend to follow from it. A
                // write that accepts nothing sets no errno, so it is recorded as a full disk;
                // otherwise reason_ would stay 0 and the loss would pass for success.
                if (!reason_) reason_ = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        return done;
    }
    // The 32-bit calls narrow the results of the 64-bit ones; beyond 4 GB they hold just the low
    // 32 bits.
    uint32_t GetLength() override { return static_cast<uint32_t>(GetLargeLength()); }
    uint32_t Seek(int32_t offset, uint32_t origin) override {
        return static_cast<uint32_t>(SeekLarge(offset, origin));
    }
    uint32_t GetPosition() override { return static_cast<uint32_t>(GetLargePosition()); }
    AxoError SetEndOfFile() override {
        // Cuts or extends the file at the current position, so a caller seeks to the wanted end
        // first.
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        return at >= 0 && ftruncate(fd_, at) == 0 ? kAxoSuccess : kAxoErrorGeneral;
    }
    uint64_t GetLargeLength() override {
        struct stat st;
        // Answers 0 when the descriptor is already closed, so a length that is still needed must
        // be read before Close.
        return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    uint64_t SeekLarge(int64_t offset, uint32_t origin) override {
        // An origin that is neither current nor end counts as the beginning.
        const int whence = origin == kAxoSeekCurrent ? SEEK_CUR
                           : origin == kAxoSeekEnd   ? SEEK_END
                                                     : SEEK_SET;
        off_t at = lseek(fd_, offset, whence);
        // A failed lseek, such as one to before the start of the file, leaves the position where
        // it was. The answer is then that unchanged position rather than an error.
        if (at < 0) at = lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? 0 : static_cast<uint64_t>(at);
    }
    uint64_t GetLargePosition() override {
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? 0 : static_cast<uint64_t>(at);
    }

    // Closes the descriptor; false when closing reported a lost write.
    bool Close() {
        // A second call finds -1 and succeeds without doing anything, so the destructor can follow
        // an explicit Close without closing a descriptor number that may have been reused.
        if (fd_ < 0) return true;
        const bool closed = close(fd_) == 0;
        // Some file systems report a lost write only on close. Storing it in reason_ lets Pack
        // check that one field for write and close failures alike.
        if (!closed && !reason_) reason_ = errno;
        fd_ = -1;
        return closed;
    }
    // 0, or the reason of the first write that fell short.
    int reason_ = 0;

private:
    int fd_;
};

// The pass string: the first line of the pass file. It is never printed.
bool ReadPassFile(const std::string& file, std::string* pass, std::string* error) {
    *error = WrongKind(file, false);
    // A missing pass file gets past this check and is reported by the failed open below.
    if (!error->empty()) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = SystemError("cannot read the pass file", file, errno);
        return false;
    }
    std::getline(in, *pass);
    // getline removes the '\n' alone, so a file with CRLF line ends would otherwise leave '\r' in
    // the pass string and give a different key.
    if (!pass->empty() && pass->back() == '\r') pass->pop_back();
    // An empty string has to be refused here because Pack and Extract take an empty pass to mean
    // that no pass file was given and would quietly use the built-in one.
    if (pass->empty()) {
        *error = "the pass file " + file + " holds no pass string on its first line";
        return false;
    }
    *pass = plat::Utf8ToSjis(*pass);
    return true;
}

// ---------------------------------------------------------------------------
// Packing

struct Options {
    // Filled by main in command-line order. The two pattern lists are independent: a file that
    // matches both is compressed and scrambled.
    std::vector<std::string> compress;
    std::vector<std::string> scramble;
    // Empty when no -k was given.
    std::string passFile;
    std::vector<std::string> operands;
};

struct PackCounts {
    // Indexed by KindIndex, whose results must stay in this order.
    uint32_t files[4] = {};  // raw, compressed, scrambled, both
    uint32_t folders = 0;
    uint64_t plainBytes = 0;
};

// Compression adds 1 and scrambling adds 2, so raw gives 0, compressed 1, scrambled 2 and both 3,
// the slots of PackCounts::files.
uint32_t KindIndex(uint32_t type) {
    return (type & OZAVEArchive::kEncodeCompressed ? 1 : 0) +
           (type & OZAVEArchive::kEncodeScrambled ? 2 : 0);
}

// Packs in two steps per folder: ListFolder and Declare build the complete entry list, then
// PackFolder fills in the contents while walking down and up the archive in step with the disk.
// The methods answer false after noting a message in error_. The options and the pass string are
// borrowed and must outlive the packer; a null pass selects the built-in one.
class Packer {
public:
    Packer(const Options& options, const char* pass) : options_(options), pass_(pass) {}

    // Adds the contents of `folder` (archive path `prefix`, "" at the root)
    // to the open archive, whose current directory holds them.
    bool PackFolder(const fs::path& folder, const std::string& prefix, int depth) {
        // The folder's entries were declared before this call, by Pack for the root and by the
        // parent's loop for a sub-folder. This listing yields the same sorted order, provided the
        // folder has not changed in between.
        std::vector<fs::directory_entry> children;
        if (!ListFolder(folder, prefix, &children)) return false;
        for (const fs::directory_entry& child : children) {
            const std::string name = child.path().filename().string();
            const std::string path = prefix + name;
            const std::string sjis = plat::Utf8ToSjis(name);
            if (child.is_directory()) {
                // The root's contents are at depth 0, so 64 nested folders are accepted and a 65th
                // is refused. Walk applies the same limit, so an archive made here is not too deep
                // to extract.
                if (depth >= kMaxDepth) return Error(path + ": folders nested too deeply");
                OZAVEArchive::EDirectory list;
                std::vector<fs::directory_entry> grandchildren;
                // DescendDirectory needs the finished entry list of the sub-folder, so its
                // children are listed here once and again by the recursive call that stores them.
                if (!ListFolder(child.path(), path + "/", &grandchildren) ||
                    !Declare(child.path(), path + "/", grandchildren, &list)) {
                    return false;
                }
                if (archive_.DescendDirectory(sjis.c_str(), &list) != 0) {
                    return Error(path + ": cannot add the folder");
                }
                counts_.folders++;
                printf("  folder                %s/\n", path.c_str());
                if (!PackFolder(child.path(), path + "/", depth + 1)) return false;
                // Each descent is paired with an ascent, so the next child is again looked up in
                // this folder's directory. Error paths skip the ascent because the whole run is
                // given up.
                if (archive_.AscendDirectory() != 0)
                    return Error(path + ": cannot finish the folder");
                continue;
            }
            std::vector<uint8_t> bytes;
            std::string error;
            if (!ReadWholeFile(child.path(), &bytes, &error, OZAVEArchive::kMaxWholeEntrySize,
                               ": too large to store (at most 2 GB per file)")) {
                return Error(error);
            }
            const OZAVEArchive::EFileEntry* entry =
                archive_.GetCurrentDirectory()->FindEntry(sjis.c_str());
            // The kind is read back from the declared entry rather than worked out from the
            // patterns again, so the counts and the printed line agree with what the entry says.
            const uint32_t type = entry ? entry->encodeType : 0;
            // The three steps form one unit: open the entry, write its whole contents, close it.
            // The size fits the 32-bit count because ReadWholeFile has enforced the entry limit.
            if (archive_.DescendFile(sjis.c_str(), pass_) != 0 ||
                archive_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size() ||
                archive_.AscendFile() != 0) {
                return Error(path + ": cannot store the file");
            }
            counts_.files[KindIndex(type)]++;
            counts_.plainBytes += bytes.size();
            printf("  %-20s  %s  (%zu bytes)\n", KindName(type), path.c_str(), bytes.size());
        }
        return true;
    }

    // The entry list of a folder, each file with the kind its patterns pick.
    bool Declare(const fs::path& folder, const std::string& prefix,
                 const std::vector<fs::directory_entry>& children, OZAVEArchive::EDirectory* list) {
        for (const fs::directory_entry& child : children) {
            const std::string name = child.path().filename().string();
            const std::string sjis = plat::Utf8ToSjis(name);
            uint32_t attributes = 0;
            uint32_t type = OZAVEArchive::kEncodeRaw;
            if (child.is_directory()) {
                attributes = OZAVEArchive::kAttributeDirectory;
            } else {
                const std::string path = prefix + name;
                if (AnyMatches(options_.compress, path, name))
                    type |= OZAVEArchive::kEncodeCompressed;
                if (AnyMatches(options_.scramble, path, name))
                    type |= OZAVEArchive::kEncodeScrambled;
            }
            if (list->AddEntry(sjis.c_str(), attributes, type) != 0) return Error("out of memory");
        }
        return true;
    }

    // The folder's files and sub-folders by name; anything an archive cannot
    // hold faithfully is refused.
    bool ListFolder(const fs::path& folder, const std::string& prefix,
                    std::vector<fs::directory_entry>* children) {
        std::error_code ec;
        // The error_code forms keep the iterator from throwing. An error ends the loop and is
        // reported after it, so a partly read folder is not mistaken for a complete one.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& child = *it;
            const std::string name = child.path().filename().string();
            const std::string path = prefix + name;
            // Looks at the entry itself without following it; with the following form, a symbolic
            // link would appear as its target and slip past the next test.
            const fs::file_status status = child.symlink_status(ec);
            if (ec) break;
            if (fs::is_symlink(status)) return Error(path + ": symbolic links are not stored");
            if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
                return Error(path + ": neither a file nor a folder");
            }
            // The archive being written may lie inside the folder packed.
            if (!skip_.empty() && name == skip_.filename().string() &&
                fs::equivalent(child.path(), skip_, ec)) {
                continue;
            }
            // A failed comparison just means that the child is not the skipped file; its error
            // must not count as a failure to read the folder.
            ec.clear();
            const std::string sjis = plat::Utf8ToSjis(name);
            // Converting there and back must give the same name. A character that Shift-JIS lacks
            // would otherwise be stored as something else, and extraction would produce a
            // different name.
            if (sjis.empty() || plat::SjisToUtf8(sjis) != name) {
                return Error(path + ": the name has no Shift-JIS form");
            }
            // Tested on the UTF-8 name, where the byte 0x5C can only be a backslash. In Shift-JIS
            // it can also be the second byte of a two-byte character.
            if (name.find('\\') != std::string::npos) {
                return Error(path + ": '\\' separates folders inside archives");
            }
            children->push_back(child);
        }
        if (ec) return Error(SystemError("cannot read the folder", folder, ec.value()));
        // Directory iteration has no defined order, so sorting is what makes the same folder give
        // the same archive. Names compare by bytes: "Zoo" comes before "apple".
        std::sort(children->begin(), children->end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename().string() < b.path().filename().string();
                  });
        // Archive names ignore the case of a-z, so such names would collide.
        for (size_t i = 0; i < children->size(); i++) {
            // Each name is compared with all later ones, since byte order does not bring case
            // variants together: in "A", "B", "a" the colliding names are not neighbours.
            for (size_t j = i + 1; j < children->size(); j++) {
                const std::string a = plat::Utf8ToSjis((*children)[i].path().filename().string());
                const std::string b = plat::Utf8ToSjis((*children)[j].path().filename().string());
                if (CompareNoCase(a.c_str(), b.c_str()) == 0) {
                    return Error(prefix + (*children)[i].path().filename().string() + " and " +
                                 (*children)[j].path().filename().string() +
                                 ": names that differ only in case");
                }
            }
        }
        return true;
    }

    // Keeps the first message, the one closest to the cause, and answers false so that a failing
    // step can end with "return Error(...)".
    bool Error(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    OZAVEArchive archive_;
    PackCounts counts_;
    std::string error_;
    // Pack sets this to its temporary file; an empty path leaves nothing out.
    fs::path skip_;  // left out of every listing

private:
    const Options& options_;
    const char* pass_;
};

int Pack(const Options& options) {
    if (options.operands.size() != 2) return Usage("pack takes a folder and an archive");
    const fs::path folder = options.operands[0];
    const fs::path archivePath = options.operands[1];
    std::error_code ec;
    std::string error = WrongKind(folder, true);
    if (!error.empty()) return Fail(error);
    // WrongKind stays silent about a missing path, so a folder that does not exist is caught here.
    if (!fs::is_directory(folder, ec)) return Fail(folder.string() + ": no such folder");
    error = WrongKind(archivePath, false);
    if (!error.empty()) return Fail(error);
    std::string pass;
    if (!options.passFile.empty() && !ReadPassFile(options.passFile, &pass, &error)) {
        return Fail(error);
    }

    // The archive is written as it goes into a temporary file beside the
    // destination, which takes the destination's name only when it is whole.
    const fs::path parent =
        archivePath.has_parent_path() ? archivePath.parent_path() : fs::path(".");
    // For out/skin.bin this gives out/.skin.bin.pel-pack-XXXXXX. Staying in the destination's
    // folder keeps the final rename within one file system, where it replaces an older archive in
    // one step.
    std::string temporary =
        (parent / ("." + archivePath.filename().string() + ".pel-pack-XXXXXX")).string();
    // mkstemp overwrites the six X's in the string itself, so from here on `temporary` holds the
    // real name. Discard and skip_ depend on that and must come after it.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return Fail(SystemError("cannot write", archivePath, errno));
    // Removes the temporary file on every return below unless keep is set. It is declared before
    // the file and the packer, so it is destroyed after them, once the descriptor is closed.
    struct Discard {
        const std::string& path;
        bool keep = false;
        ~Discard() {
            std::error_code ignored;
            if (!keep) fs::remove(path, ignored);
        }
    } discard{temporary};
    ArchiveFile file(fd);

    Packer packer(options, pass.empty() ? nullptr : pass.c_str());
    packer.skip_ = temporary;
    std::vector<fs::directory_entry> children;
    OZAVEArchive::EDirectory root;
    if (!packer.ListFolder(folder, "", &children) || !packer.Declare(folder, "", children, &root)) {
        return Fail(packer.error_);
    }
    if (packer.archive_.Open(&file, &root) != 0) return Fail("cannot start the archive");
    const bool packed = packer.PackFolder(folder, "", 0);
    // Closed before the result is examined, so that the archive is finished with the file on both
    // outcomes.
    packer.archive_.Close();
    if (!packed) return Fail(packer.error_);
    // Read between the two closes: closing the archive may still write to the file, and after the
    // file's own Close there is no descriptor left to ask.
    const uint64_t archiveBytes = file.GetLargeLength();
    // Closing the archive rewrites its directories and answers nothing, so
    // the file itself tells whether every byte went out.
    file.Close();
    if (file.reason_) return Fail(SystemError("cannot write", archivePath, file.reason_));
    // The temporary file is the user's alone; the result is an ordinary file.
    std::error_code ec2;
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With the
    // common mask 022 the archive gets 0666 & ~022 = 0644 in place of mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    fs::permissions(temporary, static_cast<fs::perms>(0666 & ~mask), ec2);
    if (!ec2) fs::rename(temporary, archivePath, ec2);
    if (ec2) return Fail(SystemError("cannot write", archivePath, ec2.value()));
    // The file now bears the destination's name, so nothing is left to discard.
    discard.keep = true;
    const PackCounts& c = packer.counts_;
    printf(
        "packed %s into %s: %u folders, %u raw, %u compressed, %u scrambled, "
        "%u compressed+scrambled files, %llu bytes in %llu bytes\n",
        folder.string().c_str(), archivePath.string().c_str(), c.folders, c.files[0], c.files[1],
        c.files[2], c.files[3], static_cast<unsigned long long>(c.plainBytes),
        static_cast<unsigned long long>(archiveBytes));
    if ((c.files[2] || c.files[3]) && pass.empty()) {
        printf("scrambled files use the built-in pass string\n");
    }
    return kExitDone;
}

// ---------------------------------------------------------------------------
// Listing and extracting

// An archive read into memory and opened.
struct OpenedArchive {
    // Members are destroyed in reverse order, the archive first, then the file it reads, then the
    // bytes behind it. Keep this order when adding members.
    std::vector<uint8_t> bytes;
    EMemoryFile file;
    OZAVEArchive archive;
};

bool OpenArchive(const std::string& path, OpenedArchive* opened, std::string* error) {
    std::error_code ec;
    *error = WrongKind(path, false);
    if (!error->empty()) return false;
    // Asked separately because WrongKind lets a missing path through.
    if (!fs::exists(fs::status(path, ec))) {
        *error = path + ": no such archive";
        return false;
    }
    // Devices and pipes have no meaningful size, which ReadWholeFile relies on.
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": not a regular file";
        return false;
    }
    // The limit is the largest 32-bit value, so the cast in the Attach call below loses nothing.
    if (!ReadWholeFile(path, &opened->bytes, error, 0xFFFFFFFFu,
                       ": too large to open (at most 4 GB)")) {
        return false;
    }
    opened->file.Attach(static_cast<const void*>(opened->bytes.data()),
                        static_cast<uint32_t>(opened->bytes.size()));
    // Without a directory list the archive is opened for reading its existing contents; Pack
    // passes a list to start a new one.
    if (opened->archive.Open(&opened->file, nullptr) != 0) {
        *error = path + ": not an archive, or its root folder is damaged";
        return false;
    }
    return true;
}

// An entry name as a single UTF-8 path component, or empty when it could
// name anything but a new child of its folder.
std::string SafeComponent(const char* sjis) {
    // The name is converted before it is tested, because a Shift-JIS character may have 0x5C, the
    // code of the backslash, as its second byte. Testing the raw bytes would refuse such ordinary
    // names.
    const std::string name = plat::SjisToUtf8(sjis);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos) {
        return std::string();
    }
    return name;
}

// Serves both listing and extracting: an empty destination folder selects listing, which prints
// entries without opening files. The archive's current directory is shared state that Walk moves
// down and up in step with its recursion. As in Packer, the first failure ends the walk and its
// message stays in error_.
class Walker {
public:
    Walker(OZAVEArchive& archive, const char* pass) : archive_(archive), pass_(pass) {}

    // Visits the current directory; `folder` is the destination when
    // extracting, empty when listing.
    bool Walk(const std::string& prefix, const fs::path& folder, int depth) {
        // The entries are copied first: descending changes the current directory.
        std::vector<std::string> names;
        std::vector<bool> isDirectory;
        const OZAVEArchive::EDirectory* dir = archive_.GetCurrentDirectory();
        for (uint32_t i = 0; i < dir->GetLength(); i++) {
            const OZAVEArchive::EFileEntry* e = dir->GetAt(i)->GetEntry();
            names.push_back(e->GetName());
            isDirectory.push_back(e->IsDirectory());
        }
        for (size_t i = 0; i < names.size(); i++) {
            const std::string name = SafeComponent(names[i].c_str());
            // A refused name is still shown, in converted form, so that the message can tell which
            // entry was meant.
            const std::string shown = prefix + (name.empty() ? plat::SjisToUtf8(names[i]) : name);
            if (name.empty()) return Error("\"" + shown + "\": not a plain name, refused");
            const fs::path target = folder.empty() ? fs::path() : folder / name;
            if (!folder.empty()) {
                std::error_code ec;
                // The destination starts out empty, so anything already there came from an earlier
                // entry. This also catches names that differ in the archive but fall together on a
                // file system that ignores case.
                if (fs::exists(fs::symlink_status(target, ec))) {
                    return Error(shown + ": two entries of the same name");
                }
            }
            if (isDirectory[i]) {
                if (depth >= kMaxDepth) return Error(shown + ": folders nested too deeply");
                if (archive_.DescendDirectory(names[i].c_str()) != 0) {
                    return Error(shown + "/: damaged folder");
                }
                folders_++;
                std::error_code ec;
                // In listing mode nothing is created, and the empty target passed to the recursive
                // call keeps the whole subtree in listing mode.
                if (!folder.empty() && !fs::create_directory(target, ec)) {
                    return Error(SystemError("cannot create", target, ec.value()));
                }
                printf("  folder                %s/\n", shown.c_str());
                if (!Walk(shown + "/", target, depth + 1)) return false;
                if (archive_.AscendDirectory() != 0) return Error(shown + "/: damaged folder");
                continue;
            }
            const OZAVEArchive::EFileEntry* entry = dir->FindEntry(names[i].c_str());
            const uint32_t type = entry->encodeType;
            const uint64_t size = entry->size;
            // Listing takes kind and size from the directory entry alone, which is why it needs no
            // pass string and also works for scrambled files.
            if (folder.empty()) {
                printf("  %-20s  %s  (%llu bytes)\n", KindName(type), shown.c_str(),
                       static_cast<unsigned long long>(size));
                files_++;
                continue;
            }
            if (archive_.DescendFile(names[i].c_str(), pass_) != 0) {
                return Error(shown + ": cannot be read: " +
                             (type & OZAVEArchive::kEncodeScrambled
                                  ? "damaged, or the pass string is wrong"
                                  : "damaged"));
            }
            // The buffer is sized by the length the archive reports for the opened entry, not by
            // the size field that listing prints.
            std::vector<uint8_t> bytes(static_cast<size_t>(archive_.GetLargeLength()));
            const bool read =
                bytes.empty() ||
                archive_.Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
            // The entry is left before the result of the read is examined, so the archive is back
            // in its directory whether or not the read succeeded.
            archive_.AscendFile();
            std::string error;
            if (!read) return Error(shown + ": damaged");
            if (!WriteWholeFile(target, bytes.data(), bytes.size(), &error)) return Error(error);
            printf("  %-20s  %s  (%zu bytes)\n", KindName(type), shown.c_str(), bytes.size());
            files_++;
        }
        return true;
    }

    // Same convention as Packer::Error: the first message is kept, and the answer is false.
    bool Error(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    uint32_t files_ = 0;
    uint32_t folders_ = 0;
    std::string error_;

private:
    OZAVEArchive& archive_;
    const char* pass_;
};

int List(const Options& options) {
    if (options.operands.size() != 1) return Usage("list takes an archive");
    std::string error;
    // OpenArchive fills the object in place, so the file and the archive stay at the address where
    // they were opened.
    auto opened = std::make_unique<OpenedArchive>();
    if (!OpenArchive(options.operands[0], opened.get(), &error)) return Fail(error);
    Walker walker(opened->archive, nullptr);
    if (!walker.Walk("", fs::path(), 0)) return Fail(walker.error_);
    printf("%s: %u folders, %u files\n", options.operands[0].c_str(), walker.folders_,
           walker.files_);
    return kExitDone;
}

int Extract(const Options& options) {
    if (options.operands.size() != 2) return Usage("extract takes an archive and a folder");
    fs::path folder = fs::path(options.operands[1]).lexically_normal();
    // A path that ends in a slash has an empty last component. Dropping it gives a usable name for
    // the rename target and for the temporary folder's name.
    if (!folder.has_filename()) folder = folder.parent_path();  // "out/"
    std::error_code ec;
    // Links are not followed, so a symbolic link is refused even if it leads to an empty folder.
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::exists(status)) {
        if (fs::is_regular_file(status)) return Fail(folder.string() + ": is a file, not a folder");
        // An empty folder is acceptable because the final rename can replace it. If its contents
        // cannot be read, is_empty answers false and the folder is refused too.
        if (!fs::is_directory(status) || !fs::is_empty(folder, ec)) {
            return Fail(folder.string() + ": must be a missing or empty folder");
        }
    }
    std::string pass;
    std::string error;
    if (!options.passFile.empty() && !ReadPassFile(options.passFile, &pass, &error)) {
        return Fail(error);
    }
    // The pass file and the archive are both read before any folder is created, so a wrong path or
    // a damaged root leaves the disk untouched.
    auto opened = std::make_unique<OpenedArchive>();
    if (!OpenArchive(options.operands[0], opened.get(), &error)) return Fail(error);

    // Everything goes into a temporary folder beside the destination, which
    // becomes the destination only when the whole archive is out.
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec) && !fs::create_directories(parent, ec)) {
        return Fail(SystemError("cannot create", parent, ec.value()));
    }
    std::string temporary = (parent / ("." + folder.filename().string() + ".pel-pack-XXXXXX"));
    // Like mkstemp, mkdtemp writes the real name into the string, which the walk, the rename and
    // the cleanup then use.
    if (!mkdtemp(temporary.data())) {
        return Fail(SystemError("cannot create a temporary folder in", parent, errno));
    }
    Walker walker(opened->archive, pass.empty() ? nullptr : pass.c_str());
    // The non-empty folder is what makes Walk extract instead of list.
    const bool extracted = walker.Walk("", temporary, 0);
    if (extracted) {
        // The temporary folder is the user's alone; the result is an ordinary folder.
        const mode_t mask = umask(0);
        umask(mask);
        // With the mask 022 this gives 0777 & ~022 = 0755; mkdtemp created the folder with 0700.
        fs::permissions(temporary, static_cast<fs::perms>(0777 & ~mask), ec);
        fs::rename(temporary, folder, ec);
    }
    if (!extracted || ec) {
        std::error_code ignored;
        // Uses its own error code, since ec still holds the reason of the failed rename for the
        // message below.
        fs::remove_all(temporary, ignored);
        return Fail(extracted ? SystemError("cannot rename the extracted folder to", folder,
                                            ec.value())
                              : walker.error_);
    }
    printf("extracted %s into %s: %u folders, %u files\n", options.operands[0].c_str(),
           options.operands[1].c_str(), walker.folders_, walker.files_);
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command given");
    const std::string command = argv[1];
    // Help that was asked for goes to stdout with exit code 0, unlike the usage text after a
    // mistake.
    if (command == "help" || command == "-h" || command == "--help") {
        fputs(kUsage, stdout);
        return kExitDone;
    }
    Options options;
    // Options and operands may be mixed in any order. Each command checks the number of its
    // operands itself.
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-c" || arg == "-s" || arg == "-k") {
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            // The next argument is taken as the value whatever it looks like, so a pattern may
            // begin with '-'. Repeated -c and -s add up, while a later -k replaces an earlier one.
            const std::string value = argv[++i];
            if (arg == "-c") options.compress.push_back(value);
            if (arg == "-s") options.scramble.push_back(value);
            if (arg == "-k") options.passFile = value;
            continue;
        }
        // A lone "-" counts as an operand. Joined forms such as "-c*.png" are unknown options, as
        // a value has to be an argument of its own.
        if (arg.size() > 1 && arg[0] == '-') return Usage(("unknown option " + arg).c_str());
        options.operands.push_back(arg);
    }
    // Pack accepts every option, so it is dispatched before the checks that refuse options the
    // reading commands have no use for. Refusing them beats ignoring them, as the user would
    // expect an effect.
    if (command == "pack") return Pack(options);
    if (command != "list" && command != "extract") {
        return Usage(("unknown command " + command).c_str());
    }
    if (!options.compress.empty() || !options.scramble.empty()) {
        return Usage("-c and -s are options of pack");
    }
    if (command == "list" && !options.passFile.empty()) {
        return Usage("-k is an option of pack and extract");
    }
    return command == "list" ? List(options) : Extract(options);
}
