#pragma once
// Conversions between UTF-8 (the active code page here) and UTF-16 as the
// version resources store their texts. Unpaired surrogates and invalid
// UTF-8 become U+FFFD.
#include <string>

namespace platform {

std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace platform
