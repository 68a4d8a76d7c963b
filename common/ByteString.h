#pragma once
// Byte strings in the active ANSI code page (UTF-8 on this platform). Paths,
// URLs, parameters, version texts and manifest values are all byte strings.
#include <string>

using ByteString = std::string;
