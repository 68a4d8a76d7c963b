#pragma once
// Turning the stamp tool's command-line texts into a version description.
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/internal/VersionBlockWriter.h"

namespace stamp {

struct Options {
    std::string fileVersion;
    std::string productVersion;           // defaults to the file version
    std::string numericVersion;           // "a.b.c.d"; defaults to the numbers in fileVersion
    std::vector<std::string> translations;  // "LLLL:CCCC" in hexadecimal; default 0409:04B0
    std::vector<std::string> strings;     // "Name=Text" for every table, or "LLLLCCCC:Name=Text"
};

// The description, or the reason why the options do not make one.
std::optional<platform::VersionDescription> Describe(const Options& options, std::string& error);

}  // namespace stamp
