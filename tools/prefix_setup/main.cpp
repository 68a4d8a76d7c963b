// prefix_setup: works on the prefix named by QLUPDATER_PREFIX (or --prefix).
//   prefix_setup default-path 'D:\Games'          DefaultPath of the install key
//   prefix_setup install FILE 'D:\Games\x.exe'     copies FILE to that path
//   prefix_setup version 'D:\Games\x.exe'          prints its FileVersion
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/FileVersion.h"
#include "platform/posix/Paths.h"
#include "platform/win32.h"

namespace {

// Creates the install key if it does not exist yet and opens it otherwise, so it also works on a
// fresh prefix. An existing DefaultPath is overwritten.
int WriteDefaultPath(const std::string& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SoftWare\\Quillmere", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::cerr << "prefix_setup: cannot open the install key\n";
        return 1;
    }
    // The size of a REG_SZ value counts the closing zero byte: 'D:\Games' has 8 characters and is
    // written as 9 bytes.
    const LONG result = RegSetValueExA(key, "DefaultPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                       static_cast<DWORD>(path.size() + 1));
    // Closed before the result is looked at, so that the handle is released on failure too.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        std::cerr << "prefix_setup: cannot write DefaultPath\n";
        return 1;
    }
    return 0;
}

// The two paths are of different kinds: source is a path of the host system, target a Windows path
// that ToHostPath maps to a host path.
int Install(const std::string& source, const std::string& target)
{
    const std::filesystem::path host = platform::ToHostPath(target);
    std::error_code error;
    std::filesystem::create_directories(host.parent_path(), error);
    // Sets error anew, which is why the result of create_directories is not tested: if the folder
    // could not be made, the copy fails and reports it. A file already at the target is replaced.
    std::filesystem::copy_file(source, host, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::cerr << "prefix_setup: cannot install " << source << " as " << target << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}

int PrintVersion(const std::string& path)
{
    // Filled by GetFileVersion and printed only when that succeeds, so standard output holds the
    // version text alone; failures go to standard error with exit code 1.
    ByteString version;
    if (!GetFileVersion(path, version)) {
        std::cerr << "prefix_setup: no FileVersion in " << path << "\n";
        return 1;
    }
    std::cout << version << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Prepares a prefix for the updater"};
    // Exactly one subcommand has to be given; the chain of tests at the end of main relies on it.
    app.require_subcommand(1);
    std::string prefix;
    app.add_option("--prefix", prefix, "The prefix folder (default: $QLUPDATER_PREFIX)");

    std::string defaultPath;
    CLI::App* setPath = app.add_subcommand("default-path", "Writes DefaultPath of the install key");
    setPath->add_option("path", defaultPath, "The install directory, a Windows path")->required();

    std::string source;
    std::string target;
    CLI::App* install = app.add_subcommand("install", "Copies a file to a Windows path below the prefix");
    install->add_option("file", source, "The file to install")->required()->check(CLI::ExistingFile);
    install->add_option("path", target, "Where to install it, a Windows path")->required();

    std::string program;
    CLI::App* version = app.add_subcommand("version", "Prints the FileVersion of a program");
    version->add_option("path", program, "The program, a Windows path")->required();

    CLI11_PARSE(app, argc, argv);
    // The commands take no prefix argument, so --prefix works by replacing the environment
    // variable, and that has to happen before any of them runs. Without the option the inherited
    // value stays.
    if (!prefix.empty())
        setenv("QLUPDATER_PREFIX", prefix.c_str(), 1);
    if (*setPath)
        return WriteDefaultPath(defaultPath);
    if (*install)
        return Install(source, target);
    // Only the version subcommand is left here, as parsing has made sure that one was given.
    return PrintVersion(program);
}
