#pragma once
// The kernel object behind a file handle: an open host file descriptor and
// the access it was opened with. Closing the handle closes the descriptor,
// which also drops the share-mode locks the descriptor holds.
#include <unistd.h>

#include "platform/posix/internal/KernelObject.h"
#include "platform/win_file.h"

namespace platform {

class FileObject : public KernelObject {
public:
    FileObject(int descriptor, DWORD access) : descriptor_(descriptor), access_(access) {}
    ~FileObject() override { close(descriptor_); }

    int Descriptor() const { return descriptor_; }
    bool CanRead() const { return (access_ & GENERIC_READ) != 0; }
    bool CanWrite() const { return (access_ & GENERIC_WRITE) != 0; }

private:
    int descriptor_;
    DWORD access_;
};

// The file object of handle, or null when handle is no file handle.
inline FileObject* FileFromHandle(HANDLE handle)
{
    return dynamic_cast<FileObject*>(FromHandle(handle));
}

}  // namespace platform
