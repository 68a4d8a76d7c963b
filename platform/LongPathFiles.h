#pragma once
// File calls for paths of any length. Windows' "A" file calls refuse a path
// of MAX_PATH characters or more (CreateDirectoryA one longer than
// MAX_PATH - 12), \\?\ form or not, with ERROR_FILENAME_EXCED_RANGE. These
// take the same arguments, paths in the code page of the "A" calls; on
// Windows a path past the "A" calls' limit goes to the wide call in its long
// form (its full path, as Windows reads it, behind \\?\ or \\?\UNC\). The
// POSIX layer's "A" calls keep Windows' limit, and these are the same calls
// without it.
#include "platform/win_file.h"

HANDLE CreateFileLongA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);
DWORD GetFileAttributesLongA(LPCSTR fileName);
BOOL SetFileAttributesLongA(LPCSTR fileName, DWORD attributes);
BOOL CreateDirectoryLongA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL DeleteFileLongA(LPCSTR fileName);
BOOL RemoveDirectoryLongA(LPCSTR pathName);
BOOL MoveFileExLongA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
BOOL ReplaceFileLongA(LPCSTR replacedFileName, LPCSTR replacementFileName, LPCSTR backupFileName,
                      DWORD replaceFlags, LPVOID exclude, LPVOID reserved);
// A search started by FindFirstFileLongA goes on with FindNextFileLongA
// only, and ends with FindClose. The names found are in the code page of the
// "A" calls, as FindFirstFileA gives them.
HANDLE FindFirstFileLongA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileLongA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
