// The install list: folders, files, archive contents and trees, and the
// measurement of what an install run will copy.
#include <filesystem>
#include <string>
#include <system_error>

#include "base/file/ERawFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "script/system/ZvmSetup.h"

namespace {

// The list is a tree: a root tagged setup, directory elements that may nest, and file elements.
// The path of a directory is relative to its parent element, while the path of a file is its
// source.
const WChar kSetup[] = u"setup";
const WChar kDirectory[] = u"directory";
const WChar kFile[] = u"file";
const WChar kPath[] = u"path";

// Letters outside A to Z are compared exactly.
WChar Lower(WChar c) {
    return c >= u'A' && c <= u'Z' ? static_cast<WChar>(c + 32) : c;
}

// The '#' stands between an archive's path and the entry inside it, as in "pack.arc#img\a.png".
bool IsSeparator(WChar c) {
    return c == u'\\' || c == u'/' || c == u'#';
}

// The first `n` units of `a` equal `b` (of length n), ASCII case ignored.
bool StartsWithNoCase(const EWideString& a, const EWideString& b) {
    if (a.GetLength() < b.GetLength()) return false;
    for (uint32_t i = 0; i < b.GetLength(); i++) {
        if (Lower(a.GetAt(i)) != Lower(b.GetAt(i))) return false;
    }
    return true;
}

bool IsTag(const EDescription* element, const WChar* tag) {
    return element && element->m_tag == tag;
}

// The file service's view of an engine path on the Linux side.
bool SystemPath(const EWideString& path, std::string* out) {
    const EString narrow(path.GetText());
    return plat::ToSystemPath(narrow.GetText(), out);
}

// Archive entry names are outside data: a name must stay one plain level.
bool IsPlainEntryName(const char* name) {
    // An empty name would denote the folder itself.
    if (!name[0]) return false;
    if (std::string(name) == "." || std::string(name) == "..") return false;
    for (const char* p = name; *p; p++) {
        // A separator or a drive colon would make the name lead into another folder, as "..\a.txt"
        // and "C:a.txt" do.
        if (*p == ':' || *p == '\\' || *p == '/') return false;
    }
    return true;
}

}  // namespace

// Null until something has been added; unlike AddDirectory, this does not create the root.
EDescription* ZvmSetup::EFileList::GetRoot() const {
    return SearchContent(0, kSetup, nullptr);
}

// Returns a pointer into path, valid as long as that text is. "pack.arc#a.png" gives "a.png", and
// a path that ends in a separator gives an empty name.
const WChar* ZvmSetup::EFileList::GetNamePart(const WChar* path) {
    const WChar* name = path;
    for (const WChar* p = path; *p; p++) {
        if (IsSeparator(*p)) name = p + 1;
    }
    return name;
}

// Keeps the closing separator: "img\a.png" gives "img\", and a bare "a.png" gives an empty text.
EWideString ZvmSetup::EFileList::GetDirectoryPart(const WChar* path) {
    return EWideString(path, static_cast<int32_t>(GetNamePart(path) - path));
}

// Finds or creates the element of a folder; null means failure. Existing elements use up the path
// from the left: where "data" holds "img", the path "Data\img\bg" descends twice and creates "bg"
// there. What remains becomes one element, so new levels such as "a\b\c" are not split up.
EDescription* ZvmSetup::EFileList::AddDirectory(const WChar* path) {
    EDescription* parent = GetOrCreateContent(0, kSetup);
    if (!parent) return nullptr;
    EWideString rest(path ? path : u"");
    for (int32_t i = 0; i < static_cast<int32_t>(parent->GetContentsCount());) {
        EDescription* child = parent->GetContentAt(i);
        if (IsTag(child, kDirectory)) {
            const EWideString own = child->GetAttrString(kPath, u"");
            if (StartsWithNoCase(rest, own)) {
                const EWideString remainder = rest.Middle(static_cast<int32_t>(own.GetLength()));
                if (remainder.IsEmpty()) return child;
                // A match has to end at a level boundary: "data" is no parent of "database", which
                // leaves "base". An element with an empty path matches as well, but is entered
                // only by a rest that begins with a separator.
                if (remainder.GetAt(0) == u'\\' || remainder.GetAt(0) == u'/') {
                    rest = remainder.Middle(1);
                    if (rest.IsEmpty()) return child;
                    parent = child;
                    // The search starts over among the children of the element just entered.
                    i = 0;
                    continue;
                }
            }
        }
        i++;
    }
    // One closing backslash is dropped, so "save\" and "save" lead to the same element.
    if (!rest.IsEmpty() && rest.GetAt(rest.GetLength() - 1) == u'\\') {
        rest = rest.Left(static_cast<int32_t>(rest.GetLength()) - 1);
    }
    EDescription* element = CreateDescription();
    if (!element) return nullptr;
    element->SetTag(kDirectory);
    element->SetAttrString(kPath, rest.GetText());
    return parent->AddContent(element) ? element : nullptr;
}

// Marks the folder's element as an archive through its attributes. A folder that is already listed
// keeps its element and contents.
int ZvmSetup::EFileList::AddArchiveDirectory(const WChar* path, const char* password,
                                             uint32_t encodeType) {
    EDescription* element = AddDirectory(path);
    if (!element) return 1;
    if (password) element->SetAttrString(u"password", EWideString(password).GetText());
    element->SetAttrInteger(u"archive", 1);
    element->SetAttrInteger(u"encoding_type", static_cast<int32_t>(encodeType));
    return 0;
}

// A folder holds one file per name, case ignored: adding "b\X.png" after "a\x.png" changes the
// source of the existing element instead of making a second one.
EDescription* ZvmSetup::EFileList::AddFile(const WChar* folder, const WChar* source) {
    EDescription* parent = AddDirectory(folder);
    if (!parent) return nullptr;
    const WChar* name = GetNamePart(source);
    for (uint32_t i = 0; i < parent->GetContentsCount(); i++) {
        EDescription* child = parent->GetContentAt(static_cast<int32_t>(i));
        if (!IsTag(child, kFile)) continue;
        const EWideString own = child->GetAttrString(kPath, u"");
        if (WideCompareNoCase(GetNamePart(own.GetText()), name) == 0) {
            child->SetAttrString(kPath, source);
            return child;
        }
    }
    EDescription* element = CreateDescription();
    if (!element) return nullptr;
    element->SetTag(kFile);
    element->SetAttrString(kPath, source);
    return parent->AddContent(element) ? element : nullptr;
}

// Returns 1 when the folder cannot be added or the archive cannot be opened, and also when entries
// were passed over, although the others are then in the list.
int ZvmSetup::EFileList::AddArchiveTree(const WChar* folder, const WChar* archivePath,
                                        const char* password) {
    if (!AddDirectory(folder)) return 1;
    const EWideString path(archivePath ? archivePath : u"");
    // Declared before the archive that reads through it, so that it is destroyed after it.
    ERawFile file;
    if (file.Open(EString(path.GetText()).GetText(), kAxoFileRead | kAxoFileShareRead) != 0) return 1;
    OZAVEArchive archive;
    if (archive.Open(&file, nullptr) != 0) return 1;
    const int skipped = WalkArchive(EWideString(folder ? folder : u""), archive, path + u"#", password);
    archive.Close();
    file.Close();
    return skipped;
}

// Adds the current directory of the archive and, by recursion, those below it. The prefix is the
// source path so far: "pack.arc#" at the top takes names directly, while "pack.arc#img" first gets
// a backslash.
int ZvmSetup::EFileList::WalkArchive(const EWideString& folder, OZAVEArchive& archive,
                                     EWideString prefix, const char* password) {
    if (!prefix.IsEmpty() && !IsSeparator(prefix.GetAt(prefix.GetLength() - 1))) prefix += u"\\";
    const OZAVEArchive::EDirectory* directory = archive.GetCurrentDirectory();
    if (!directory) return 0;
    int skipped = 0;
    // The walk descends into sub-directories, which replaces the current
    // directory's listing; the names are taken before each step.
    const uint32_t count = directory->GetLength();
    for (uint32_t i = 0; i < count; i++) {
        const OZAVEArchive::EDirectory* current = archive.GetCurrentDirectory();
        if (!current || i >= current->GetLength()) break;
        const OZAVEArchive::EFileEntry* entry = current->GetAt(i)->GetEntry();
        if (!entry) continue;
        const EString narrow(entry->GetName());
        if (!IsPlainEntryName(narrow.GetText())) {
            plat::OutputDebugText(("Setup: archive entry name passed over: " + narrow + "\n").GetText());
            // The flag passes up through the recursion to AddArchiveTree while the walk goes on.
            skipped = 1;
            continue;
        }
        const EWideString name(narrow.GetText());
        if (!entry->IsDirectory()) {
            EDescription* element = AddFile(folder.GetText(), (prefix + name).GetText());
            if (element && password) element->SetAttrString(u"password", EWideString(password).GetText());
            continue;
        }
        EWideString base = folder;
        // An empty folder becomes "\", and this leading separator takes AddDirectory into the
        // element with the empty path that AddArchiveTree made.
        if (base.IsEmpty() || base.GetAt(base.GetLength() - 1) != u'\\') base += u"\\";
        const EWideString sub = base.CombinePath(name.GetText());
        if (!AddDirectory(sub.GetText())) continue;
        if (archive.DescendDirectory(narrow.GetText()) != 0) continue;
        skipped |= WalkArchive(sub, archive, prefix + name, password);
        // Undoes the descent, so that i counts again in the listing it was started on.
        archive.AscendDirectory();
    }
    return skipped;
}

// A source folder that cannot be read adds the folder element alone and still returns 0; 1 means
// that the element itself could not be made. The order of the entries is that of the directory
// iterator, which is unspecified.
int ZvmSetup::EFileList::AddDirectoryTree(const WChar* folder, const WChar* sourceFolder) {
    if (!AddDirectory(folder)) return 1;
    const EWideString source(sourceFolder ? sourceFolder : u"");
    std::string system;
    if (!SystemPath(source, &system)) return 0;
    std::error_code error;
    std::filesystem::directory_iterator it(system, error);
    if (error) return 0;
    const EWideString destination(folder ? folder : u"");
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string engineName = plat::SystemPathToEngine(it->path().filename().string());
        const EWideString name(engineName.c_str());
        std::error_code kindError;
        // An entry whose kind cannot be determined is added as a file.
        if (it->is_directory(kindError)) {
            AddDirectoryTree(destination.CombinePath(name.GetText()).GetText(),
                             source.CombinePath(name.GetText()).GetText());
        } else {
            AddFile(destination.GetText(), source.CombinePath(name.GetText()).GetText());
        }
    }
    return 0;
}

// Adds up the file sizes below an element, by recursion. Sources that cannot be opened or found
// count as zero and are not reported.
uint64_t ZvmSetup::EFileList::MeasureElement(const EDescription* element) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < element->GetContentsCount(); i++) {
        const EDescription* child = element->GetContentAt(static_cast<int32_t>(i));
        if (!child) continue;
        if (IsTag(child, kDirectory)) {
            total += MeasureElement(child);
            continue;
        }
        if (!IsTag(child, kFile)) continue;
        const EWideString path = child->GetAttrString(kPath, u"");
        const int32_t hash = path.Find(u'#');
        if (hash >= 0) {
            // "pack.arc#img\a.png" splits at index 8: the archive "pack.arc" is opened, its
            // directory changed to "img\" and "a.png" looked up there.
            const EWideString entryPath = path.Middle(hash + 1);
            ERawFile file;
            if (file.Open(EString(path.Left(hash).GetText()).GetText(),
                          kAxoFileRead | kAxoFileShareRead) != 0) {
                continue;
            }
            OZAVEArchive archive;
            if (archive.Open(&file, nullptr) == 0 &&
                archive.ChangeDirectory(EString(GetDirectoryPart(entryPath.GetText()).Replace(u"/", u"\\").GetText()).GetText()) == 0 &&
                archive.GetCurrentDirectory()) {
                const OZAVEArchive::EFileEntry* entry = archive.GetCurrentDirectory()->FindEntry(
                    EString(GetNamePart(entryPath.GetText())).GetText());
                if (entry && !entry->IsDirectory()) total += entry->size;
            }
            archive.Close();
            file.Close();
            continue;
        }
        std::string system;
        std::error_code error;
        if (!SystemPath(path, &system)) continue;
        const uint64_t size = std::filesystem::file_size(system, error);
        // On failure file_size returns the largest value of its type, which must not enter the
        // sum.
        if (!error) total += size;
    }
    return total;
}

// Returns 1 and leaves total untouched while nothing has been added.
int ZvmSetup::EFileList::MeasureInstallSize(uint64_t* total) const {
    const EDescription* root = GetRoot();
    if (!root) return 1;
    if (total) *total = MeasureElement(root);
    return 0;
}
