#include "extract/WindowsNameCheck.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/win_kernel.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the character at `at` in the active code page. The second
// byte of a double-byte character (932, 936, 949, 950) can have the value of
// a backslash, '|', '~' or a letter, and is never that character; every
// other byte that the checks below look for stands for itself.
size_t CharacterLength(std::string_view text, size_t at)
{
    return IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsFolded(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (Folded(text[i]) != upper[i])
            return false;
    return true;
}

// The components of a name between its separators, leaving out the empty
// ones and ".", which name the folder they stand in on every platform.
std::vector<std::string_view> Components(std::string_view name)
{
    std::vector<std::string_view> components;
    size_t start = 0;
    for (size_t at = 0;; at += CharacterLength(name, at)) {
        if (at == name.size() || IsSeparator(name[at])) {
            const std::string_view component = name.substr(start, at - start);
            if (!component.empty() && component != ".")
                components.push_back(component);
            if (at == name.size())
                return components;
            start = at + 1;
        }
    }
}

bool IsForbidden(unsigned char c) { return c < 0x20 || std::strchr("<>\"|?*", c) != nullptr; }

// COM and LPT take a digit 1-9, and on Windows 10 and later also the
// superscripts one, two and three: one byte in the Western code page 1252,
// two in UTF-8.
bool IsPortNumber(std::string_view digit)
{
    if (digit.size() == 1)
        return (digit[0] >= '1' && digit[0] <= '9') || digit == "\xB9" || digit == "\xB2" || digit == "\xB3";
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows reads the part before the first dot, trailing spaces dropped, as
// the device's name, whatever follows.
bool IsDeviceName(std::string_view component)
{
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (EqualsFolded(base, device))
            return true;
    if (base.size() < 4)
        return false;
    const std::string_view head = base.substr(0, 3);
    return (EqualsFolded(head, "COM") || EqualsFolded(head, "LPT")) && IsPortNumber(base.substr(3));
}

// An alias Windows makes for a long name: at most 8 characters, a dot and
// at most 3 more, the first part ending with "~" and digits (QLGRID~1.EXE,
// ~QLUPD~1, QL3F2~12).
bool IsShortNameAlias(std::string_view component)
{
    const size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    if (dot != std::string_view::npos) {
        const std::string_view extension = component.substr(dot + 1);
        if (extension.size() > 3 || extension.find('.') != std::string_view::npos)
            return false;
    }
    if (base.empty() || base.size() > 8)
        return false;
    size_t tilde = std::string_view::npos;  // the last "~" so far that only digits follow
    for (size_t at = 0; at < base.size(); at += CharacterLength(base, at)) {
        if (base[at] == '~' && CharacterLength(base, at) == 1)
            tilde = at;
        else if (CharacterLength(base, at) == 2 || base[at] < '0' || base[at] > '9')
            tilde = std::string_view::npos;
    }
    return tilde != std::string_view::npos && tilde + 1 < base.size();
}

WindowsNameFault ComponentFault(std::string_view component)
{
    for (size_t at = 0; at < component.size(); at += CharacterLength(component, at)) {
        if (CharacterLength(component, at) == 2)
            continue;
        if (IsForbidden(static_cast<unsigned char>(component[at])))
            return WindowsNameFault::kForbiddenCharacter;
        if (component[at] == ':')
            return WindowsNameFault::kColon;
    }
    if (component.back() == '.' || component.back() == ' ')
        return WindowsNameFault::kTrailingDotOrSpace;
    if (IsDeviceName(component))
        return WindowsNameFault::kDeviceName;
    if (IsShortNameAlias(component))
        return WindowsNameFault::kShortNameAlias;
    return WindowsNameFault::kNone;
}

}  // namespace

WindowsNameFault WindowsNameFaultOf(const ByteString& name)
{
    for (std::string_view component : Components(name)) {
        const WindowsNameFault fault = ComponentFault(component);
        if (fault != WindowsNameFault::kNone)
            return fault;
    }
    return WindowsNameFault::kNone;
}

const char* WindowsNameFaultText(WindowsNameFault fault)
{
    switch (fault) {
    case WindowsNameFault::kNone:
        break;
    case WindowsNameFault::kTrailingDotOrSpace:
        return "has a component that ends in a dot or a space, which Windows strips (so it names another "
               "file or folder)";
    case WindowsNameFault::kDeviceName:
        return "has a component that Windows reads as a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, "
               "with or without an extension, in any letter case)";
    case WindowsNameFault::kColon:
        return "holds a \":\", which Windows reads as a stream or drive separator";
    case WindowsNameFault::kForbiddenCharacter:
        return "holds a control character or one of < > \" | ? *, which Windows does not allow in names";
    case WindowsNameFault::kShortNameAlias:
        return "has a component in the form of an 8.3 short name (\"~\" and digits, such as QLGRID~1.EXE), "
               "which Windows can resolve to another file or folder";
    case WindowsNameFault::kCaseTwin:
        return "differs from another entry of the package only in letter case, and Windows reads both as "
               "one file";
    }
    return "";
}

WindowsNameFault WindowsNameCheck::Accept(const ByteString& name)
{
    const WindowsNameFault fault = WindowsNameFaultOf(name);
    if (fault != WindowsNameFault::kNone)
        return fault;
    ByteString joined;
    ByteString folded;
    for (std::string_view component : Components(name)) {
        if (!joined.empty()) {
            joined += '\\';
            folded += '\\';
        }
        joined += component;
        for (size_t at = 0; at < component.size(); at += CharacterLength(component, at)) {
            if (CharacterLength(component, at) == 2)
                folded += component.substr(at, 2);
            else
                folded += Folded(component[at]);
        }
    }
    const auto [seen, added] = seen_.emplace(folded, joined);
    if (added || seen->second == joined)
        return WindowsNameFault::kNone;
    twin_ = seen->second;
    return WindowsNameFault::kCaseTwin;
}
