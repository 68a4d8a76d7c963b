#pragma once
// What the tests need from the host system beside the platform layer under
// test: the environment, temporary folders, the Windows path text of a test
// folder, a registry of their own, and whether they run under Wine. The
// Windows test programs run under Wine on the Linux build machine. This
// header includes no system header.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Whether the program runs under Wine (its ntdll exports wine_get_version).
// Tests skip what Wine does differently from Windows' documented behaviour.
bool RunningUnderWine();

// The path through which the test program reaches a folder of the build
// machine given by its host path: the path itself on Linux, the same path
// on Wine's drive Z: (the host root) on Windows.
std::string BuildMachinePath(const std::string& hostPath);
// The folder below which the tests make their temporary folders: in the
// build tree on Linux, in the user's temporary folder on Windows.
std::string TempRoot(const std::string& binaryDir);
unsigned long ProcessId();

// The process environment, which programs started by the test inherit.
std::optional<std::string> GetEnvironment(const std::string& name);
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Makes local time universal time for the code under test where the host
// can (on Linux through TZ); false when local time differs from it (on
// Windows the time zone is the machine's).
bool UseUniversalTime();

// The Windows path text the system code uses for a file or folder given by
// the path the test reaches it through: on Linux a Z: path of the host
// path (which the platform layer maps back to it), on Windows the path with
// backslashes.
std::string WindowsPathOf(const std::string& path);

// Makes the user's locale the one named (a POSIX name such as "ko_KR.UTF-8"
// or "C") for the code under test, where the host can: on Linux through
// LC_ALL, restored when the object goes. On Windows the user's locale is
// the machine's: Select succeeds only for that one.
class UserLocale {
public:
    UserLocale();
    ~UserLocale();
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    bool Select(const std::string& posixName);

private:
    std::optional<std::string> previous;
};

// The Windows path text of relative (backslashes) on drive letter of an
// isolated machine whose folder for that drive is driveFolder: on Linux
// "X:\relative", which the platform layer maps below the prefix to
// driveFolder; on Windows the real path of driveFolder\relative.
std::string PathOnDrive(char letter, const std::string& driveFolder, const std::string& relative);

// While it lives, the code under test has a machine of its own in folder:
// on Linux the platform layer's prefix (registry, named objects, drives)
// through QLUPDATER_PREFIX; on Windows a fresh key stands in for
// HKEY_LOCAL_MACHINE in this process. Scopes may nest.
class IsolatedMachine {
public:
    explicit IsolatedMachine(const std::string& folder);
    ~IsolatedMachine();
    IsolatedMachine(const IsolatedMachine&) = delete;
    IsolatedMachine& operator=(const IsolatedMachine&) = delete;

private:
    std::optional<std::string> previousPrefix;  // Linux
    void* machineKey = nullptr;                 // Windows: the HKEY standing in
    void* outerKey = nullptr;                   // Windows: the one before it
    std::string keyPath;                        // Windows: below HKEY_CURRENT_USER
};

// The owner, group and permission bits of a host file where the host keeps
// them (Linux); none on Windows.
struct Ownership {
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;
    bool operator==(const Ownership&) const = default;
};
std::optional<Ownership> OwnershipOf(const std::string& path);
// False where the host has no owners, or the change failed.
bool SetOwnership(const std::string& path, const Ownership& ownership);

// An empty file system of its own (a small tmpfs) mounted on a host folder,
// in a mount namespace private to this process, where the host allows it
// (Linux as root); unmounted when the object goes.
class OtherVolume {
public:
    explicit OtherVolume(const std::string& hostFolder);
    ~OtherVolume();
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;

    bool Mounted() const { return mounted; }

private:
    std::string folder;
    bool mounted = false;
};

// Starts recording what the platform layer puts on the disk, where it can
// be seen (the POSIX layer); false elsewhere.
bool StartRecordingFlushes();
// Since then, in order: "file PATH" for each file flushed, "folder PATH"
// for each folder synced after a rename, with canonical host paths.
std::vector<std::string> RecordedFlushes();

// Makes a symbolic link at link that points to target (a folder link when
// folder is true), where the host lets the test make one; false elsewhere.
bool MakeSymbolicLink(const std::string& link, const std::string& target, bool folder);

}  // namespace testsupport
