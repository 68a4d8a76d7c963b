// stamp_version: writes a version block (file and product version, string
// tables, translations) into the version section of a Linux executable, so
// that GetFileVersionInfoA reads it as it reads a Windows executable's
// version resource. The section is replaced through objcopy.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "VersionOptions.h"
#include "platform/posix/internal/ExecutableVersion.h"

extern char** environ;

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int RunObjcopy(const std::string& executable, const std::string& blockFile)
{
    const std::string section = platform::kVersionSectionName;
    std::vector<std::string> arguments = {
        "objcopy", "--remove-section", section, "--add-section", section + "=" + blockFile,
        "--set-section-flags", section + "=noload,readonly", executable};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Writes a version block into a Linux executable"};
    std::string executable;
    stamp::Options options;
    app.add_option("executable", executable, "The executable to stamp")->required()->check(CLI::ExistingFile);
    app.add_option("--file-version", options.fileVersion, "FileVersion text, such as \"1, 0, 0, 1\"")->required();
    app.add_option("--product-version", options.productVersion, "ProductVersion text (default: the file version)");
    app.add_option("--numeric", options.numericVersion,
                   "Numeric version a.b.c.d of the fixed information (default: the numbers of the file version)");
    app.add_option("--translation", options.translations,
                   "Language and code page LLLL:CCCC in hexadecimal, one string table each (default 0409:04B0)");
    app.add_option("--string", options.strings,
                   "Name=Text for every string table, or LLLLCCCC:Name=Text for one of them");
    CLI11_PARSE(app, argc, argv);

    std::string error;
    const auto description = stamp::Describe(options, error);
    if (!description) {
        std::cerr << "stamp_version: " << error << "\n";
        return 2;
    }
    const std::vector<uint8_t> block = platform::BuildVersionBlock(*description);
    if (block.empty()) {
        std::cerr << "stamp_version: the version block would exceed 64 KiB\n";
        return 2;
    }
    const std::string blockFile = executable + ".version-block";
    if (!WriteFile(blockFile, block)) {
        std::cerr << "stamp_version: cannot write " << blockFile << "\n";
        return 1;
    }
    const int result = RunObjcopy(executable, blockFile);
    std::remove(blockFile.c_str());
    if (result != 0) {
        std::cerr << "stamp_version: objcopy failed on " << executable << "\n";
        return 1;
    }
    return 0;
}
