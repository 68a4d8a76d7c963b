// stamp_version: writes a version block (file and product version, string
// tables, translations) into an executable, where GetFileVersionInfoA finds
// it: the version section of a Linux executable, or the version resource of
// a Windows executable, replaced in place. The strings and translations the
// executable's block has now (CompanyName, FileDescription, ...) are kept,
// with the new versions, unless --new-block says to start from nothing.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "ExistingVersion.h"
#include "Stampers.h"
#include "VersionOptions.h"

int main(int argc, char** argv)
{
    CLI::App app{"Writes a version block into a Linux executable, or into a Windows executable's version resource"};
    std::string executable;
    stamp::Options options;
    app.add_option("executable", executable, "The executable to stamp")->required()->check(CLI::ExistingFile);
    app.add_option("--file-version", options.fileVersion,
                   "FileVersion text, four numbers such as 1.0.0.1 or \"1, 0, 0, 1\"")->required();
    app.add_option("--product-version", options.productVersion, "ProductVersion text (default: the file version)");
    app.add_option("--numeric", options.numericVersion,
                   "Numeric version a.b.c.d of the fixed information (default: the numbers of the file version)");
    app.add_option("--translation", options.translations,
                   "Language and code page LLLL:CCCC in hexadecimal, one string table each (default 0409:04B0)");
    app.add_option("--string", options.strings,
                   "Name=Text for every string table, or LLLLCCCC:Name=Text for one of them");
    app.add_flag("--new-block", options.newBlock,
                 "Drop the strings and translations the executable has now instead of keeping them");
    CLI11_PARSE(app, argc, argv);

    std::string error;
    const auto description = stamp::Describe(options, stamp::ReadExistingVersion(executable), error);
    if (!description) {
        std::cerr << "stamp_version: " << error << "\n";
        return 2;
    }
    const std::vector<uint8_t> block = platform::BuildVersionBlock(*description);
    if (block.empty()) {
        std::cerr << "stamp_version: the version block would exceed 64 KiB\n";
        return 2;
    }
    const bool stamped = stamp::IsWindowsExecutable(executable) ? stamp::StampPe(executable, block, error)
                                                                 : stamp::StampElf(executable, block, error);
    if (!stamped) {
        std::cerr << "stamp_version: " << error << "\n";
        return 1;
    }
    return 0;
}
