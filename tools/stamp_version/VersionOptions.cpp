#include "VersionOptions.h"

#include <algorithm>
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

// The strings of the executable's table for this language and code page,
// less a text of blanks only: room a build leaves for a later, larger stamp.
std::vector<std::pair<std::string, std::string>> KeptStrings(
    const std::optional<platform::VersionDescription>& existing, uint16_t language, uint16_t codePage)
{
    std::vector<std::pair<std::string, std::string>> kept;
    if (!existing)
        return kept;
    for (const platform::VersionStringTable& table : existing->tables) {
        if (table.language != language || table.codePage != codePage)
            continue;
        for (const auto& entry : table.strings)
            if (entry.second.find_first_not_of(' ') != std::string::npos)
                kept.push_back(entry);
    }
    return kept;
}

// The translations the new block has: those named, else the executable's,
// else U.S. English in Unicode.
bool ChooseTranslations(const Options& options, const std::optional<platform::VersionDescription>& existing,
                        std::vector<std::pair<uint16_t, uint16_t>>& chosen, std::string& error)
{
    for (const std::string& translation : options.translations) {
        uint16_t language = 0;
        uint16_t codePage = 0;
        if (translation.size() != 9 || translation[4] != ':' || !ParseHex(translation.substr(0, 4), language) ||
            !ParseHex(translation.substr(5), codePage)) {
            error = "--translation needs LLLL:CCCC in hexadecimal: " + translation;
            return false;
        }
        chosen.emplace_back(language, codePage);
    }
    if (chosen.empty() && existing) {
        chosen = existing->translations;
        for (const platform::VersionStringTable& table : existing->tables)
            if (std::find(chosen.begin(), chosen.end(), std::make_pair(table.language, table.codePage)) == chosen.end())
                chosen.emplace_back(table.language, table.codePage);
    }
    if (chosen.empty())
        chosen.emplace_back(0x0409, 0x04B0);
    return true;
}

bool CheckVersionText(const char* option, const std::string& text, std::string& error)
{
    if (text.empty() || IsFourNumbers(text))
        return true;
    error = std::string(option) + " must be four numbers from 0 to 65535, such as 1.0.0.2 or \"1, 0, 0, 2\": " + text;
    return false;
}

}  // namespace

bool IsFourNumbers(const std::string& text)
{
    size_t at = 0;
    for (int number = 0; number < 4; ++number) {
        if (number > 0) {
            if (at >= text.size() || (text[at] != '.' && text[at] != ','))
                return false;
            const bool comma = text[at++] == ',';
            while (comma && at < text.size() && text[at] == ' ')
                ++at;
        }
        const size_t digits = at;
        unsigned value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - digits < 5)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        if (at == digits || value > 0xFFFF)
            return false;
    }
    return at == text.size();
}

std::optional<platform::VersionDescription> Describe(const Options& options,
                                                     const std::optional<platform::VersionDescription>& existing,
                                                     std::string& error)
{
    if (!CheckVersionText("--file-version", options.fileVersion, error) ||
        !CheckVersionText("--product-version", options.productVersion, error) ||
        !CheckVersionText("--numeric", options.numericVersion, error))
        return std::nullopt;
    if (options.fileVersion.empty()) {
        error = "--file-version must be four numbers, such as 1.0.0.2";
        return std::nullopt;
    }
    const std::optional<platform::VersionDescription> base = options.newBlock ? std::nullopt : existing;
    platform::VersionDescription description;
    if (!ChooseTranslations(options, base, description.translations, error))
        return std::nullopt;
    for (const auto& [language, codePage] : description.translations)
        description.tables.push_back({language, codePage, KeptStrings(base, language, codePage)});

    const std::string productVersion = options.productVersion.empty() ? options.fileVersion : options.productVersion;
    for (platform::VersionStringTable& table : description.tables) {
        SetString(table, "FileVersion", options.fileVersion);
        SetString(table, "ProductVersion", productVersion);
    }
    for (const std::string& option : options.strings)
        if (!AddString(option, description, error))
            return std::nullopt;

    NumbersOf(options.numericVersion.empty() ? options.fileVersion : options.numericVersion,
              description.fileVersion);
    NumbersOf(options.numericVersion.empty() ? productVersion : options.numericVersion,
              description.productVersion);
    return description;
}

}  // namespace stamp
