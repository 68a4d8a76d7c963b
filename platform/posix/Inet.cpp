// Byte order and the dotted IPv4 text.
#include <bit>

#include "platform/win_sock.h"

namespace {

constexpr bool kHostIsNetworkOrder = std::endian::native == std::endian::big;

uint16_t Swap16(uint16_t value) { return uint16_t((value >> 8) | (value << 8)); }

uint32_t Swap32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// The value of digit c in base, or -1.
int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// One part of dotted text: decimal, octal with a leading 0, or hexadecimal
// with 0x; at most 32 bits.
bool ParsePart(const char*& text, uint32_t& part)
{
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    if (DigitValue(*text, base) < 0)
        return false;
    uint64_t value = 0;
    for (int digit; (digit = DigitValue(*text, base)) >= 0; ++text) {
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > 0xFFFFFFFFu)
            return false;
    }
    part = uint32_t(value);
    return true;
}

// White space ends the address text; what follows it is not read.
bool EndsAddress(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

uint16_t WINAPI htons(uint16_t value) { return kHostIsNetworkOrder ? value : Swap16(value); }
uint32_t WINAPI htonl(uint32_t value) { return kHostIsNetworkOrder ? value : Swap32(value); }
uint16_t WINAPI ntohs(uint16_t value) { return htons(value); }
uint32_t WINAPI ntohl(uint32_t value) { return htonl(value); }

// "a.b.c.d", and the shorter forms "a.b.c" (c fills 16 bits), "a.b" (b fills
// 24 bits) and "a" (32 bits), up to the end of the text or to white space.
// INADDR_NONE otherwise.
uint32_t WINAPI inet_addr(const char* text)
{
    if (!text)
        return INADDR_NONE;
    uint32_t parts[4];
    int count = 0;
    for (;;) {
        if (count == 4 || !ParsePart(text, parts[count]))
            return INADDR_NONE;
        ++count;
        if (*text != '.')
            break;
        ++text;
    }
    if (!EndsAddress(*text))
        return INADDR_NONE;
    uint32_t address = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return INADDR_NONE;
        address |= parts[i] << (24 - 8 * i);
    }
    const uint32_t lastLimit = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > lastLimit)
        return INADDR_NONE;
    return htonl(address | parts[count - 1]);
}
