// Minisign signatures: the detached signature a release carries beside its
// image (IMAGE.minisig), the makers' public keys (.pub), and the check of one
// against the other. The formats are minisign's own, so a maker signs with
// the standard tool (`minisign -S`) and nothing home-made:
//
//   public key  "untrusted comment: ..." then base64 of "Ed" || key id (8) || Ed25519 key (32)
//   signature   "untrusted comment: ..." then base64 of algorithm (2) || key id (8) || signature (64),
//               "trusted comment: TEXT" then base64 of a signature (64) over signature || TEXT
//
// The algorithm is "ED" (the signature covers the BLAKE2b-512 hash of the
// file, minisign's default) or "Ed" (the older form, minisign -l: the file
// itself). The
// key id is shown as minisign shows it: 16 upper-case hexadecimal digits of
// the 8 bytes read as a little-endian number.
//
// Ed25519 and BLAKE2b-512 come from libgcrypt, on Linux and Windows alike.
// Pure functions over bytes, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct Minisig {
    bool prehashed = true; // "ED"; false: "Ed", the file signed as it is
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{}; // over signature || trustedComment
};

// The largest signature file read: minisign's own comments are at most a few
// KiB; anything larger is not a signature.
inline constexpr std::uint64_t MAX_MINISIG_BYTES = 16 * 1024;

// "1A2B3C4D5E6F7A8B".
std::string KeyIdText(const KeyId& id);
// The key id of a 16-digit text (either letter case); false if it is not one.
bool ParseKeyId(std::string_view text, KeyId* id);

// One key from its base64 line (surrounding blanks ignored); false with
// `error` set when it is not one.
bool ParsePublicKeyLine(std::string_view line, PublicKey* key, std::string* error);
// Every key of a .pub file's text, or of several such files put together: its
// "untrusted comment:" lines and blank lines are skipped, every other line
// must be a key. False with `error` naming the first line that is not.
bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys, std::string* error);

// A .minisig file's text: four lines (the last line end optional, CR LF
// accepted), valid UTF-8, the algorithm "Ed" or "ED". False with `error`
// saying what is wrong.
bool ParseMinisig(std::string_view text, Minisig* sig, std::string* error);

// BLAKE2b-512 of `size` bytes.
Blake2b512 Blake2b512Of(const std::uint8_t* data, std::size_t size);

enum class SignatureCheck {
    Good, // by `key`, over the file and its trusted comment
    KeyUnknown, // no key of `keys` has the signature's key id
    Invalid, // the key is known, the signature does not hold
};

// Checks `sig` over the `size` bytes at `data` with the key of `keys` whose id
// it names; `by` (when given) is set to that key.
SignatureCheck CheckMinisig(const Minisig& sig, const std::uint8_t* data, std::size_t size,
                            const std::vector<PublicKey>& keys, const PublicKey** by = nullptr);

// Ed25519 verification of `message` with `key`: libgcrypt's EdDSA.
bool Ed25519Verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature64,
                   const std::uint8_t* message, std::size_t size);

// Base64 (RFC 4648, with padding) both ways; decoding refuses anything else.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* bytes);
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
