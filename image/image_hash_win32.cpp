// SHA-256 through the system's BCrypt. The algorithm's provider is opened once
// and shared (it may be used from any thread); each call makes its own hash
// object. BCryptHashData takes at most 4 GiB a call, so the bytes go in pieces.
#include "image/image_hash.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t PIECE = 1u << 30;

BCRYPT_ALG_HANDLE Provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE{nullptr};
        return opened;
    }();
    return provider;
}

} // namespace

std::string Sha256Hex(const std::uint8_t* data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    const BCRYPT_ALG_HANDLE provider = Provider();
    if (provider == nullptr)
        return "";
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0)
        return "";
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const std::size_t piece = std::min(size - done, PIECE);
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data + done), static_cast<ULONG>(piece), 0) >= 0;
        done += piece;
    }
    UCHAR digest[32];
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    BCryptDestroyHash(hash);
    if (!ok)
        return "";
    std::string hex;
    hex.reserve(64);
    for (UCHAR byte : digest) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}
