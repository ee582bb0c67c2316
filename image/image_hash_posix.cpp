// SHA-256 through libgcrypt. The library is made ready once (its version
// checked, no secure memory: nothing secret is hashed), unless another part of
// the process has done so already.
#include "image/image_hash.h"

#include <gcrypt.h>

#include <string>

namespace {

bool ReadyLibrary()
{
    static const bool ready = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return true;
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

} // namespace

std::string Sha256Hex(const std::uint8_t* data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    if (!ReadyLibrary())
        return "";
    static const std::uint8_t NOTHING = 0;
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, size == 0 ? &NOTHING : data, size);
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}
