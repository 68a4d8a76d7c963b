#pragma once
// A fresh prefix for an extraction test: drive C with the install folder
// C:\inst\ as destination (its real path on Windows), a scratch folder, the
// archives made at build time by tests/extract/make-archives, and checks on
// what was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/HostSystem.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"

namespace archivetest {

namespace fs = std::filesystem;

// A test's file name (UTF-8) as a path, on Windows too.
inline fs::path HostFile(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

// Holds a file open with a share mode until destroyed, as a running
// program holds its executable.
class FileHolder {
public:
    FileHolder(const std::string& path, DWORD access, DWORD shareMode)
        : file_(CreateFileA(path.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~FileHolder()
    {
        if (Holding())
            CloseHandle(file_);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holding() const { return file_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE file_;
};

// The times of a file through the platform, in seconds since 1970.
struct FileTimes {
    int64_t access = -1;
    int64_t modification = -1;
};

inline FileTimes TimesOf(const std::string& windowsPath)
{
    FileTimes times;
    HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return times;
    FILETIME access{}, modification{};
    if (GetFileTime(file, nullptr, &access, &modification)) {
        auto seconds = [](const FILETIME& time) {
            const int64_t ticks = (int64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
            return (ticks - 116444736000000000) / 10000000;
        };
        times.access = seconds(access);
        times.modification = seconds(modification);
    }
    CloseHandle(file);
    return times;
}

// What a folder holds, as the platform's calls see it: each file's content and
// "/" for each folder, keyed by the path below the folder (backslashes, the
// names' bytes in the active code page).
using Tree = std::map<std::string, std::string>;

inline void CollectTree(const std::string& folder, const std::string& relative, Tree& tree)
{
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + relative + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[path] = "/";
            CollectTree(folder, path + "\\", tree);
            continue;
        }
        std::string content;
        HANDLE file = CreateFileA((folder + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        char buffer[4096];
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            content.append(buffer, got);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        tree[path] = content;
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// The tree below folder (a Windows path ending with a backslash).
inline Tree TreeOf(const std::string& folder)
{
    Tree tree;
    CollectTree(folder, "", tree);
    return tree;
}

class ArchiveFixture : public ::testing::Test {
protected:
    testsupport::ScopedPrefix prefix{"extract"};
    bool universalTime = false;
    // The destination folder as the extraction gets it.
    const std::string destination = prefix.DrivePath('c', "inst\\");

    void SetUp() override
    {
        universalTime = testsupport::UseUniversalTime();  // DOS times of entries are then UTC
        fs::create_directories(prefix.Drive('c'));
        fs::create_directories(Scratch());
    }

    std::string Host(const std::string& relative) const { return prefix.Path() + "/" + relative; }
    std::string Scratch() const { return Host("scratch"); }
    // A file below the destination: its Windows path text (relative with
    // backslashes), and its host path (relative with slashes).
    std::string Target(const std::string& relative) const { return destination + relative; }
    std::string Installed(const std::string& relative) const { return prefix.Drive('c') + "/inst/" + relative; }

    // An archive made at build time (tests/extract/make-archives).
    static std::string Archive(const std::string& name)
    {
        const std::string bytes = ReadHostFile(testsupport::BinaryDir() + "/tests/archives/" + name);
        if (bytes == "<missing>")
            ADD_FAILURE() << "the build made no archive " << name;
        return bytes;
    }

    static void WriteHostFile(const std::string& path, const std::string& content)
    {
        fs::create_directories(HostFile(path).parent_path());
        std::ofstream(HostFile(path), std::ios::binary) << content;
    }

    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream in(HostFile(path), std::ios::binary);
        if (!in)
            return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Whether a read-only file refuses to be opened for writing. Wine run as
    // root lets it be (its read-only attribute is the file's Unix write
    // permission, which root does not need), where Windows refuses.
    bool ReadOnlyIsEnforced() const
    {
        WriteHostFile(Host("scratch/read-only-probe"), "probe");
        const std::string probe = testsupport::WindowsPathOf(Host("scratch/read-only-probe"));
        SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        const bool refused = file == INVALID_HANDLE_VALUE;
        if (!refused)
            CloseHandle(file);
        SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(probe.c_str());
        return refused;
    }

    // Every file or folder below the prefix outside the destination and the
    // scratch folder: anything here was written by an entry that escaped.
    std::vector<std::string> WrittenOutsideDestination() const
    {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(prefix.Path())) {
            const std::string path = fs::relative(item.path(), prefix.Path()).generic_string();
            const bool allowed = path == "drive_c" || path == "drive_c/inst" || path.starts_with("drive_c/inst/") ||
                                 path == "scratch" || path.starts_with("scratch/");
            if (!allowed)
                found.push_back(path);
        }
        return found;
    }
};

}  // namespace archivetest
