// A DLL planted beside a program under the name of a system DLL it uses
// (version.dll, bcrypt.dll), as someone who can write to the program's
// folder could plant one. Loaded into a process, it creates the file of its
// own path with ".loaded" appended. Its functions (PlantedDll.def) refuse.
#include <windows.h>

#include <string>

extern "C" DWORD WINAPI PlantedRefusal() { return 0; }
// A failed NTSTATUS, for the CNG names.
extern "C" LONG WINAPI PlantedFailedStatus() { return static_cast<LONG>(0xC0000001); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    HANDLE marker = CreateFileA((std::string(path, length) + ".loaded").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}
