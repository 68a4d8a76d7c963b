#pragma once
// Maps Windows path texts to host paths. X:\a\b becomes
// $QLUPDATER_PREFIX/drive_x/a/b (drive letter lower-cased, backslashes become
// slashes), Z:\ is the host root, and a relative path stays relative to the
// current directory. QLUPDATER_PREFIX defaults to ~/.qlupdater. Only whole
// characters of the active code page are separators; the host's names are
// the path's bytes as they are. Names are read as Windows reads them: the
// dots and spaces that end a component are dropped, and a component that
// does not exist as written finds one that differs from it only in letter
// case.
#include <string>

namespace platform {

// The prefix folder (host path, no trailing slash).
std::string Prefix();
// The host path for a Windows path text, looked up as described above.
std::string ToHostPath(const std::string& windowsPath);
// The Windows path text (a Z: path) for an absolute host path.
std::string ToWindowsPath(const std::string& hostPath);

}  // namespace platform
