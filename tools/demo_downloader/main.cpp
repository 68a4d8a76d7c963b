// demo_downloader: appends one JSON line per start to a record file, then
// exits. The record file is $QL_DEMO_RECORD, or launches.jsonl beside the
// program. Each line holds the arguments after the program name as text
// ("argv"; bytes that are not UTF-8 are replaced) and byte for byte in
// hexadecimal ("argv_hex"), the program name as given, and the current
// directory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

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
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "launches.jsonl").string();
}

}  // namespace

int main(int argc, char** argv)
{
    nlohmann::json record;
    record["program"] = argc > 0 ? argv[0] : "";
    record["argv"] = nlohmann::json::array();
    record["argv_hex"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) {
        record["argv"].push_back(argv[i]);
        record["argv_hex"].push_back(Hex(argv[i]));
    }
    std::error_code error;
    record["cwd"] = std::filesystem::current_path(error).string();

    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::ofstream out(RecordFile(), std::ios::app | std::ios::binary);
    out << line;
    return out.flush() ? 0 : 1;
}
