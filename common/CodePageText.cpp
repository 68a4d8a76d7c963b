/*
 * Each search moves forward through one stepping function that asks the system which bytes lead a
 * pair. Even the last match is sought from the start, since a byte met from the end could be a
 * trail byte.
 */
#include "common/CodePageText.h"

#include "platform/win_kernel.h"

size_t NextCharacter(std::string_view text, size_t at)
{
    // A lead byte with nothing or a zero after it counts alone, so a step never passes the end.
    const bool pair = IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size() && text[at + 1] != '\0';
    return at + (pair ? 2 : 1);
}

size_t FindCharacter(std::string_view text, std::string_view set, size_t from)
{
    for (size_t at = from; at < text.size(); at = NextCharacter(text, at))
        if (set.find(text[at]) != std::string_view::npos)
            return at;
    return std::string_view::npos;
}

size_t FindLastCharacter(std::string_view text, std::string_view set)
{
    size_t last = std::string_view::npos;
    for (size_t at = FindCharacter(text, set); at != std::string_view::npos;
         at = FindCharacter(text, set, NextCharacter(text, at)))
        last = at;
    return last;
}

size_t FindText(std::string_view text, std::string_view needle, size_t from)
{
    for (size_t at = from; at < text.size(); at = NextCharacter(text, at))
        if (text.compare(at, needle.size(), needle) == 0)
            return at;
    return std::string_view::npos;
}

bool EndsWithCharacter(std::string_view text, std::string_view set)
{
    size_t last = std::string_view::npos;
    for (size_t at = 0; at < text.size(); at = NextCharacter(text, at))
        last = at;
    // A double-byte last character starts at size - 2 and fails the middle test.
    return last != std::string_view::npos && last + 1 == text.size() && set.find(text[last]) != std::string_view::npos;
}
