#pragma once
// Turning the stamp tool's command-line texts into a version description,
// starting from the block the executable has, whose other strings and
// translations are kept.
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
    bool newBlock = false;                // start from nothing instead of the executable's block
};

// A version text of four numbers from 0 to 65535, separated by dots or by
// commas with optional blanks after them: "1.0.0.2", "1, 0, 0, 2".
bool IsFourNumbers(const std::string& text);

// The description, or the reason why the options do not make one. existing
// is the executable's block now, if it has one: its string tables and
// translations stay unless options.newBlock, or --translation names others.
std::optional<platform::VersionDescription> Describe(const Options& options,
                                                     const std::optional<platform::VersionDescription>& existing,
                                                     std::string& error);

}  // namespace stamp
