#include "update/WorkFolderLock.h"

#include "platform/LongPathFiles.h"

namespace {

HANDLE OpenLock(const ByteString& folder)
{
    return CreateFileLongA((folder + kWorkFolderLockName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The run that lets the folder go may remove it just between this run's
// making it and opening the lock: the lock is then tried once more.
WorkFolderLock::WorkFolderLock(const ByteString& workFolder, bool create)
    : folder(workFolder), file(INVALID_HANDLE_VALUE)
{
    for (int attempt = 0; attempt < 2 && file == INVALID_HANDLE_VALUE; ++attempt) {
        if (create)
            CreateDirectoryLongA(folder.c_str(), nullptr);
        file = OpenLock(folder);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PATH_NOT_FOUND)
            break;
    }
}

WorkFolderLock::~WorkFolderLock()
{
    if (!Owned())
        return;
    CloseHandle(file);
    DeleteFileLongA((folder + kWorkFolderLockName).c_str());
    RemoveDirectoryLongA(folder.substr(0, folder.size() - 1).c_str());
}

bool WorkFolderLock::Owned() const
{
    return file != INVALID_HANDLE_VALUE;
}
