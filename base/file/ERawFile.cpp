/*
 * Wraps one platform file handle, which Open gets from a path and AttachHandle by duplicating a
 * caller's handle. Reads, writes and seeks pass straight to it, so the position is the platform's
 * and no bytes are held here. The 32-bit length and position calls narrow the results of the
 * 64-bit ones. Open and AttachHandle call Close while they hold lock_, so the lock must let its
 * own thread enter twice.
 */
#include "base/file/ERawFile.h"

namespace {

uint32_t AccessOf(uint32_t mode) {
    uint32_t access = 0;
    if (mode & kAxoFileRead) access |= plat::kFileAccessRead;
    if (mode & kAxoFileWrite) access |= plat::kFileAccessWrite;
    return access;
}

uint32_t ShareOf(uint32_t mode) {
    uint32_t share = 0;
    if (mode & kAxoFileShareRead) share |= plat::kFileShareRead;
    if (mode & kAxoFileShareWrite) share |= plat::kFileShareWrite;
    return share;
}

}  // namespace

ERawFile::~ERawFile() {
    Close();
}

AxoError ERawFile::Open(const char* path, uint32_t mode) {
    plat::CriticalSectionGuard guard(lock_);
    // The earlier file is closed before the path is looked at, so a failed Open has still given it
    // up.
    Close();
    if (!path || !path[0]) return kAxoErrorGeneral;
    if (path[1] == ':') {
        // A missing drive fails before anything is opened.
        const char root[4] = {path[0], ':', '\\', 0};
        uint32_t type = plat::GetDriveType(root);
        if (type == plat::kDriveUnknown || type == plat::kDriveNoRootDir) return kAxoErrorGeneral;
    }
    // Only the low eight bits choose access, sharing and creation; mode_ keeps the whole value.
    uint32_t low = mode & 0xFF;
    handle_ = plat::CreateFile(
        path, AccessOf(low), ShareOf(low),
        (low & kAxoFileCreate) ? plat::kFileCreateAlways : plat::kFileOpenExisting);
    if (handle_ == plat::kInvalidFileHandle) {
        mode_ = 0;
        return kAxoErrorGeneral;
    }
    mode_ = mode;
    std::string full = plat::GetFullPathName(path);
    path_ = full.c_str();
    return kAxoSuccess;
}

AxoError ERawFile::AttachHandle(plat::FileHandle handle, uint32_t mode) {
    plat::CriticalSectionGuard guard(lock_);
    Close();
    // With no path, Duplicate goes straight to duplicating the handle instead of opening the file
    // again.
    path_ = "";
    handle_ = plat::DuplicateFile(handle, AccessOf(mode));
    if (handle_ == plat::kInvalidFileHandle) {
        mode_ = 0;
        return kAxoErrorGeneral;
    }
    mode_ = mode;
    return kAxoSuccess;
}

void ERawFile::Close() {
    plat::CriticalSectionGuard guard(lock_);
    if (handle_ != plat::kInvalidFileHandle) {
        plat::CloseFile(handle_);
        // Marking the handle invalid makes a second Close do nothing, as when the destructor
        // follows an explicit Close.
        handle_ = plat::kInvalidFileHandle;
    }
}

AxoFileObject* ERawFile::Duplicate() {
    plat::CriticalSectionGuard guard(lock_);
    auto* copy = new ERawFile;
    if (!copy) return nullptr;
    copy->path_ = path_;
    copy->mode_ = mode_;
    uint32_t access = AccessOf(mode_);
    // The copy opens the existing file even if mode_ has the create bit, since creating it again
    // would start the file afresh.
    if ((mode_ & kAxoFileRead) && !path_.IsEmpty()) {
        // A fresh open has a position of its own.
        copy->handle_ =
            plat::CreateFile(path_.GetText(), access, ShareOf(mode_), plat::kFileOpenExisting);
    }
    if (copy->handle_ == plat::kInvalidFileHandle) {
        // A duplicated handle shares this file's position.
        copy->handle_ = plat::DuplicateFile(handle_, access);
    }
    if (copy->handle_ == plat::kInvalidFileHandle) {
        // A copy that cannot read would pass for an empty file.
        delete copy;
        return nullptr;
    }
    return copy;
}

uint32_t ERawFile::Read(void* buffer, uint32_t bytes) {
    plat::CriticalSectionGuard guard(lock_);
    uint32_t done = 0;
    if (!plat::ReadFile(handle_, buffer, bytes, &done)) return 0;
    return done;
}

uint32_t ERawFile::Write(const void* buffer, uint32_t bytes) {
    plat::CriticalSectionGuard guard(lock_);
    uint32_t done = 0;
    if (!plat::WriteFile(handle_, buffer, bytes, &done)) return 0;
    return done;
}

uint64_t ERawFile::GetLargeLength() {
    plat::CriticalSectionGuard guard(lock_);
    uint64_t size = 0;
    return plat::GetFileSize(handle_, &size) ? size : 0;
}

uint64_t ERawFile::SeekLarge(int64_t offset, uint32_t origin) {
    plat::CriticalSectionGuard guard(lock_);
    uint64_t position = 0;
    return plat::SeekFile(handle_, offset, origin, &position) ? position : 0;
}

uint64_t ERawFile::GetLargePosition() {
    plat::CriticalSectionGuard guard(lock_);
    uint64_t position = 0;
    // Moving by 0 from the current point reports the position without changing it.
    return plat::SeekFile(handle_, 0, plat::kFileCurrent, &position) ? position : 0;
}

uint32_t ERawFile::GetLength() {
    // Keeps the low 32 bits: a length of 4294967301 comes back as 5, so files of 4 GB and more
    // need GetLargeLength.
    return static_cast<uint32_t>(GetLargeLength());
}

uint32_t ERawFile::Seek(int32_t offset, uint32_t origin) {
    return static_cast<uint32_t>(SeekLarge(offset, origin));
}

uint32_t ERawFile::GetPosition() {
    return static_cast<uint32_t>(GetLargePosition());
}

AxoError ERawFile::SetEndOfFile() {
    return plat::SetEndOfFile(handle_) ? kAxoSuccess : kAxoErrorGeneral;
}

AxoFileObject* ERawFile::OpenFile(const WChar* name, uint32_t mode) {
    EWideString folder(path_.GetFileDirectory().GetText());
    // Open takes a narrow path, so the folder is widened to join the wide name and the result is
    // narrowed again.
    EString combined(folder.CombinePath(name).GetText());
    auto* file = new ERawFile;
    if (!file) return nullptr;
    if (file->Open(combined.GetText(), mode) != kAxoSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}
