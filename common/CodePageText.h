#pragma once
// Walking byte strings a character at a time in the active code page. In the
// double-byte code pages (932, 936, 949, 950) the second byte of a character
// can have the value of '\' (0x5C) or '|', and is never that character: every
// search for a separator or a marker steps over whole characters. In UTF-8
// and the single-byte code pages every byte starts a character or continues
// one with a byte of 0x80 or more, so they step a byte at a time.
#include <cstddef>
#include <string_view>

#include "common/ByteString.h"

// The position of the character after the one at `at` (< text.size()).
size_t NextCharacter(std::string_view text, size_t at);

// The position of the first character at or after `from` (a character
// boundary) that is one of the single-byte characters of set; npos if none.
size_t FindCharacter(std::string_view text, std::string_view set, size_t from = 0);

// The position of the last character that is one of set; npos if none.
size_t FindLastCharacter(std::string_view text, std::string_view set);

// The position of the first occurrence of needle that starts at a character
// boundary at or after from; npos if none.
size_t FindText(std::string_view text, std::string_view needle, size_t from = 0);

// True when the last character of text is one of set.
bool EndsWithCharacter(std::string_view text, std::string_view set);
