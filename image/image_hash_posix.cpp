// SHA-256 through libgcrypt (made ready by image/gcrypt_ready.h).
#include "image/image_hash.h"

#include "image/gcrypt_ready.h"

#include <gcrypt.h>

#include <string>

std::string Sha256Hex(const std::uint8_t* data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    if (!GcryptReady())
        return "";
    // With size 0, data may be null, so the library is given a real address instead.
    static const std::uint8_t NOTHING = 0;
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, size == 0 ? &NOTHING : data, size);
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        // High half first: the byte 0xA3 appends "a" then "3", so 32 bytes give 64 digits.
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}
