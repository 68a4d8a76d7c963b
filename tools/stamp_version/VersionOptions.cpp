/*
 * Builds a version description from the option texts in stages. Describe makes one string table
 * per translation, fills in the two version strings, applies the --string options and finally
 * reads the numeric versions. The order matters: AddString can only fill tables that exist, and
 * coming after the defaults lets it replace them. The first malformed option ends the work with a
 * reason in error.
 */
#include "VersionOptions.h"

#include <cctype>
#include <cstdio>

namespace stamp {

namespace {

// Exactly four digits are required, so the result fits 16 bits: "04B0" gives 1200. On false, value
// is left as it was.
bool ParseHex(const std::string& text, uint16_t& value)
{
    if (text.size() != 4)
        return false;
    unsigned parsed = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        parsed = parsed * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    value = static_cast<uint16_t>(parsed);
    return true;
}

// Up to four numbers from a version text ("1, 0, 0, 1" or "2.3.4.5").
void NumbersOf(const std::string& text, uint16_t (&numbers)[4])
{
    // The index moves on at the first digit of a run, so separators of any kind or length count
    // once: "1, 0, 0, 1" fills 1, 0, 0, 1. A fifth number ends the reading, and a text with fewer
    // than four leaves the remaining entries alone.
    int index = -1;
    bool inNumber = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!inNumber && ++index >= 4)
                return;
            inNumber = true;
            // Digits are added to what the entry already holds, so the entries must be zero on
            // entry.
            numbers[index] = static_cast<uint16_t>(numbers[index] * 10 + (c - '0'));
        } else {
            inNumber = false;
        }
    }
}

// Replaces the text of a string the table has, or adds it at the end.
void SetString(platform::VersionStringTable& table, const std::string& name, const std::string& text)
{
    // Names must match exactly, including case. A replaced string keeps its place in the table.
    for (auto& [existing, value] : table.strings) {
        if (existing == name) {
            value = text;
            return;
        }
    }
    table.strings.emplace_back(name, text);
}

bool AddString(const std::string& option, platform::VersionDescription& description, std::string& error)
{
    const size_t equals = option.find('=');
    // The first equals sign splits the option, so the text may contain more of them or be empty;
    // the name may not be empty.
    if (equals == std::string::npos || equals == 0) {
        error = "--string needs Name=Text: " + option;
        return false;
    }
    std::string name = option.substr(0, equals);
    const std::string text = option.substr(equals + 1);
    std::string table;
    // A colon after eight characters marks a table prefix: "040904b0:Comments=x" gives table
    // "040904B0" and name "Comments". The upper case is needed to match the key printed below.
    if (name.size() > 9 && name[8] == ':') {
        table = name.substr(0, 8);
        name = name.substr(9);
        for (char& c : table)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    bool placed = false;
    for (platform::VersionStringTable& candidate : description.tables) {
        char key[9];
        std::snprintf(key, sizeof key, "%04X%04X", candidate.language, candidate.codePage);
        if (!table.empty() && table != key)
            continue;
        SetString(candidate, name, text);
        placed = true;
    }
    // Describe makes at least one table, so an option without a prefix is always placed and this
    // error concerns a named table.
    if (!placed)
        error = "no translation for the string table " + table;
    return placed;
}

}  // namespace

std::optional<platform::VersionDescription> Describe(const Options& options, std::string& error)
{
    platform::VersionDescription description;
    const std::vector<std::string> translations =
        options.translations.empty() ? std::vector<std::string>{"0409:04B0"} : options.translations;
    for (const std::string& translation : translations) {
        uint16_t language = 0;
        uint16_t codePage = 0;
        if (translation.size() != 9 || translation[4] != ':' || !ParseHex(translation.substr(0, 4), language) ||
            !ParseHex(translation.substr(5), codePage)) {
            error = "--translation needs LLLL:CCCC in hexadecimal: " + translation;
            return std::nullopt;
        }
        description.translations.emplace_back(language, codePage);
        description.tables.push_back({language, codePage, {}});
    }

    const std::string productVersion = options.productVersion.empty() ? options.fileVersion : options.productVersion;
    for (platform::VersionStringTable& table : description.tables) {
        table.strings.emplace_back("FileVersion", options.fileVersion);
        table.strings.emplace_back("ProductVersion", productVersion);
    }
    for (const std::string& option : options.strings)
        if (!AddString(option, description, error))
            return std::nullopt;

    // --numeric sets both numeric versions. Without it each comes from its own text, so a product
    // version of "2.0" does not take over the file version's numbers.
    NumbersOf(options.numericVersion.empty() ? options.fileVersion : options.numericVersion,
              description.fileVersion);
    NumbersOf(options.numericVersion.empty() ? productVersion : options.numericVersion,
              description.productVersion);
    return description;
}

}  // namespace stamp
