// The walk of an install run through its list: folders on disk and new
// archives as destinations, plain files and archive entries as sources.

#include <string>
#include <system_error>
#include <vector>

#include "base/file/ERawFile.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Message.h"
#include "platform/Shell.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/system/ZvmSetup.h"

namespace {

// Starts with a space because it is appended directly to a path in messages.
const WChar kCannotOpen[] = u" を開けませんでした。";

bool IsSlash(WChar c) {
    return c == u'\\' || c == u'/';
}

// A colon at any position counts, so drive-relative forms such as "C:x" are treated as absolute
// too and must pass the root comparison in IsInsideRoot.
bool IsAbsolute(const EWideString& path) {
    return path.Find(u':') >= 0 || (path.GetLength() > 0 && IsSlash(path.GetAt(0)));
}

// Text after the last backslash, slash or "#".
EWideString NamePart(const EWideString& path) {
    return EWideString(ZvmSetup::EFileList::GetNamePart(path.GetText()));
}

// A name below a chosen root: no drive, no leading separator, and no "." or
// ".." level.
bool IsPlainRelative(const EWideString& path) {
    if (path.IsEmpty() || IsAbsolute(path)) return false;
    uint32_t start = 0;
    // Runs one step past the end so that the last level is checked as if a separator followed it.
    // For "a\..", i = 1 yields "a" and sets start to 2, then i = 4 yields ".." and the path is
    // refused.
    for (uint32_t i = 0; i <= path.GetLength(); i++) {
        if (i < path.GetLength() && !IsSlash(path.GetAt(i))) continue;
        const EWideString part = path.Middle(static_cast<int32_t>(start), static_cast<int32_t>(i - start));
        if (part == u"." || part == u"..") return false;
        start = i + 1;
    }
    return true;
}

// Makes no test for separators: callers pass the result of NamePart, which has already cut them
// off.
bool IsPlainName(const EWideString& name) {
    return !name.IsEmpty() && name.Find(u':') < 0 && name != u"." && name != u"..";
}

// The file service's full form, separators as backslashes.
std::string FullForm(const EWideString& path) {
    // Both sides of the comparison in IsInsideRoot go through this form, so a plain byte
    // comparison there ignores separator style and ASCII case. Letters outside A to Z keep their
    // case.
    std::string full = plat::GetFullPathName(EString(path.GetText()).GetText());
    for (char& c : full) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);  // case falls back in the service
    }
    return full;
}

// One folder level, through the file service.
void MakeFolder(const EWideString& path) { plat::CreateDirectory(EString(path.GetText()).GetText()); }

bool Exists(const EWideString& path) { return plat::FileExists(EString(path.GetText()).GetText()); }

}  // namespace

// A relative path is judged by its shape alone and the roots are not consulted. An absolute one
// must equal a root or lie below it after both are put in full form.
bool ZvmSetup::IsInsideRoot(const EWideString& path, const std::vector<EWideString>& roots) const {
    if (!IsAbsolute(path)) return IsPlainRelative(path);
    const std::string full = FullForm(path);
    for (const EWideString& root : roots) {
        std::string base = FullForm(root);
        // An empty root would become "\" on the next line and match paths that merely begin with a
        // backslash.
        if (base.empty()) continue;
        // The closing backslash makes the prefix end at a level boundary: with root "c:\app", the
        // path "c:\app\x" matches "c:\app\" but "c:\apple" does not.
        if (base.back() != '\\') base += '\\';
        // Accepts the root itself when written without its closing backslash, which the prefix
        // test below would miss for being one character short.
        if (full + "\\" == base) return true;
        if (full.compare(0, base.size(), base) == 0) return true;
    }
    return false;
}

// Only sets the message; the caller still has to return its own failure value.
void ZvmSetup::RefuseDestination(const EWideString& path) {
    SetMessage(path + kCannotOpen);
}

// The caller owns the returned file and deletes it; null means it could not be opened. With a
// context, the path is resolved by the context's OpenFile instead of going straight to disk.
AxoFileObject* ZvmSetup::OpenPath(const EWideString& path, uint32_t mode, ZvmContext* context) {
    if (context) return context->OpenFile(path.GetText(), mode);
    auto* file = new ERawFile;
    if (!file) return nullptr;
    if (file->Open(EString(path.GetText()).GetText(), mode) != 0) {
        delete file;
        return nullptr;
    }
    return file;
}

// Leaves the file beneath the archive alone. Callers delete m_ownedSource afterwards, so the
// archive is closed while its file still exists.
void ZvmSetup::CloseSourceArchive() {
    m_sourceArchive.Close();
    m_sourceArchiveOpen = false;
}

void ZvmSetup::CloseDestinationArchive() {
    // Remembered before the flag is cleared, because the file is released and the digest taken
    // only if an archive was really being written. Otherwise m_ownedDestination is left to the
    // caller.
    const bool wasOpen = m_destinationArchiveOpen;
    m_destinationArchive.Close();
    m_destinationArchiveOpen = false;
    if (wasOpen) {
        // The file must be closed before RecordArchiveDigest opens the same path for reading. The
        // pointers are nulled so that callers which delete m_ownedDestination again do no harm.
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        m_destination = nullptr;
        RecordArchiveDigest();
    }
}

// The uninstaller checks a new archive by the digest of the whole file, so
// it is read back once it is complete.
void ZvmSetup::RecordArchiveDigest() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_logArchive) return;
    ERawFile file;
    MD5Context context;
    MD5Init(&context);
    if (file.Open(EString(m_archivePath.GetText()).GetText(), kAxoFileRead | kAxoFileShareRead) == 0) {
        std::vector<uint8_t> block(kCopyBlock);
        for (;;) {
            const uint32_t n = file.Read(block.data(), kCopyBlock);
            MD5Update(&context, block.data(), n);
            // A short read marks the end. A file whose length is an exact multiple of kCopyBlock
            // takes one more round, which reads and hashes zero bytes.
            if (n < kCopyBlock) break;
        }
    }
    StoreDigest(m_logArchive, &context);
}

// True once LeaveDirectory has cleared the cursor, or when the cursor is at the end of a top-level
// directory and no copy is running. The end of a nested directory does not count, since its
// parents may still hold entries.
bool ZvmSetup::IsFinishedInstall() {
    if (!m_cursor) return true;
    // A zero timeout only polls the event, so this never blocks the caller.
    if (!m_copyIdle || plat::WaitForSingleObject(m_copyIdle, 0) != plat::kWaitObject0) return false;
    if (m_cursorIndex < static_cast<int32_t>(m_cursor->GetContentsCount())) return false;
    EDescription* parent = m_cursor->GetParent();
    return !parent || parent == &m_installList;
}

// Walks the list depth first until one file copy has been started, then returns 0 with its paths;
// directories on the way are entered and left without returning. 1 means a copy is still running,
// the list has ended or a step failed, and IsFinishedInstall tells the end from the rest.
int ZvmSetup::InstallNextFile(EWideString* destination, EWideString* source, ZvmContext* context) {
    if (!m_cursor || !m_copyIdle) return 1;
    // The cursor has not moved yet, so a call made during a copy can simply be repeated later.
    if (plat::WaitForSingleObject(m_copyIdle, 0) != plat::kWaitObject0) return 1;
    for (;;) {
        // A loop rather than a single test, because leaving a directory that was its parent's last
        // entry puts the cursor at the parent's end as well.
        while (m_cursorIndex >= static_cast<int32_t>(m_cursor->GetContentsCount())) {
            if (LeaveDirectory()) return 1;
        }
        // The index moves on before the entry is tried, so a file or directory that fails is
        // passed over by the next call instead of being tried again.
        EDescription* child = m_cursor->GetContentAt(m_cursorIndex++);
        if (!child) continue;
        if (child->m_tag == u"file") {
            if (StartFileCopy(child, context) != 0) return 1;
            if (destination) *destination = m_currentDestination;
            if (source) *source = m_currentSource;
            return 0;
        }
        if (child->m_tag == u"directory") {
            if (EnterDirectory(child, context) != 0) return 1;
            m_cursor = child;
            m_cursorIndex = 0;
        }
    }
}

// Sets m_source and m_destination, makes the log entry, then hands the copy to the setup's thread.
// It must run only while that thread is idle, because it closes and replaces the files of the
// previous copy.
int ZvmSetup::StartFileCopy(EDescription* element, ZvmContext* context) {
    m_currentSource = element->GetAttrString(u"path", u"");
    // "#" separates an archive from the entry in it: "data.arc#img/a.png" gives hash = 8, archive
    // path "data.arc" and entry path "img/a.png".
    const int32_t hash = m_currentSource.Find(u'#');
    if (hash < 0) {
        CloseSourceArchive();
        delete m_ownedSource;
        m_ownedSource = nullptr;
        m_source = nullptr;
        m_sourceArchivePath = u"";
        AxoFileObject* file = OpenPath(m_currentSource, kAxoFileRead | kAxoFileShareRead, context);
        if (!file) {
            SetMessage(m_currentSource + kCannotOpen);
            return 1;
        }
        // m_source is what gets read, m_ownedSource is what gets deleted. They differ for archive
        // entries, where m_source points at the member m_sourceArchive.
        m_source = m_ownedSource = file;
    } else {
        const EWideString archivePath = m_currentSource.Left(hash);
        const EWideString entryPath = m_currentSource.Middle(hash + 1);
        // Successive entries of the same archive reuse the open one; only a different path,
        // compared without case, closes and reopens it.
        if (m_sourceArchivePath.IsEmpty() ||
            WideCompareNoCase(m_sourceArchivePath.GetText(), archivePath.GetText()) != 0) {
            m_source = nullptr;
            CloseSourceArchive();
            delete m_ownedSource;
            m_ownedSource = nullptr;
            // Cleared before the open is tried, so that after a failure the next entry does not
            // take this archive for an open one.
            m_sourceArchivePath = u"";
            AxoFileObject* file = OpenPath(archivePath, kAxoFileRead | kAxoFileShareRead, context);
            if (!file || m_sourceArchive.Open(file, nullptr) != 0) {
                delete file;
                SetMessage(archivePath + kCannotOpen);
                return 1;
            }
            m_ownedSource = file;
            m_sourceArchivePath = archivePath;
        }
        const EString password(element->GetAttrString(u"password", u"").GetText());
        // Read piecewise, so that the check value is compared when the copy
        // ends and a mismatch reaches the status.
        if (m_sourceArchive.OpenFileByPath(EString(entryPath.GetText()).GetText(),
                                           password.IsEmpty() ? nullptr : password.GetText(), 1) != 0) {
            m_sourceArchiveOpen = true;  // the archive itself stays usable
            SetMessage(m_currentSource + kCannotOpen);
            return 1;
        }
        m_source = &m_sourceArchive;
        m_sourceArchiveOpen = true;
    }

    const EWideString name = NamePart(m_currentSource);
    if (m_destinationArchiveOpen) {
        // The name is derived from the path just as ListArchiveDirectory derived it, so it matches
        // the entry announced when this archive level was opened.
        if (!IsPlainName(name) ||
            m_destinationArchive.DescendFile(EString(name.GetText()).GetText(),
                                             m_destinationPassword.IsEmpty() ? nullptr
                                                                             : m_destinationPassword.GetText()) != 0) {
            SetMessage(name + u" のアーカイブ化を開始できませんでした。");
            return 1;
        }
        m_destination = &m_destinationArchive;
        // Directly below the archive the folder ends in "#" and the name follows at once, as in
        // "a.arc#x.txt"; deeper levels need a backslash, as in "a.arc#img\x.txt".
        const WChar last = m_currentFolder.GetAt(m_currentFolder.GetLength() - 1);
        m_currentDestination = m_currentFolder + (last == u'#' ? u"" : u"\\") + name;
        // A file inside an archive gets no log entry of its own; the archive is logged as one file
        // with one digest.
        m_logFile = nullptr;
    } else {
        // EnterDirectory ends a disk folder with a backslash, so the name can be appended
        // directly.
        const EWideString full = m_currentFolder + name;
        if (!IsPlainName(name)) {
            RefuseDestination(full);
            return 1;
        }
        CloseDestinationArchive();
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        m_destination = nullptr;
        AxoFileObject* file = OpenPath(full, kAxoFileCreate | kAxoFileWrite, context);
        if (!file) {
            SetMessage(full + kCannotOpen);
            return 1;
        }
        {
            plat::CriticalSectionGuard guard(m_lock);
            // Splits after the last backslash: "C:\app\a.txt" gives cut = 7 and the folder
            // "C:\app\". Without a backslash cut reaches 0 and the folder is empty.
            int32_t cut = static_cast<int32_t>(full.GetLength());
            while (cut > 0 && full.GetAt(static_cast<uint32_t>(cut - 1)) != u'\\') cut--;
            m_logFile = m_log.AddFile(full.Left(cut).GetText(), name.GetText());
        }
        m_destination = m_ownedDestination = file;
        m_currentDestination = full;
    }
    // Both events are reset before the message is posted. Resetting them afterwards could erase a
    // signal the copy thread had already given, and the infinite wait below would not end.
    plat::ResetEvent(m_copyStarted);
    plat::ResetEvent(m_copyIdle);
    plat::PostThreadMessage(GetThreadId(), kMessageCopy, 0, 0);
    plat::WaitForSingleObject(m_copyStarted, plat::kInfinite);
    return 0;
}

// Handles three cases: a new archive, a folder inside the archive being written, and a folder on
// disk. The current folder is pushed first; failures pop it again through fail, while success
// leaves it for LeaveDirectory.
int ZvmSetup::EnterDirectory(EDescription* element, ZvmContext* context) {
    m_folderStack.push_back(m_currentFolder);
    const auto fail = [this]() {
        m_currentFolder = m_folderStack.back();
        m_folderStack.pop_back();
        return 1;
    };
    const EWideString path = element->GetAttrString(u"path", u"");
    EDescription* parent = element->GetParent();
    // True when the element's grandparent is the install list. Such a directory may have an empty
    // path or an absolute one inside m_baseFolder; deeper ones must be plain relative and not
    // empty.
    const bool topLevel = parent && parent->GetParent() == &m_installList;
    const bool safe = topLevel ? (path.IsEmpty() || IsInsideRoot(path, {m_baseFolder})) : IsPlainRelative(path);
    if (!safe) {
        RefuseDestination(m_currentFolder.CombinePath(path.GetText()));
        return fail();
    }

    if (element->GetAttrInteger(u"archive", 0) != 0) {
        m_currentDestination = m_currentFolder.CombinePath(path.GetText());
        m_currentFolder = m_currentDestination;
        m_destinationPassword = EString(element->GetAttrString(u"password", u"").GetText());
        // Must be set before ListArchiveDirectory runs below, which gives this type to each file
        // entry.
        m_destinationEncodeType = static_cast<uint32_t>(element->GetAttrInteger(u"encoding_type", 0));
        m_destination = nullptr;
        CloseDestinationArchive();
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        // The folders above a new archive are made as for a file's.
        CreateDirectoryLevels(m_currentDestination);
        AxoFileObject* file = OpenPath(m_currentDestination, kAxoFileCreate | kAxoFileWrite, context);
        if (!file) {
            SetMessage(m_currentDestination + kCannotOpen);
            return fail();
        }
        OZAVEArchive::EDirectory list;
        ListArchiveDirectory(element, &list);
        if (m_destinationArchive.Open(file, &list) != 0) {
            // The file passes to m_ownedDestination only after a successful open, so here it has
            // to be deleted by hand.
            delete file;
            SetMessage(m_currentDestination + u" アーカイブを開始できませんでした。");
            return fail();
        }
        m_ownedDestination = file;
        m_archivePath = m_currentDestination;
        // Marks the folder as the inside of an archive; the joins below it look for this last
        // character.
        m_currentFolder += u"#";
        {
            plat::CriticalSectionGuard guard(m_lock);
            int32_t cut = static_cast<int32_t>(m_archivePath.GetLength());
            while (cut > 0 && m_archivePath.GetAt(static_cast<uint32_t>(cut - 1)) != u'\\') cut--;
            m_logArchive = m_log.AddFile(m_archivePath.Left(cut).GetText(), NamePart(m_archivePath).GetText());
        }
        m_destinationArchiveOpen = true;
        m_destination = &m_destinationArchive;
        return 0;
    }

    if (m_destinationArchiveOpen) {
        // A folder inside the archive being written.
        const EWideString name = NamePart(path);
        const WChar last = m_currentFolder.GetAt(m_currentFolder.GetLength() - 1);
        m_currentDestination = m_currentFolder + (last == u'#' ? u"" : u"\\") + path;
        OZAVEArchive::EDirectory list;
        ListArchiveDirectory(element, &list);
        if (m_destinationArchive.DescendDirectory(EString(name.GetText()).GetText(), &list) != 0) {
            SetMessage(u" アーカイブにディレクトリ " + name + u" を作成できませんでした。");
            return fail();
        }
        m_currentFolder = m_currentDestination;
        return 0;
    }

    m_currentDestination = m_currentFolder.CombinePath(path.GetText());
    m_currentFolder = m_currentDestination;
    // The closing backslash is needed twice: CreateDirectoryLevels makes only levels that a
    // separator follows, and StartFileCopy appends file names directly.
    if (m_currentFolder.IsEmpty() || m_currentFolder.GetAt(m_currentFolder.GetLength() - 1) != u'\\') {
        m_currentFolder += u"\\";
    }
    CreateDirectoryLevels(m_currentFolder);
    if (!path.IsEmpty()) {
        EWideString logged = m_currentFolder;
        // Folders below the base are logged relative to it: with base "C:\app\", "C:\app\img\"
        // becomes "img\" and, without its closing backslash, "img". The base folder itself ends up
        // empty and is not logged.
        if (WideCompareNoCase(logged.Left(static_cast<int32_t>(m_baseFolder.GetLength())).GetText(),
                              m_baseFolder.GetText()) == 0) {
            logged = logged.Middle(static_cast<int32_t>(m_baseFolder.GetLength()));
        }
        if (!logged.IsEmpty()) logged = logged.Left(static_cast<int32_t>(logged.GetLength()) - 1);
        if (!logged.IsEmpty()) InstallCreateDirectory(logged.GetText());
    }
    m_destinationArchiveOpen = false;
    return 0;
}

// Lists direct children only. Each deeper folder gets its own list when EnterDirectory descends
// into it.
void ZvmSetup::ListArchiveDirectory(const EDescription* element, OZAVEArchive::EDirectory* list) const {
    for (uint32_t i = 0; i < element->GetContentsCount(); i++) {
        const EDescription* child = element->GetContentAt(static_cast<int32_t>(i));
        if (!child) continue;
        const EString name(NamePart(child->GetAttrString(u"path", u"")).GetText());
        if (child->m_tag == u"file") {
            list->AddEntry(name.GetText(), 0, m_destinationEncodeType);
        } else if (child->m_tag == u"directory") {
            list->AddEntry(name.GetText(), OZAVEArchive::kAttributeDirectory, 0);
        }
    }
}

// Undoes EnterDirectory for the cursor's directory and moves the cursor to the entry after it in
// the parent. Returns true when there is no parent left to continue in, which ends the walk.
bool ZvmSetup::LeaveDirectory() {
    if (!m_cursor) return true;
    // Tested before the open flag, which is also set for the archive element itself: that one has
    // to close the archive, not just go up a level in it.
    if (m_cursor->GetAttrInteger(u"archive", 0) != 0) {
        CloseDestinationArchive();
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        m_destination = nullptr;
    } else if (m_destinationArchiveOpen) {
        m_destinationArchive.AscendDirectory();
    } else {
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        m_destination = nullptr;
    }
    // The parent's folder as it was when this one was entered.
    if (!m_folderStack.empty()) {
        m_currentFolder = m_folderStack.back();
        m_folderStack.pop_back();
    }
    EDescription* left = m_cursor;
    EDescription* parent = left->GetParent();
    m_cursorIndex = 0;
    if (!parent || parent == &m_installList) {
        m_cursor = nullptr;
        return true;
    }
    m_cursor = parent;
    // Only one index is kept for the whole walk, so the place in the parent is found again by
    // searching for the child. If it is not found, the count stays and the parent is treated as
    // finished.
    int32_t position = static_cast<int32_t>(parent->GetContentsCount());
    for (uint32_t i = 0; i < parent->GetContentsCount(); i++) {
        if (parent->GetContentAt(static_cast<int32_t>(i)) == left) {
            position = static_cast<int32_t>(i) + 1;
            break;
        }
    }
    m_cursorIndex = position;
    return false;
}

// Takes a path relative to m_baseFolder or an absolute one below an allowed root, and returns 0 on
// success or 1 on refusal. Null is treated as empty and refused.
int ZvmSetup::InstallCreateDirectory(const WChar* path) {
    const EWideString given(path ? path : u"");
    // Menu folders may also go below the user's program and desktop folders.
    std::vector<EWideString> roots = {m_baseFolder};
    for (const auto& [name, folder] : plat::ShellFolderValues()) {
        if (name == "Programs" || name == "Desktop") roots.emplace_back(folder.c_str());
    }
    if (given.IsEmpty() || !IsInsideRoot(given, roots)) {
        RefuseDestination(given);
        return 1;
    }
    // The relative path is appended without a separator, so m_baseFolder has to end in one.
    const EWideString full = IsAbsolute(given) ? given : m_baseFolder + given;
    CreateDirectoryLevels(full);
    // CreateDirectoryLevels leaves out a last level that has no separator after it, so that one is
    // made here.
    if (!IsSlash(full.GetAt(full.GetLength() - 1))) MakeFolder(full);
    // Taken only for the log entry; the folders are made without holding the lock.
    plat::CriticalSectionGuard guard(m_lock);
    m_log.AddDirectory(given.GetText());
    return 0;
}

// Makes missing folders from the top down, so each parent exists before its child. Text after the
// last separator is not made, which lets callers pass a file path to get just the folders above
// it.
void ZvmSetup::CreateDirectoryLevels(const EWideString& path) {
    uint32_t start = 2;
    for (uint32_t i = path.GetLength(); i > 0; i--) {
        if (path.GetAt(i - 1) == u':') {
            // Skips the drive's root: in "C:\a\b" the colon is at 1, so start = 4, the separator
            // after "a". The loop makes "C:\a" and leaves "b" alone.
            start = i - 1 + 3;
            break;
        }
    }
    for (uint32_t i = start; i < path.GetLength(); i++) {
        if (!IsSlash(path.GetAt(i))) continue;
        const EWideString level = path.Left(static_cast<int32_t>(i));
        if (!Exists(level)) MakeFolder(level);
    }
}
