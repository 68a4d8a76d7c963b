#pragma once
// Byte strings in the active ANSI code page (see GetACP). Paths,
// URLs, parameters, version texts and manifest values are all byte strings.
#include <string>

using ByteString = std::string;
