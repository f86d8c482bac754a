// The installer's lists and digest.
//
// An install list names destination folders ("directory" elements, nested
// below the root "setup") and the sources to copy into them ("file"
// elements; a source inside an archive is written "archive#entry"). The
// installed-files log uses the same form for what a run created, and adds to
// each written file the attribute "md5" with the digest of the bytes written,
// which the uninstaller checks before it deletes anything.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "base/EString.h"
#include "base/EZykThread.h"
#include "base/text/EDescription.h"
#include "media/container/OZAVEArchive.h"
#include "platform/CriticalSection.h"
#include "platform/Sync.h"
#include "platform/WindowTypes.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmObject.h"

class AxoFileObject;
class ZvmContext;

// The script object "Setup": builds an install list, then copies it into a
// base folder on its own copy thread, one file per InstallNextFile, logging
// what it creates.
//
// Destinations never leave the chosen root: a top-level folder of the list
// is relative to the base folder, or absolute only when it lies inside it;
// folders below it and file names are plain relative names. Anything else
// is refused like a destination that cannot be opened.
class ZvmSetup : public ZvmObject, public EZykThread {
    AXO_DECLARE_CLASS2(ZvmSetup, ZvmObject, EZykThread)

public:
    // An install list or an installed-files log: the node itself is the
    // document, its one root element is "setup".
    class EFileList : public EDescription {
        AXO_DECLARE_CLASS(ZvmSetup::EFileList, EDescription)

    public:
        EFileList() = default;

        // The "directory" element for the path, found or made; null when the
        // root cannot be made.
        EDescription* AddDirectory(const WChar* path);
        // A folder written as a new archive. 0, or 1 when no element was made.
        int AddArchiveDirectory(const WChar* path, const char* password, uint32_t encodeType);
        // The "file" element of the source in the folder; an earlier source of
        // the same name part is replaced. Null when the folder cannot be made.
        EDescription* AddFile(const WChar* folder, const WChar* source);
        // Every entry of the archive, sub-directories as nested folders.
        // 0, or 1 when the folder cannot be made, the archive cannot be
        // opened, or an entry with an unusable name was passed over.
        int AddArchiveTree(const WChar* folder, const WChar* archivePath, const char* password);
        // Every file below the source folder. 0, or 1 when the folder element
        // cannot be made.
        int AddDirectoryTree(const WChar* folder, const WChar* sourceFolder);
        // The bytes of every source; missing sources count 0. 0, or 1 (the
        // total unchanged) when the list has no "setup" element.
        int MeasureInstallSize(uint64_t* total) const;

        // The root element, or null.
        EDescription* GetRoot() const;

        // Just after the last "\", "/" or "#" (the whole path without one).
        static const WChar* GetNamePart(const WChar* path);
        // Up to and including the last "\", "/" or "#" (empty without one).
        static EWideString GetDirectoryPart(const WChar* path);

    private:
        int WalkArchive(const EWideString& folder, OZAVEArchive& archive, EWideString prefix,
                        const char* password);
        static uint64_t MeasureElement(const EDescription* element);
    };

    // Copy thread messages.
    static constexpr uint32_t kMessageCopy = 0x400;
    static constexpr uint32_t kMessageStop = 0x401;
    static constexpr uint32_t kCopyBlock = 0x10000;
    // The largest installed-files log ReadInstalledLog takes.
    static constexpr uint64_t kMaxLogSize = 64ull << 20;

    using ZvmObject::operator new;
    using ZvmObject::operator delete;

    ZvmSetup();
    ~ZvmSetup() override;

    const WChar* GetTypeName() const override { return u"Setup"; }
    // A Setup stands for one install run: a copy is a new, empty Setup.
    ZvmObject* Duplicate() override { return new ZvmSetup; }

    // Starts a run into the base folder: 1 while a run is in progress, else
    // the result of starting the copy thread.
    int BeginInstall(const WChar* baseFolder);
    bool IsFinishedInstall();
    // 0 when the copy of the next file has started (both paths set), 1 when
    // nothing was started (see GetLastErrorMsg for a failure).
    int InstallNextFile(EWideString* destination, EWideString* source, ZvmContext* context);
    int InstallCreateDirectory(const WChar* path);
    uint64_t GetCurrentCopiedBytes(uint64_t* currentLength);
    uint64_t GetTotalCopiedBytes(uint64_t* totalSize);
    // 0 copy idle, 4 time-out, 2 the context's break request, 1 failure.
    int WaitForCurrentCopy(uint32_t timeoutMs, ZvmContext* context);
    // Stops the copy thread and leaves the object idle. 0.
    int EndInstall();
    int MeasureInstallSize(uint64_t* total);
    int32_t GetLastErrorMsg(EWideString* message);
    AxoError ReadInstalledLog(AxoFileObject* file);
    AxoError WriteInstalledLog(AxoFileObject* file);

    EFileList& GetInstallList() { return m_installList; }
    // The log is read and changed under the object's lock; these are for
    // callers that hold it (or own the object alone).
    EFileList& GetInstalledLog() { return m_log; }
    plat::CriticalSection& GetLock() { return m_lock; }
    const EWideString& GetBaseFolder() const { return m_baseFolder; }

    // The copy thread.
    uint32_t Run() override;

    // The digest state of RFC 1321, fed in pieces.
    struct MD5Context {
        uint32_t state[4];
        uint64_t count;  // bytes fed so far
        uint8_t block[64];
    };
    static void MD5Init(MD5Context* context);
    static void MD5Update(MD5Context* context, const void* data, uint64_t length);
    // The 16 digest bytes; the context must be initialised again before reuse.
    static void MD5Final(MD5Context* context, uint8_t digest[16]);
    static void MD5Transform(uint32_t state[4], const uint8_t block[64]);
    // 32 upper-case hexadecimal digits and a zero byte.
    static void MD5DigestText(char out[33], const uint8_t digest[16]);
    // The digest of `length` bytes (negative: up to the zero byte) as text.
    static void MakeMD5Text(char out[33], const void* data, int32_t length);

    // Shell, uninstall and members.
    //
    // System queries, shortcuts, the uninstall key and the uninstaller, the
    // boot check, the digests, and the script class's member table.
    static constexpr uint32_t kMemberCount = 53;
    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // kMemberCount names, null-terminated
    static const ZvmMemberHandler<ZvmSetup> kHandlers[];

    // The shell folders of the current user, unchanged (empty when unknown).
    static EWideString GetDesktopDirectory();
    static EWideString GetStartMenuDirectory();
    static EWideString GetAppDataDirectory();
    static EWideString GetWindowsDirectory();
    static EWideString GetCurrentModulePath();
    // Disk queries of a root ("C:" is asked as "C:"): 0, or 1 with the
    // outputs untouched.
    static int GetDiskVolumeName(const WChar* root, EWideString* name);
    static int GetDiskSerialNumber(const WChar* root, uint32_t* serial);
    static int GetDiskFreeSpace(const WChar* root, uint64_t* freeForCaller, uint64_t* totalBytes,
                                uint64_t* totalFree);
    static EWideString GetWindowsProductId();
    // 0, or 1 when the file could not be started.
    static int ShellExecute(const WChar* operation, const WChar* file, const WChar* parameters);
    // 0 a folder was chosen (path updated), 2 none was, 1 the window's
    // thread could not show the chooser.
    static int BrowseForFolder(EWideString* path, const WChar* title, ZvmObject* window,
                               plat::WindowHandle owner);
    // Writes the shortcut file: 0, or 1 when refused or not saved.
    static int CreateShortcut(const WChar* linkPath, const char* target, const char* arguments);
    // The shortcut "name" in the folder, logged whether or not it was made.
    int InstallCreateShortcutFile(const WChar* folder, const WChar* name, const char* target,
                                  const char* arguments);

    // The values of an uninstall key.
    struct UninstallInfoRecord {
        EWideString displayName;
        EWideString displayIcon;
        EWideString uninstallString;
        EWideString uninstallPath;
        EWideString installLocation;
        EWideString publisher;
        EWideString versionMajor;
        EWideString versionMinor;
    };
    // Key names are single, non-empty names; others are refused (1, or
    // the getter's default).
    static int RegisterUninstall(const WChar* keyName, const UninstallInfoRecord& record);
    static int GetUninstallInfo(const WChar* keyName, UninstallInfoRecord* record);
    static uint32_t GetRegUninstallInteger32(const WChar* keyName, const WChar* valueName,
                                             uint32_t defaultValue);
    static int64_t GetRegUninstallInteger64(const WChar* keyName, const WChar* valueName,
                                            int64_t defaultValue);
    static EWideString GetRegUninstallString(const WChar* keyName, const WChar* valueName,
                                             const WChar* defaultValue);
    static int SetRegUninstallInteger32(const WChar* keyName, const WChar* valueName, uint32_t value);
    static int SetRegUninstallInteger64(const WChar* keyName, const WChar* valueName, uint64_t value);
    static int SetRegUninstallString(const WChar* keyName, const WChar* valueName, const WChar* text);
    static int UnRegisterUninstall(const WChar* keyName);
    // Removes what the installed-files log lists below the base folder. 0.
    int Uninstall(const WChar* baseFolder);
    // Deletes the file, or schedules it for the next start (flag set).
    void DeleteInstalledFile(const char* path);
    bool IsNecessaryRebootToDelete() const { return m_rebootNeeded; }
    // Asks the session to restart: nonzero when the request was accepted.
    int RebootWindows();

    // True when another holder of the name exists (or none could be made).
    bool BootCheck(const char* name, bool keep);
    void ReleaseBootCheck();
    // Digests of `length` bytes (negative: up to the first zero byte).
    static EString MakeMD5Digest(const void* data, int32_t length);
    static uint32_t CalcCRC32(const void* data, int32_t length);
    static uint32_t CheckSum32(const void* data, int32_t length);

    ZvmObject* CastToType(const WChar* name) override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;

    // Script members, in table order.
    AxoError OnCreateInstallationDialog(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCloseInstallationDialog(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsInstallationDialogCanceled(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetInstallationDialogFileText(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetInstallationDialogProgress(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnInstallationMessageBox(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetWindowsProductID(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMakeMD5Digest(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCalcCRC32(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCheckSum32(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetDesktopDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetStartMenuDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetAppDataDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetWindowsDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetCurrentModulePath(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetDiskVolumeName(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetDiskSerialNumber(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetDiskFreeSpace(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnShellExecute(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnBrowseForFolder(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnReadInstalledLog(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnWriteInstalledLog(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMeasureInstallSize(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAddInstallDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAddInstallArchiveDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAddInstallFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAddInstallArchiveTree(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAddInstallDirectoryTree(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnBootCheck(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnReleaseBootCheck(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetLastErrorMsg(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnBeginInstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsFinishedInstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnInstallNextFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetCurrentCopiedBytes(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetTotalCopiedBytes(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnWaitForCurrentCopy(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnEndInstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnInstallCreateDirectory(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnInstallCreateShortcutFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetUninstallInfo(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRegisterUninstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetRegUninstallInteger32(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetRegUninstallInteger64(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetRegUninstallString(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetRegUninstallInteger32(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetRegUninstallInteger64(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetRegUninstallString(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnUninstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDeleteInstalledFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsNecessaryRebootToDelete(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnUnRegisterUninstall(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRebootWindows(ZvmContext* context, ZvmArguments* arguments);

private:
    // The boot-check mutex, closed with the object.
    struct BootCheckHandle {
        plat::Handle handle = nullptr;
        ~BootCheckHandle();
    };
    void UninstallDirectory(const EWideString& folder, const EDescription* element,
                            const std::vector<std::string>& roots);
    // Applies a data member's digest to a string or an open File argument.
    template <class Digest>
    static AxoError DigestArgument(ZvmContext* context, ZvmArguments* arguments, Digest&& digest);
    BootCheckHandle m_bootCheck;

private:
    void CopyCurrentFile();
    int StartFileCopy(EDescription* element, ZvmContext* context);
    int EnterDirectory(EDescription* element, ZvmContext* context);
    bool LeaveDirectory();
    void ListArchiveDirectory(const EDescription* element, OZAVEArchive::EDirectory* list) const;
    static void CreateDirectoryLevels(const EWideString& path);
    AxoFileObject* OpenPath(const EWideString& path, uint32_t mode, ZvmContext* context);
    void SetMessage(const EWideString& message);
    void RefuseDestination(const EWideString& path);
    // Whether the top-level folder path may be written under the base.
    bool IsInsideRoot(const EWideString& path, const std::vector<EWideString>& roots) const;
    void CloseSourceArchive();
    void CloseDestinationArchive();
    void RecordArchiveDigest();
    // Finishes the digest into the element's "md5" and clears the pointer.
    static void StoreDigest(EDescription*& element, MD5Context* context);

    EFileList m_log;
    EFileList m_installList;
    EWideString m_baseFolder;
    bool m_rebootNeeded = false;
    EDescription* m_cursor = nullptr;
    int32_t m_cursorIndex = 0;
    uint64_t m_totalSize = 0;
    uint64_t m_totalCopied = 0;
    uint64_t m_currentLength = 0;
    uint64_t m_currentCopied = 0;
    plat::CriticalSection m_lock;
    AxoFileObject* m_destination = nullptr;
    AxoFileObject* m_ownedDestination = nullptr;
    OZAVEArchive m_destinationArchive;
    bool m_destinationArchiveOpen = false;
    EWideString m_currentFolder;
    // The folders of the elements entered, outermost first.
    std::vector<EWideString> m_folderStack;
    EWideString m_currentDestination;
    EString m_destinationPassword;
    uint32_t m_destinationEncodeType = 0;
    AxoFileObject* m_source = nullptr;
    AxoFileObject* m_ownedSource = nullptr;
    OZAVEArchive m_sourceArchive;
    bool m_sourceArchiveOpen = false;
    EWideString m_currentSource;
    EWideString m_sourceArchivePath;
    plat::Handle m_copyStarted = nullptr;
    plat::Handle m_copyIdle = nullptr;
    int32_t m_statusCode = 0;
    EWideString m_statusMessage;
    // The log element of the file being copied (digest set when it ends),
    // and of the archive being written (digest read back when closed).
    EDescription* m_logFile = nullptr;
    EDescription* m_logArchive = nullptr;
    EWideString m_archivePath;
    MD5Context m_copyDigest;

    // Installation dialog.
    //
    // One dialog at a time asks for the destination folder and two options,
    // then shows the run's progress until it is closed. It lives in the
    // thread of a script Window when one is given (an object that answers
    // the Window calls, see script/bind/ZvmWindowCalls.h), else in the
    // calling thread, which keeps it alive by pumping its messages.
public:
    struct InstallationDialogRecord;
    // Option bits: 0 desktop shortcut, 1 start-menu entry checked; 8 and 9
    // disable those boxes; other bits pass through unchanged.
    static constexpr uint32_t kDialogDesktop = 0x1;
    static constexpr uint32_t kDialogStartMenu = 0x2;
    static constexpr uint32_t kDialogDesktopDisabled = 0x100;
    static constexpr uint32_t kDialogStartMenuDisabled = 0x200;
    // Blocks until Install or Cancel. 0 after Install (destination and
    // options updated, the dialog stays to show progress); 1 after Cancel,
    // when no dialog could be shown, the Window could not run it, or a
    // dialog exists already. An empty or null title keeps the dialog's own.
    int CreateInstallationDialog(EWideString* destination, uint32_t* options, const WChar* title,
                                 ZvmObject* window);
    // 0; nothing without a dialog.
    int CloseInstallationDialog();
    bool IsInstallationDialogCanceled() const;
    // Both 0, and nothing without a dialog. The bars run 0 to 1000.
    int SetInstallationDialogFileText(const WChar* text);
    int SetInstallationDialogProgress(int32_t filePosition, int32_t overallPosition);
    // The box's answer; owned by the Window's window, or by the dialog when
    // it lives in the same Window (or thread). 1 when the Window could not
    // show it.
    int32_t InstallationMessageBox(const WChar* text, const WChar* caption, uint32_t style,
                                   ZvmObject* window);
    // Handles the calling thread's waiting messages for about 33 ms.
    static void PumpDialogMessages();

private:
    struct DialogHolder {
        InstallationDialogRecord* record = nullptr;
        ~DialogHolder();  // closes a dialog still shown
    };
    DialogHolder m_dialog;
};
