/*
 * Checks Base64, MD5 and HMAC-MD5 in two ways: against tables of published vectors, and against
 * the base64, md5sum and openssl tools on generated bytes. Raw digests are turned into lowercase
 * hex, and a tool's output line is cut down to its digest, so that both sides meet as plain
 * strings. In the random test the bytes go to a file in a temporary folder, the tools read that
 * file through shell redirection, and the functions under test get the same bytes from memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/Codecs.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Standard output of a shell command; the exit status must be 0.
std::string runCommand(const std::string& command) {
    // Starting at -1 makes the check below fail if the helper leaves the status unset. A wrong
    // status is recorded without ending the test, and the output is still returned.
    int status = -1;
    std::string out = testsupport::runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Takes two digits at a time, so "d41d" becomes the bytes D4 1D. An odd digit at the end is
// dropped.
std::string bytesFromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string hexFromBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The bytes are read as unsigned so that those from 0x80 up give a valid table index: 0xD4
    // yields 13 and 4, hence "d4".
    for (const unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// The digest printed last on the tool's line ("<hex>  -" or "...(stdin)= <hex>").
std::string digestFromToolLine(const std::string& line) {
    // Slides a 32-character window along the line and takes the first one that is pure lowercase
    // hex and starts the line or follows a blank. Writing the bound as i + 32 avoids the unsigned
    // wrap that size() - 32 would give on a short line.
    for (size_t i = 0; i + 32 <= line.size(); ++i) {
        const std::string candidate = line.substr(i, 32);
        if (candidate.find_first_not_of("0123456789abcdef") == std::string::npos &&
            (i == 0 || line[i - 1] == ' ')) {
            return candidate;
        }
    }
    // This text cannot equal a digest, so the caller's comparison fails and shows what the tool
    // printed.
    return "no digest in: " + line;
}

TEST(Codecs, Base64MatchesPublishedVectors) {
    // RFC 4648, section 10.
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Lengths 0 to 6 meet the three kinds of ending: one leftover byte gives "==", two give "=",
    // and a full group gives no fill.
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64(std::string(c.bytes)), c.text) << c.bytes;
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
    }
}

TEST(Codecs, DecodeBase64StopsAtFillOrForeignCharacter) {
    const struct {
        // A std::string with its own length, because one case has a NUL in the middle that would
        // cut a C string short.
        std::string text;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"Zm9v\nYmFy", "foo", "a line break ends the decoding"},
        {"Zm9v\r\nYmFy", "foo", "so does CR LF"},
        {"Zm9v YmFy", "foo", "and a blank"},
        {"=Zm9v", "", "a leading '=' gives nothing"},
        {"Zm8=Zm9v", "fo", "nothing after the first '=' is read"},
        {"Zm9vYg", "foob", "a final group of two characters gives one byte"},
        {"Zm9vYmE", "fooba", "a final group of three gives two"},
        {"Zm9vY", "foo", "a single leftover character gives none"},
        {"Zm9v-_8", "foo", "the URL-safe characters are outside the alphabet"},
        {"Zm9v\xC3\xA9Zm9v", "foo", "so is any byte above ASCII"},
        {std::string("Zm9v\0Zm9v", 9), "foo", "and a NUL"},
        {"", "", "empty text"},
    };
    // Two leftover characters carry 12 bits, enough for one byte, and three carry 18, enough for
    // two. A single one carries 6 bits, so nothing can be made of it.
    for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.why;
}

TEST(Codecs, Md5MatchesPublishedVectors) {
    // RFC 1321, appendix A.5.
    const struct {
        const char* bytes;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(computeMd5(c.bytes, true), c.hex) << c.bytes;
        // With false the result is the 16 raw bytes instead of 32 hex digits.
        EXPECT_EQ(computeMd5(c.bytes, false), bytesFromHex(c.hex)) << c.bytes;
    }
}

TEST(Codecs, HmacMd5MatchesPublishedVectors) {
    // RFC 2202, section 2: test cases 1 to 7; 6 and 7 have 80-byte keys, which are
    // replaced by their digest.
    std::string key4;
    // The key is the 25 bytes 0x01 to 0x19.
    for (int b = 1; b <= 25; ++b) key4 += char(b);
    const struct {
        std::string key;
        std::string message;
        const char* hex;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    int number = 1;
    // The function takes the message first and the key second, the reverse of the table's columns.
    for (const auto& c : cases) EXPECT_EQ(hmacMd5Hex(c.message, c.key), c.hex) << number++;
}

// Random data around the 55/56/64-byte padding boundaries of the digest and the 3-byte
// groups of Base64, checked against coreutils and OpenSSL on the same bytes.
TEST(Codecs, AgreeWithCoreutilsAndOpensslOnRandomData) {
    testsupport::TempDir dir("cvn-codecs");
    ASSERT_FALSE(dir.path().empty());
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // MD5 adds a 0x80 byte and an 8-byte length: 55 bytes fill one block exactly (55 + 1 + 8 =
    // 64), while 56 need a second. 119 and 120 repeat this one block later.
    const size_t sizes[] = {0, 1, 2, 3, 4, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4096, 5003};
    // Key lengths around the 64-byte block; OpenSSL takes binary keys as hex, so nothing
    // passes through the shell unquoted. A one-byte key of 0 pads to the same block as
    // the empty key, which OpenSSL does not accept.
    const size_t keyLengths[] = {1, 5, 16, 63, 64, 65, 80, 131};
    size_t keyIndex = 0;
    for (const size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string data(size, '\0');
        for (char& c : data) c = char(random());
        const fs::path file = dir.file("data" + std::to_string(size));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a tool reads it.
        std::ofstream(file, std::ios::binary) << data;
        const std::string quoted = "'" + file.string() + "'";

        // Without -w0 the tool breaks its output into lines, and decodeBase64 would stop at the
        // first break.
        std::string toolBase64 = runCommand("base64 -w0 < " + quoted);
        EXPECT_EQ(encodeBase64(data), toolBase64);
        EXPECT_EQ(decodeBase64(toolBase64), data);

        const std::string toolMd5 = digestFromToolLine(runCommand("md5sum < " + quoted));
        EXPECT_EQ(computeMd5(data, true), toolMd5);
        EXPECT_EQ(hexFromBytes(computeMd5(data, false)), toolMd5);
        // The incremental form fed in uneven slices crosses every buffer position.
        for (const long slice : {1L, 7L, 63L, 64L, 65L}) {
            Md5Context ctx;
            md5Init(ctx);
            const auto* p = reinterpret_cast<const uint8_t*>(data.data());
            for (size_t at = 0; at < size; at += size_t(slice)) {
                // The last slice is cut to what remains: 65 bytes in slices of 64 go in as 64 and
                // 1. For size 0 the loop is skipped and the digest is that of no data.
                md5Update(ctx, p + at, std::min<long>(slice, long(size - at)));
                md5Update(ctx, p + at, 0);  // a length of 0 or less adds nothing
                md5Update(ctx, p + at, -5);
            }
            uint8_t digest[16];
            md5Final(ctx, digest);
            EXPECT_EQ(hexFromBytes(std::string(reinterpret_cast<char*>(digest), 16)), toolMd5)
                << "slices of " << slice;
        }

        // The key lengths are used in rotation, so with 17 sizes each of the 8 lengths comes up at
        // least twice.
        const size_t keyLength = keyLengths[keyIndex++ % std::size(keyLengths)];
        std::string key(keyLength, '\0');
        for (char& c : key) c = char(random());
        const std::string toolHmac = digestFromToolLine(runCommand(
            "openssl dgst -md5 -mac HMAC -macopt hexkey:" + hexFromBytes(key) + " < " + quoted));
        EXPECT_EQ(hmacMd5Hex(data, key), toolHmac) << "key of " << keyLength << " bytes";
        const std::string toolEmptyKey = digestFromToolLine(
            runCommand("openssl dgst -md5 -mac HMAC -macopt hexkey:00 < " + quoted));
        EXPECT_EQ(hmacMd5Hex(data, ""), toolEmptyKey) << "empty key";
    }
}

}  // namespace
