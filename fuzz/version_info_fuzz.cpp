// Reads the version resource of an arbitrary file, as Windows (PE) or Linux
// (ELF) executable, through the version API exactly as the updater asks for
// a file's version: size, block, translation table, then the FileVersion
// text under the language the table picks. Every pointer the API hands out
// must lie inside the caller's block, and every A text must end inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/Paths.h"
#include "platform/win32.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// One file per fuzzing process, rewritten for every input.
const std::string& InputFile()
{
    static const std::string path = [] {
        const char* shm = "/dev/shm";
        const std::filesystem::path folder = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        return (folder / ("ql-version-fuzz-" + std::to_string(getpid()) + ".exe")).string();
    }();
    return path;
}

struct RemoveInputFile {
    ~RemoveInputFile() { std::remove(InputFile().c_str()); }
} removeAtExit;

bool Query(const std::vector<uint8_t>& block, const char* subBlock, const uint8_t*& value, UINT& length)
{
    LPVOID pointer = nullptr;
    length = 0;
    if (!VerQueryValueA(block.data(), subBlock, &pointer, &length))
        return false;
    value = static_cast<const uint8_t*>(pointer);
    Check(value >= block.data() && value <= block.data() + block.size());
    Check(length <= static_cast<size_t>(block.data() + block.size() - value));
    return true;
}

// A value stored as text comes from the A texts behind the block and ends in
// a zero within its length; one stored as binary is the block's own bytes,
// inside the block, and need not end in a zero.
void CheckText(const std::vector<uint8_t>& block, const char* subBlock)
{
    const uint8_t* text = nullptr;
    UINT length = 0;
    if (!Query(block, subBlock, text, length) || length == 0)
        return;
    const size_t blockSize = block[0] | block[1] << 8;
    if (text >= block.data() + blockSize)
        Check(std::memchr(text, 0, length) != nullptr);
    else
        Check(text + length <= block.data() + blockSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(InputFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Check(static_cast<bool>(out.flush()));
    }
    const std::string path = platform::ToWindowsPath(InputFile());

    DWORD handle = 1;
    const DWORD infoSize = GetFileVersionInfoSizeA(path.c_str(), &handle);
    Check(handle == 0);
    if (infoSize == 0)
        return 0;
    // A buffer one byte short is refused without being overrun.
    std::vector<uint8_t> shortBlock(infoSize - 1);
    Check(!GetFileVersionInfoA(path.c_str(), 0, infoSize - 1, shortBlock.data()));

    std::vector<uint8_t> block(infoSize);
    Check(GetFileVersionInfoA(path.c_str(), 0, infoSize, block.data()));
    const uint8_t* root = nullptr;
    UINT rootLength = 0;
    Query(block, "\\", root, rootLength);
    const uint8_t* translation = nullptr;
    UINT translationLength = 0;
    if (!Query(block, "\\VarFileInfo\\Translation", translation, translationLength))
        return 0;

    char subBlock[64];
    if (translationLength == 4) {
        std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%02X%02X%02X%02X\\FileVersion",
                      translation[1], translation[0], translation[3], translation[2]);
    } else {
        std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04X04B0\\FileVersion",
                      GetUserDefaultLangID());
    }
    CheckText(block, subBlock);
    CheckText(block, "\\StringFileInfo\\040904B0\\ProductVersion");
    return 0;
}
