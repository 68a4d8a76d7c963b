#pragma once
// Where the downloader lives: the install directory from the registry value
// "DefaultPath", or a fixed folder on the system drive.
#include "common/ByteString.h"

// Reads "DefaultPath" into a buffer of MAX_PATH bytes.
bool ReadDefaultPath(char* buffer);
// The maker's install root, ending with a backslash.
void GetInstallRoot(ByteString& out);
// The full path of the downloader executable.
ByteString GetDownloaderPath();
