#pragma once
// The family of path getters: folders and files of the downloader, its
// libraries and the global build, below the install root; and the preset
// getter, which reads the loader configuration.
#include <cstdint>

#include "common/ByteString.h"

class CGetPathEx {
public:
    virtual void GetFolder(ByteString& out) = 0;
    virtual void GetFilePath(ByteString& out) = 0;
    virtual void GetBaseFolder(ByteString& out) = 0;
    virtual ~CGetPathEx() = default;
};

// Kind 0: the downloader library.
class CGetQuillmerePathEx : public CGetPathEx {
public:
    void GetFolder(ByteString& out) override;
    void GetFilePath(ByteString& out) override;
    void GetBaseFolder(ByteString& out) override;
};

// Kind 1: the downloader executable.
class CGetQLUpdaterPath : public CGetPathEx {
public:
    void GetFolder(ByteString& out) override;
    void GetFilePath(ByteString& out) override;
    void GetBaseFolder(ByteString& out) override;
};

// Kind 2: the regional downloader executable.
class CGetZAVUpdaterPath : public CGetPathEx {
public:
    void GetFolder(ByteString& out) override;
    void GetFilePath(ByteString& out) override;
    void GetBaseFolder(ByteString& out) override;
};

// Kind 3: the global library.
class CGetQuillmereGlbPath : public CGetPathEx {
public:
    void GetFolder(ByteString& out) override;
    void GetFilePath(ByteString& out) override;
    void GetBaseFolder(ByteString& out) override;
};

// Kind 4: the folder and file of the loader configuration.
class CGetPreSetPath : public CGetPathEx {
public:
    void GetFolder(ByteString& out) override;
    void GetFilePath(ByteString& out) override;
    void GetBaseFolder(ByteString& out) override;
};

// A new getter of the kind (0 to 4), owned by the caller; null for any other kind.
CGetPathEx* CreatePathGetter(int32_t kind);
