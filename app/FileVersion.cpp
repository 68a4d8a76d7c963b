#include "app/FileVersion.h"

#include <cstring>
#include <vector>

#include "platform/win32.h"

namespace {

// Reads the version block of the file and the "FileVersion" string of the
// string table its translation list points at.
bool ReadFileVersion(const char* path, ByteString& out)
{
    const DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    if (size == 0)
        return false;
    std::vector<char> block(static_cast<size_t>(size) + 1, 0);
    void* translation = nullptr;
    UINT translationSize = 0;
    if (!GetFileVersionInfoA(path, 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &translationSize))
        return false;

    ByteString subBlock;
    if (translationSize == 4) {
        // One language and code page: their eight hexadecimal digits.
        const BYTE* pair = static_cast<const BYTE*>(translation);
        subBlock = FormatText("\\StringFileInfo\\%02X%02X%02X%02X\\FileVersion", pair[1], pair[0], pair[3], pair[2]);
    } else {
        // Several pairs: the user's language with the Unicode code page.
        subBlock = FormatText("\\StringFileInfo\\%04X04B0\\FileVersion", GetUserDefaultLangID());
    }
    void* text = nullptr;
    UINT textSize = 0;
    if (!VerQueryValueA(block.data(), subBlock.c_str(), &text, &textSize))
        return false;
    // A value stored as binary rather than text need not end in a zero:
    // it is read no further than its own length.
    const char* value = static_cast<const char*>(text);
    out.assign(value, strnlen(value, textSize));
    return true;
}

}  // namespace

bool GetFileVersion(const ByteString& path, ByteString& out)
{
    if (path.empty() || _access(path.c_str(), 0) != 0)
        return false;
    return ReadFileVersion(path.c_str(), out);
}

void GetOwnFileVersion(ByteString& out)
{
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0)
        return;
    ReadFileVersion(path, out);
}
