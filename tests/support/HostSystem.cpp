/*
 * Gives tests one set of host helpers in two builds, Windows (also under Wine) and POSIX, chosen
 * when compiling. The plain functions cover environment, paths, locale, file ownership, links and
 * flush records. The scoped objects may change state of the whole process, such as an environment
 * variable, a registry mapping or a mount, and undo it when destroyed, so nested ones must end in
 * reverse order. Where a platform cannot do something, the answer is false, nullopt or an empty
 * list, which callers have to check.
 */
#include "tests/support/HostSystem.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/Paths.h"
#include "platform/posix/internal/FlushRecord.h"
#endif

namespace testsupport {

std::optional<std::string> GetEnvironment(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing gives an empty string, not nullopt; the restoring destructors rely
    // on that difference.
    if (!value)
        return std::nullopt;
    return std::string(value);
}

#if defined(_WIN32)

namespace {

// The POSIX locale name as a Windows locale name: "ko_KR.UTF-8" is "ko-KR";
// the C locale is US English.
std::string WindowsLocaleName(const std::string& posixName)
{
    if (posixName == "C" || posixName == "POSIX")
        return "en-US";
    // Without a dot, find() gives npos and substr() keeps the whole name, so "ja_JP" becomes
    // "ja-JP".
    std::string name = posixName.substr(0, posixName.find('.'));
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

// The key HKEY_LOCAL_MACHINE is redirected to at present, or null for the real one. A nested
// IsolatedMachine saves it and puts it back.
HKEY g_machineOverride = nullptr;

}  // namespace

bool RunningUnderWine()
{
    // ntdll is loaded in every Windows process, and only Wine's exports this function.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string BuildMachinePath(const std::string& hostPath)
{
    // Wine maps Z: to the host's root by default, so "/home/a" becomes "Z:/home/a"; a path with a
    // drive letter stays as it is.
    return hostPath.starts_with("/") ? "Z:" + hostPath : hostPath;
}

std::string TempRoot(const std::string&)
{
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return (std::filesystem::path(folder) / "qlupdater-tests").string();
}

unsigned long ProcessId()
{
    return GetCurrentProcessId();
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
    // The run-time library removes a variable set to nothing; Windows keeps
    // it, empty, in the block that the system's calls read.
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string& name)
{
    _putenv_s(name.c_str(), "");
}

std::string WindowsPathOf(const std::string& path)
{
    std::string text = path;
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

bool UseUniversalTime()
{
    TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetTimeZoneInformation(&zone);
    // Changes nothing, only checks. London has Bias 0 all year, but in summer DaylightBias is -60
    // and the answer is false.
    return zone.Bias == 0 && (kind != TIME_ZONE_ID_DAYLIGHT || zone.DaylightBias == 0);
}

std::string PathOnDrive(char, const std::string& driveFolder, const std::string& relative)
{
    // No drive is made here: the folder standing for it is used directly. An empty relative path
    // adds no trailing backslash.
    return WindowsPathOf(relative.empty() ? driveFolder : driveFolder + "\\" + relative);
}

UserLocale::UserLocale() = default;
UserLocale::~UserLocale() = default;

bool UserLocale::Select(const std::string& posixName)
{
    wchar_t current[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(current, LOCALE_NAME_MAX_LENGTH) == 0)
        return false;
    // The user's locale is compared, not changed. The name is widened byte by byte below, so it
    // must be ASCII.
    const std::string wanted = WindowsLocaleName(posixName);
    return std::wstring(current) == std::wstring(wanted.begin(), wanted.end());
}

IsolatedMachine::IsolatedMachine(const std::string& folder)
    : outerKey(g_machineOverride),
      keyPath("Software\\qlupdater-tests\\" + std::filesystem::path(folder).filename().string())
{
    HKEY key = nullptr;
    // If the key cannot be made, machineKey is not set and the destructor leaves the registry
    // alone.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    machineKey = key;
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
    g_machineOverride = key;
}

IsolatedMachine::~IsolatedMachine()
{
    if (!machineKey)
        return;
    // The mapping goes back first, so that HKEY_LOCAL_MACHINE never refers to a key already closed
    // and deleted. A null outerKey restores the system's own.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, static_cast<HKEY>(outerKey));
    g_machineOverride = static_cast<HKEY>(outerKey);
    RegCloseKey(static_cast<HKEY>(machineKey));
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath.c_str());
}

std::optional<Ownership> OwnershipOf(const std::string&) { return std::nullopt; }

bool SetOwnership(const std::string&, const Ownership&) { return false; }

OtherVolume::OtherVolume(const std::string& hostFolder) : folder(hostFolder) {}

OtherVolume::~OtherVolume() = default;

bool StartRecordingFlushes() { return false; }

std::vector<std::string> RecordedFlushes() { return {}; }

bool MakeSymbolicLink(const std::string& link, const std::string& target, bool folder)
{
    const auto wide = [](const std::string& path) {
        // The bytes are taken as UTF-8, whatever the active code page is.
        return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
    };
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const DWORD flags = kUnprivileged | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    // Wine reports success and makes nothing.
    return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags) != 0 &&
           GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else

bool RunningUnderWine()
{
    return false;
}

std::string BuildMachinePath(const std::string& hostPath)
{
    return hostPath;
}

std::string TempRoot(const std::string& binaryDir)
{
    return binaryDir + "/test-tmp";
}

unsigned long ProcessId()
{
    return static_cast<unsigned long>(getpid());
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name)
{
    unsetenv(name.c_str());
}

std::string WindowsPathOf(const std::string& path)
{
    return platform::ToWindowsPath(std::filesystem::absolute(path).string());
}

bool UseUniversalTime()
{
    // The C library reads the new TZ value at tzset(). The setting stays for the rest of the
    // process.
    SetEnvironment("TZ", "UTC0");
    tzset();
    return true;
}

std::string PathOnDrive(char letter, const std::string&, const std::string& relative)
{
    return std::string(1, letter) + ":\\" + relative;
}

UserLocale::UserLocale() : previous(GetEnvironment("LC_ALL")) {}

// A variable that was absent before is removed rather than left empty.
UserLocale::~UserLocale()
{
    if (previous)
        SetEnvironment("LC_ALL", *previous);
    else
        UnsetEnvironment("LC_ALL");
}

bool UserLocale::Select(const std::string& posixName)
{
    SetEnvironment("LC_ALL", posixName);
    return true;
}

IsolatedMachine::IsolatedMachine(const std::string& folder) : previousPrefix(GetEnvironment("QLUPDATER_PREFIX"))
{
    SetEnvironment("QLUPDATER_PREFIX", folder);
}

IsolatedMachine::~IsolatedMachine()
{
    if (previousPrefix)
        SetEnvironment("QLUPDATER_PREFIX", *previousPrefix);
    else
        UnsetEnvironment("QLUPDATER_PREFIX");
}

std::optional<Ownership> OwnershipOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    return Ownership{info.st_uid, info.st_gid, static_cast<unsigned>(info.st_mode & 07777)};
}

bool SetOwnership(const std::string& path, const Ownership& ownership)
{
    // The owner changes first because chown may clear the set-user-ID and set-group-ID bits, which
    // chmod then sets again.
    return chown(path.c_str(), ownership.owner, ownership.group) == 0 && chmod(path.c_str(), ownership.mode) == 0;
}

namespace {

// Takes this process into a mount namespace of its own, once, so that its
// mounts reach no other process.
bool PrivateMounts()
{
    // A new namespace can still share mount events with the old one, hence the recursive
    // MS_PRIVATE. The outcome is kept, so a failed first try is not repeated.
    static const bool made = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

}  // namespace

OtherVolume::OtherVolume(const std::string& hostFolder) : folder(hostFolder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The mount is tried only once the namespace is private. If any step fails, mounted is false
    // and the folder stays on its own volume.
    mounted = !error && PrivateMounts() && mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m") == 0;
}

OtherVolume::~OtherVolume()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are open.
    if (mounted)
        umount2(folder.c_str(), MNT_DETACH);
}

bool StartRecordingFlushes()
{
    platform::StartRecordingFlushes();
    return true;
}

std::vector<std::string> RecordedFlushes()
{
    std::vector<std::string> flushes = platform::RecordedFlushes();
    for (std::string& flush : flushes) {
        // A record is a word, a space and a path: "x /a/../b" becomes "x /b". Only the first space
        // splits, so paths may contain spaces.
        const size_t space = flush.find(' ');
        std::error_code error;
        // The weak form also accepts a path whose last parts no longer exist. On an error the
        // record stays as it was.
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(flush.substr(space + 1), error);
        if (!error)
            flush = flush.substr(0, space + 1) + canonical.string();
    }
    return flushes;
}

bool MakeSymbolicLink(const std::string& link, const std::string& target, bool)
{
    // POSIX links do not distinguish files from folders, so the last argument is ignored. The
    // target need not exist.
    return symlink(target.c_str(), link.c_str()) == 0;
}

#endif

}  // namespace testsupport
