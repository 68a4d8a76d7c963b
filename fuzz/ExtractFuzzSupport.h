#pragma once
// Runs an extraction action on arbitrary archive bytes in a scratch folder
// of this process and checks that nothing was written anywhere but below
// the destination. The scratch folder holds the prefix that the Windows
// paths map into and the current directory, which must both stay free of
// anything else; the destination is emptied after every input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/ExtractAction.h"

namespace extractfuzz {

namespace fs = std::filesystem;

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Scratch {
    fs::path folder;
    fs::path prefix;
    fs::path currentDirectory;
    fs::path destination;  // the host folder of kDestination

    Scratch()
    {
        const fs::path shm = "/dev/shm";
        folder = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                 ("ql-extract-fuzz-" + std::to_string(getpid()));
        prefix = folder / "prefix";
        currentDirectory = folder / "cwd";
        destination = prefix / "drive_c" / "install" / "out";
        fs::remove_all(folder);
        fs::create_directories(currentDirectory);
        fs::create_directories(prefix);
        setenv("QLUPDATER_PREFIX", prefix.c_str(), 1);
        fs::current_path(currentDirectory);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::current_path("/", ignored);
        fs::remove_all(folder, ignored);
    }
};

inline constexpr const char* kDestination = "C:\\install\\out\\";

inline Scratch& TheScratch()
{
    static Scratch scratch;
    return scratch;
}

// True when path is the destination, one of its ancestors up to the prefix,
// or lies below the destination.
inline bool Allowed(const Scratch& scratch, const fs::path& path)
{
    const fs::path relative = path.lexically_relative(scratch.destination);
    if (!relative.empty() && *relative.begin() != "..")
        return true;
    for (fs::path up = scratch.destination; up != scratch.prefix; up = up.parent_path())
        if (path == up)
            return true;
    return false;
}

inline void CheckNothingOutside(const Scratch& scratch)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.folder))
        Check(entry.path() == scratch.prefix || entry.path() == scratch.currentDirectory);
    Check(fs::is_empty(scratch.currentDirectory));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.prefix))
        Check(Allowed(scratch, entry.path()));
}

// Extracts data with action into the destination, checks where the files
// went, and empties the destination for the next input.
inline int32_t RunExtraction(IExtractAction& action, const uint8_t* data, size_t size)
{
    Scratch& scratch = TheScratch();
    const int32_t result =
        action.Extract(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), kDestination);
    Check(result == kExtractSucceeded || result == kExtractOpenFailed || result == kExtractBadArguments ||
          result == kExtractFailed || result == kExtractFileInUse);
    CheckNothingOutside(scratch);
    std::error_code ignored;
    fs::remove_all(scratch.prefix / "drive_c", ignored);
    return result;
}

}  // namespace extractfuzz
