#include "platform/internal/CommandLine.h"

#include "platform/win_kernel.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: up to the first blank, or between the quotes when it
// starts with one. Returns the position after it.
size_t ReadProgramName(const std::string& text, std::string& name)
{
    size_t pos = 0;
    if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        // Without a closing quote the name takes the rest of the text.
        name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        return close == std::string::npos ? text.size() : close + 1;
    }
    while (pos < text.size() && !IsBlank(text[pos]))
        ++pos;
    name = text.substr(0, pos);
    return pos;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    size_t pos = ReadProgramName(commandLine, current);
    arguments.push_back(current);
    current.clear();

    bool inQuotes = false;
    bool started = false;
    while (pos < commandLine.size()) {
        const char c = commandLine[pos];
        if (IsBlank(c) && !inQuotes) {
            if (started)
                arguments.push_back(current);
            current.clear();
            started = false;
            ++pos;
            continue;
        }
        started = true;
        if (IsDBCSLeadByte(static_cast<BYTE>(c)) && pos + 1 < commandLine.size()) {
            current.append(commandLine, pos, 2);  // its second byte is never a backslash or a quote
            pos += 2;
        } else if (c == '\\') {
            size_t run = 0;
            while (pos < commandLine.size() && commandLine[pos] == '\\') {
                ++run;
                ++pos;
            }
            const bool beforeQuote = pos < commandLine.size() && commandLine[pos] == '"';
            current.append(beforeQuote ? run / 2 : run, '\\');
            if (beforeQuote && run % 2 == 1) {
                current += '"';
                ++pos;
            }
        } else if (c == '"') {
            if (inQuotes && pos + 1 < commandLine.size() && commandLine[pos + 1] == '"') {
                current += '"';
                pos += 2;
            } else {
                inQuotes = !inQuotes;
                ++pos;
            }
        } else {
            current += c;
            ++pos;
        }
    }
    if (started)
        arguments.push_back(current);
    return arguments;
}

}  // namespace platform
