#pragma once
// Splitting a command-line text into arguments by the Windows rules: blanks
// and tabs separate arguments outside double quotes, a quote toggles quoting
// and is dropped, 2n backslashes before a quote give n backslashes (the quote
// then toggles), 2n+1 give n backslashes and a literal quote, other
// backslashes are literal, and two quotes in a row inside quotes give one
// literal quote. The program name (first argument) ends at the first blank,
// or at its closing quote when it starts with one, with no backslash rules.
// The text is walked by characters of the active code page: the second byte
// of a double-byte character is never a backslash.
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace platform
