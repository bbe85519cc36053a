/*
 * Encodes and decodes Base64, computes MD5 digests and HMAC-MD5 values, and percent-encodes query
 * values. The digest works as a stream: md5Init prepares a context, md5Update may follow as often
 * as needed, and md5Final pads the message, writes the digest and wipes the context, which then
 * needs md5Init before it is used again. computeMd5 runs that sequence over a whole string, and
 * hmacMd5Hex is built from computeMd5 calls. The caller owns the context; what the functions share
 * is constant tables.
 */
#include "common/Codecs.h"

#include <cstdio>
#include <cstring>

namespace {

// The index is the six-bit value; base64Value inverts this order by ranges, so the two must change
// together.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of a character in the alphabet, or -1 for '=' and everything outside it.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Per-round shift amounts and the sine-derived constants of the MD5 rounds.
constexpr uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, because a 32-bit shift by 32 is undefined; kShifts stays within 4 to 23.
uint32_t rotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

void md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Assembling words by shifts makes the result independent of the host's byte order and of
        // the block's alignment: bytes 01 02 03 04 give 0x04030201.
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each group of 16 steps uses every message word once, in its own order; here i = 16,
            // 17, 18, 19 picks words 1, 6, 11, 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Must be computed before the registers move on, since it needs the old a and the f made
        // from the old b, c and d.
        const uint32_t rotated = rotateLeft(a + f + kSines[i] + m[g], kShifts[i]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // Adding to the incoming state, modulo 2^32, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::string toHex(const uint8_t* bytes, size_t length) {
    std::string hex;
    hex.reserve(length * 2);
    // Two digits and the terminator snprintf writes.
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

}  // namespace

std::string encodeBase64(const uint8_t* bytes, size_t length) {
    std::string text;
    if (bytes == nullptr || length == 0) return text;
    text.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        // The zeros supply the missing low bits of a short final group. The single byte 0x4D gives
        // the values 19 and 16, so the text is "TQ==".
        uint8_t group[3] = {0, 0, 0};
        std::memcpy(group, bytes + i, n);
        const char chars[4] = {
            kBase64Alphabet[group[0] >> 2],
            kBase64Alphabet[((group[0] & 0x03) << 4) | (group[1] >> 4)],
            kBase64Alphabet[((group[1] & 0x0F) << 2) | (group[2] >> 6)],
            kBase64Alphabet[group[2] & 0x3F],
        };
        // A short final group keeps its first count + 1 characters; '=' fills it to four.
        for (size_t k = 0; k < 4; ++k) text += k <= n ? chars[k] : '=';
    }
    return text;
}

std::string decodeBase64(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int pending = 0;  // characters of the current group read so far
    for (const char c : text) {
        const int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) break;
        // The four characters of a full group fill 24 bits, which are cut into three bytes and
        // cleared before the next group.
        bits = (bits << 6) | uint32_t(value);
        if (++pending == 4) {
            bytes += char(bits >> 16);
            bytes += char(bits >> 8);
            bytes += char(bits);
            bits = 0;
            pending = 0;
        }
    }
    // Two characters carry one byte, three carry two; a single one carries none.
    if (pending == 2) {
        // Twelve bits hold one byte and four filler bits, which are dropped unchecked: "TQ" gives
        // 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, or 0x4D.
        bytes += char(bits >> 4);
    } else if (pending == 3) {
        // Eighteen bits hold two bytes and two filler bits.
        bytes += char(bits >> 10);
        bytes += char(bits >> 2);
    }
    return bytes;
}

void md5Init(Md5Context& ctx) {
    // A zero count also marks the buffer as empty, because md5Update derives the fill level from
    // it.
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

// Tops up a partly filled buffer first, then hashes whole blocks straight from the caller's memory
// and stores the remainder, so the way a message is split over calls does not change its digest.
void md5Update(Md5Context& ctx, const uint8_t* bytes, long length) {
    if (bytes == nullptr || length <= 0) return;
    size_t remaining = size_t(length);
    // Bytes waiting in the buffer, read before the count moves on: after 70 bytes the count is 560
    // bits, and 70 mod 64 leaves 6.
    size_t used = (ctx.count[0] >> 3) & 0x3F;
    // The bit count is 64 bits kept as two words; it wraps as the digest defines.
    const uint64_t bits =
        ((uint64_t(ctx.count[1]) << 32) | ctx.count[0]) + (uint64_t(remaining) << 3);
    ctx.count[0] = uint32_t(bits);
    ctx.count[1] = uint32_t(bits >> 32);
    if (used > 0) {
        const size_t take = remaining < 64 - used ? remaining : 64 - used;
        std::memcpy(ctx.buffer + used, bytes, take);
        bytes += take;
        remaining -= take;
        used += take;
        // Still short of a block; going on would let the last copy overwrite the start of the
        // buffer.
        if (used < 64) return;
        md5Transform(ctx.state, ctx.buffer);
    }
    for (; remaining >= 64; bytes += 64, remaining -= 64) md5Transform(ctx.state, bytes);
    // The buffer is empty or already hashed at this point, so the remainder, at most 63 bytes,
    // starts at offset 0.
    std::memcpy(ctx.buffer, bytes, remaining);
}

void md5Final(Md5Context& ctx, uint8_t digest[16]) {
    // Saved before padding, because md5Update counts the padding too.
    uint8_t lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = uint8_t(ctx.count[0] >> (8 * i));
        lengthBytes[4 + i] = uint8_t(ctx.count[1] >> (8 * i));
    }
    // 0x80, then zeros up to 56 mod 64, then the bit count of the message alone.
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (ctx.count[0] >> 3) & 0x3F;
    // Adds at least one byte and at most 64: 55 waiting bytes take 1, 56 take 64. The eight length
    // bytes then complete a block, so the last md5Update call hashes it and nothing stays waiting.
    md5Update(ctx, kPadding, long(used < 56 ? 56 - used : 120 - used));
    md5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) digest[i * 4 + k] = uint8_t(ctx.state[i] >> (8 * k));
    }
    // The context holds traces of the message; leave nothing behind.
    std::memset(&ctx, 0, sizeof ctx);
}

std::string computeMd5(const std::string& bytes, bool hex) {
    Md5Context ctx;
    md5Init(ctx);
    md5Update(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), long(bytes.size()));
    uint8_t digest[16];
    md5Final(ctx, digest);
    if (hex) return toHex(digest, sizeof digest);
    // The explicit length matters, since a raw digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string hmacMd5Hex(const std::string& message, const std::string& key) {
    constexpr size_t kBlock = 64;
    // A key longer than a block is replaced by its raw 16-byte digest, which also keeps the loop
    // below inside the pads. For a shorter key the remaining pad bytes stay unchanged, as if the
    // key were filled up with zeros.
    const std::string shortKey = key.size() > kBlock ? computeMd5(key, false) : key;
    std::string innerPad(kBlock, char(0x36));
    std::string outerPad(kBlock, char(0x5C));
    for (size_t i = 0; i < shortKey.size(); ++i) {
        innerPad[i] = char(innerPad[i] ^ shortKey[i]);
        outerPad[i] = char(outerPad[i] ^ shortKey[i]);
    }
    // The outer hash takes the inner digest as raw bytes; only the final result is hexadecimal.
    const std::string innerDigest = computeMd5(innerPad + message, false);
    return computeMd5(outerPad + innerDigest, true);
}

std::string encodeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 character becomes several escapes: C3 A9 gives "%C3%A9", and
    // a blank gives "%20". The unsigned type keeps c >> 4 a valid index into kHex.
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
