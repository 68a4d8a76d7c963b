/*
 * Computes MD4 digests, for one message in pieces or for two messages of equal length at once.
 * Init sets the chaining state, Update compresses full blocks and keeps the remainder in block,
 * and Final pads that remainder and writes the digest. The compression is a template over the
 * number of lanes, so the single and paired digests share the same rounds. The bit count is kept
 * apart from the compression, and code that calls Compress directly has to count its bytes itself.
 */
#include "update/MD4.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// Bytes 01 02 03 04 load as 0x04030201 on either kind of machine. The memcpy allows any alignment,
// which matters because blocks are read straight from the caller's buffer.
inline uint32_t LoadLittleEndian(const unsigned char* bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    } else {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
               uint32_t(bytes[3]) << 24;
    }
}

inline void StoreLittleEndian(unsigned char* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Shift must lie between 1 and 31, since 0 would shift right by 32, which is undefined. The rounds
// use 3 to 19.
inline uint32_t RotateLeft(uint32_t value, int shift)
{
    return (value << shift) | (value >> (32 - shift));
}

// The three auxiliary functions, written so that the word computed by the
// previous step (x) enters last: the terms of y and z are ready earlier,
// which shortens the chain of dependent operations. G's two terms never share
// a bit, so it adds them.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }

constexpr uint32_t kRound2 = 0x5A827999;
constexpr uint32_t kRound3 = 0x6ED9EBA1;

// One step of each round on every lane; each lane is an independent digest.
#define MD4_STEP1(a, b, c, d, k, s)                                                 \
    for (int l = 0; l < Lanes; ++l)                                                 \
    a[l] = RotateLeft((a[l] + X(k, l)) + F(b[l], c[l], d[l]), s)
// The round's function is the bitwise majority of b, c and d. Where c and d agree, the first term
// gives their bit and the second gives 0; where they differ, the first gives 0 and the second
// gives b.
#define MD4_STEP2(a, b, c, d, k, s)                                                 \
    for (int l = 0; l < Lanes; ++l)                                                 \
    a[l] = RotateLeft((a[l] + X(k, l) + kRound2 + (c[l] & d[l])) + (b[l] & (c[l] ^ d[l])), s)
#define MD4_STEP3(a, b, c, d, k, s)                                                 \
    for (int l = 0; l < Lanes; ++l)                                                 \
    a[l] = RotateLeft((a[l] + X(k, l) + kRound3) + H(b[l], c[l], d[l]), s)

// Runs the compression over count consecutive 64-byte blocks of each lane,
// read straight from the caller's memory. A single digest is latency-bound
// (every step waits for the one before), so digests of independent messages
// run side by side, their steps interleaved, in close to the time of one.
template <int Lanes>
void Compress(uint32_t* const state[Lanes], const unsigned char* const data[Lanes], size_t count)
{
    uint32_t a[Lanes], b[Lanes], c[Lanes], d[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        a[l] = state[l][0];
        b[l] = state[l][1];
        c[l] = state[l][2];
        d[l] = state[l][3];
    }
    // A count of 0 skips the loop and writes the state back unchanged, as for a pair of messages
    // shorter than one block.
    for (size_t offset = 0; offset < count * CMD4::BlockSize; offset += CMD4::BlockSize) {
        // Word k of lane l's block, loaded where it is used.
        auto X = [&](int k, int l) { return LoadLittleEndian(data[l] + offset + 4 * k); };
        // The values from before this block, added back after the rounds to chain it to the
        // preceding ones.
        uint32_t aa[Lanes], bb[Lanes], cc[Lanes], dd[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            aa[l] = a[l];
            bb[l] = b[l];
            cc[l] = c[l];
            dd[l] = d[l];
        }

        // The arguments rotate by one place per step, so the register just written is the next
        // step's b. This round takes the words in order.
        MD4_STEP1(a, b, c, d, 0, 3);   MD4_STEP1(d, a, b, c, 1, 7);
        MD4_STEP1(c, d, a, b, 2, 11);  MD4_STEP1(b, c, d, a, 3, 19);
        MD4_STEP1(a, b, c, d, 4, 3);   MD4_STEP1(d, a, b, c, 5, 7);
        MD4_STEP1(c, d, a, b, 6, 11);  MD4_STEP1(b, c, d, a, 7, 19);
        MD4_STEP1(a, b, c, d, 8, 3);   MD4_STEP1(d, a, b, c, 9, 7);
        MD4_STEP1(c, d, a, b, 10, 11); MD4_STEP1(b, c, d, a, 11, 19);
        MD4_STEP1(a, b, c, d, 12, 3);  MD4_STEP1(d, a, b, c, 13, 7);
        MD4_STEP1(c, d, a, b, 14, 11); MD4_STEP1(b, c, d, a, 15, 19);

        // Words are taken in steps of four: 0, 4, 8, 12, then 1, 5, 9, 13, and so on.
        MD4_STEP2(a, b, c, d, 0, 3);   MD4_STEP2(d, a, b, c, 4, 5);
        MD4_STEP2(c, d, a, b, 8, 9);   MD4_STEP2(b, c, d, a, 12, 13);
        MD4_STEP2(a, b, c, d, 1, 3);   MD4_STEP2(d, a, b, c, 5, 5);
        MD4_STEP2(c, d, a, b, 9, 9);   MD4_STEP2(b, c, d, a, 13, 13);
        MD4_STEP2(a, b, c, d, 2, 3);   MD4_STEP2(d, a, b, c, 6, 5);
        MD4_STEP2(c, d, a, b, 10, 9);  MD4_STEP2(b, c, d, a, 14, 13);
        MD4_STEP2(a, b, c, d, 3, 3);   MD4_STEP2(d, a, b, c, 7, 5);
        MD4_STEP2(c, d, a, b, 11, 9);  MD4_STEP2(b, c, d, a, 15, 13);

        // The word order is the step number with its four bits reversed: step 1 (0001) takes word
        // 8 (1000), step 3 (0011) takes word 12 (1100).
        MD4_STEP3(a, b, c, d, 0, 3);   MD4_STEP3(d, a, b, c, 8, 9);
        MD4_STEP3(c, d, a, b, 4, 11);  MD4_STEP3(b, c, d, a, 12, 15);
        MD4_STEP3(a, b, c, d, 2, 3);   MD4_STEP3(d, a, b, c, 10, 9);
        MD4_STEP3(c, d, a, b, 6, 11);  MD4_STEP3(b, c, d, a, 14, 15);
        MD4_STEP3(a, b, c, d, 1, 3);   MD4_STEP3(d, a, b, c, 9, 9);
        MD4_STEP3(c, d, a, b, 5, 11);  MD4_STEP3(b, c, d, a, 13, 15);
        MD4_STEP3(a, b, c, d, 3, 3);   MD4_STEP3(d, a, b, c, 11, 9);
        MD4_STEP3(c, d, a, b, 7, 11);  MD4_STEP3(b, c, d, a, 15, 15);

        for (int l = 0; l < Lanes; ++l) {
            a[l] += aa[l];
            b[l] += bb[l];
            c[l] += cc[l];
            d[l] += dd[l];
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        state[l][0] = a[l];
        state[l][1] = b[l];
        state[l][2] = c[l];
        state[l][3] = d[l];
    }
}

#undef MD4_STEP1
#undef MD4_STEP2
#undef MD4_STEP3

void Compress(uint32_t state[4], const unsigned char* data, size_t count)
{
    uint32_t* const states[1] = {state};
    const unsigned char* const blocks[1] = {data};
    Compress<1>(states, blocks, count);
}

}  // namespace

// Final leaves the finished state in place, so an object needs Init again before it digests
// another message.
void CMD4::Init()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    bitCount[0] = 0;
    bitCount[1] = 0;
    blockFill = 0;
}

void CMD4::CountBytes(int length)
{
    // The count is 64 bits in two halves. For 0x20000000 bytes this shift gives 0 and the shift by
    // 29 below gives 1, together 2^32 bits.
    const uint32_t addedBits = static_cast<uint32_t>(length) << 3;
    bitCount[0] += addedBits;
    // An unsigned sum smaller than what was added has wrapped, so a carry goes into the high half.
    if (bitCount[0] < addedBits)
        ++bitCount[1];
    bitCount[1] += static_cast<uint32_t>(length) >> 29;
}

int CMD4::Update(const void* data, int length)
{
    if (!data || length < 0)
        return 0;
    CountBytes(length);

    const unsigned char* input = static_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(length);
    // Tops up a partly filled block first. With 40 bytes held and 100 arriving, 24 complete the
    // block, one whole block is then compressed from the input, and 12 bytes are kept.
    if (blockFill > 0) {
        const size_t take = std::min<size_t>(left, BlockSize - blockFill);
        std::memcpy(block + blockFill, input, take);
        blockFill += static_cast<int>(take);
        input += take;
        left -= take;
        if (blockFill < BlockSize)
            return 1;
        Compress(state, block, 1);
        blockFill = 0;
    }
    const size_t whole = left / BlockSize;
    if (whole > 0) {
        Compress(state, input, whole);
        input += whole * BlockSize;
        left -= whole * BlockSize;
    }
    // The held block is empty by now, so the remainder goes to its start.
    if (left > 0) {
        std::memcpy(block, input, left);
        blockFill = static_cast<int>(left);
    }
    return 1;
}

int CMD4::Final(unsigned char* digest)
{
    if (!digest)
        return 0;
    unsigned char length[8];
    StoreLittleEndian(length, bitCount[0]);
    StoreLittleEndian(length + 4, bitCount[1]);

    // Update compresses a block as soon as it is full, so at most 63 bytes are held and the marker
    // byte fits. Padding bypasses Update and therefore leaves the bit count alone.
    block[blockFill++] = 0x80;
    // The last 8 bytes are for the message length. A remainder of 55 bytes becomes 56 and still
    // fits; 56 becomes 57 and needs a second block.
    if (blockFill > BlockSize - 8) {
        std::memset(block + blockFill, 0, BlockSize - blockFill);
        Compress(state, block, 1);
        blockFill = 0;
    }
    std::memset(block + blockFill, 0, BlockSize - 8 - blockFill);
    std::memcpy(block + BlockSize - 8, length, 8);
    Compress(state, block, 1);

    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(digest + 4 * i, state[i]);
    blockFill = 0;
    return 1;
}

void CMD4::DigestPair(const void* first, const void* second, int length,
                      unsigned char* firstDigest, unsigned char* secondDigest)
{
    CMD4 one;
    CMD4 two;
    // For a length of 100 this is 64: one block runs in both lanes, and the remaining 36 bytes of
    // each message go through Update. Length must not be negative.
    const int whole = length / BlockSize * BlockSize;
    uint32_t* const states[2] = {one.state, two.state};
    const unsigned char* const data[2] = {static_cast<const unsigned char*>(first),
                                          static_cast<const unsigned char*>(second)};
    Compress<2>(states, data, static_cast<size_t>(whole / BlockSize));
    // Compress does not count, and without this the length in the padding would cover only the
    // remainder.
    one.CountBytes(whole);
    two.CountBytes(whole);
    one.Update(data[0] + whole, length - whole);
    two.Update(data[1] + whole, length - whole);
    one.Final(firstDigest);
    two.Final(secondDigest);
}
