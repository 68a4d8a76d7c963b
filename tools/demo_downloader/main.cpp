// demo_downloader: appends one JSON line per start to a record file, then
// exits. The record file is %QL_DEMO_RECORD%, or launches.jsonl beside the
// program. Each line holds the arguments after the program name as text
// ("argv"; bytes that are not UTF-8 are replaced) and byte for byte in
// hexadecimal ("argv_hex"), the program name as given, and the current
// directory. On Windows the arguments are split from the program's own
// command line by the Windows rules, and the texts, which come in the active
// code page, are written as UTF-8.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/internal/ProgramArguments.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';

std::string AsText(const std::string& bytes)
{
    if (bytes.empty())
        return bytes;
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wideLength);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, text.data(), length, nullptr, nullptr);
    return text;
}

std::string OwnPath()
{
    std::string path(32768, '\0');
    path.resize(GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::string CurrentDirectory()
{
    std::string path(32768, '\0');
    path.resize(GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data()));
    return AsText(path);
}
#else
constexpr char kPathSeparator = '/';

std::string AsText(const std::string& bytes) { return bytes; }

std::string OwnPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string CurrentDirectory()
{
    std::error_code error;
    return std::filesystem::current_path(error).string();
}
#endif

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : bytes) {
        result += digits[c >> 4];
        result += digits[c & 0x0F];
    }
    return result;
}

std::string RecordFile()
{
    const char* configured = std::getenv("QL_DEMO_RECORD");
    if (configured && *configured)
        return configured;
    const std::string self = OwnPath();
    return self.substr(0, self.rfind(kPathSeparator) + 1) + "launches.jsonl";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
    nlohmann::json record;
    record["program"] = arguments.empty() ? "" : AsText(arguments[0]);
    record["argv"] = nlohmann::json::array();
    record["argv_hex"] = nlohmann::json::array();
    for (size_t i = 1; i < arguments.size(); ++i) {
        record["argv"].push_back(AsText(arguments[i]));
        record["argv_hex"].push_back(Hex(arguments[i]));
    }
    record["cwd"] = CurrentDirectory();

    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::ofstream out(RecordFile(), std::ios::app | std::ios::binary);
    out << line;
    return out.flush() ? 0 : 1;
}
