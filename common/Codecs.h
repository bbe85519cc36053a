#pragma once
// Base64 (RFC 4648 standard alphabet), MD5 (RFC 1321), HMAC-MD5 (RFC 2104) and URL
// percent-encoding (RFC 3986).
#include <cstddef>
#include <cstdint>
#include <string>

std::string encodeBase64(const uint8_t* bytes, size_t length);
inline std::string encodeBase64(const std::string& bytes) {
    return encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Stops at the first '=' or the first character outside the alphabet (a line break
// ends the decoding). A final group of 2 or 3 characters gives 1 or 2 bytes.
std::string decodeBase64(const std::string& text);

struct Md5Context {
    uint32_t count[2];  // bit count, low word first
    uint32_t state[4];
    uint8_t buffer[64];
};
void md5Init(Md5Context& ctx);
void md5Update(Md5Context& ctx, const uint8_t* bytes, long length);  // length <= 0: nothing
void md5Final(Md5Context& ctx, uint8_t digest[16]);

// 16 raw bytes, or with hex 32 lower-case hexadecimal digits.
std::string computeMd5(const std::string& bytes, bool hex);
std::string hmacMd5Hex(const std::string& message, const std::string& key);

// RFC 3986 percent-encoding of a URL query value: everything but unreserved characters.
std::string encodeQueryValue(const std::string& value);
