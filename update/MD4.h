#pragma once
// MD4 message digest (RFC 1320): one digest computation per Init ... Final.
#include <cstdint>

class CMD4 {
public:
    enum { DigestSize = 16, BlockSize = 64 };

    CMD4() { Init(); }
    virtual ~CMD4() = default;

    void Init();
    // Adds length bytes; 0 when data is null or length is negative, else 1.
    int Update(const void* data, int length);
    // Pads, writes the 16-byte digest (A, B, C, D little-endian) and returns 1;
    // 0 when digest is null.
    int Final(unsigned char* digest);

    // Digests two messages of the same length side by side, in little more
    // than the time of one.
    static void DigestPair(const void* first, const void* second, int length,
                           unsigned char* firstDigest, unsigned char* secondDigest);

private:
    void CountBytes(int length);

    uint32_t state[4];
    uint32_t bitCount[2];  // low half first
    unsigned char block[BlockSize];
    int blockFill;
};
