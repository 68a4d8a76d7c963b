#pragma once
// Text that comes from packets (version fields, reasons, addresses) can hold
// any byte: shown on a terminal or in a page, it is escaped so that it can
// neither forge rows nor reach the terminal or the browser as markup.
#include <string>
#include <string_view>

namespace receiver {

// Printable ASCII as it is; a backslash as "\\", every other byte as "\xNN".
std::string TerminalText(std::string_view text);
// TerminalText, then the five characters HTML gives a meaning to as entities.
std::string HtmlText(std::string_view text);

}  // namespace receiver
