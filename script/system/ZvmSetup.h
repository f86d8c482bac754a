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

#include "base/EString.h"
#include "base/text/EDescription.h"

class OZAVEArchive;

class ZvmSetup {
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
};
