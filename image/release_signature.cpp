// Minisign's formats and the Ed25519 and BLAKE2b-512 checks through libgcrypt
// (made ready by image/gcrypt_ready.h).
#include "image/release_signature.h"

#include "image/gcrypt_ready.h"

#include <gcrypt.h>

#include <cstring>

namespace {

// A digit's place in this table is its 6-bit value, so decoding searches the table and encoding
// indexes it; reordering it would break both.
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    // strchr also matches the table's ending NUL and would give 64 for '\0', hence the separate
    // test for it. 'A' gives 0, '/' gives 63, and '=' gives -1 because Base64Decode deals with
    // padding before it asks here.
    const char* at = std::strchr(BASE64, c);
    return (c != '\0' && at != nullptr) ? static_cast<int>(at - BASE64) : -1;
}

std::string_view Trim(std::string_view text)
{
    // Only the view shrinks, so no text is copied. '\r' is cut at the end but not at the front,
    // and '\n' at neither, since Lines has already split on it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool ValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte stands at i + more and must lie inside the text: a three-byte
        // form at 0 in a text of two bytes gives 0 + 2 >= 2 and is refused before anything past
        // the end is read.
        if (i + more >= text.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then
            // 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        static const std::uint32_t LEAST[] = {0, 0x80, 0x800, 0x10000};
        // LEAST is indexed by the number of continuation bytes. C0 80 decodes to 0, below the 0x80
        // that a two-byte form must reach, and is refused; ED A0 80 decodes to the surrogate
        // 0xD800 and is refused too.
        if (point < LEAST[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The file's lines, each without its line end (LF, or CR LF).
std::vector<std::string_view> Lines(std::string_view text)
{
    // The views point into `text`, which must outlive them. A final line end opens no further
    // line: "a\nb\n" gives two lines, while "a\n\n" gives "a" and an empty one.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

} // namespace

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* bytes)
{
    // Empty text decodes to no bytes and succeeds, so callers check the length they need. After a
    // refusal `bytes` may hold the groups decoded so far.
    bytes->clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[at + k];
            if (c == '=') {
                // Padding only at the very end, and at most two.
                if (at + 4 != text.size() || k < 2)
                    return false;
                ++pads;
                v[k] = 0;
                continue;
            }
            // Once a pad is seen the rest of the group must be pads as well: "AB=C" is refused
            // here.
            if (pads > 0)
                return false;
            v[k] = Base64Value(c);
            if (v[k] < 0)
                return false;
        }
        // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which is 0x4D616E, the bytes of
        // "Man". One pad drops the last byte, two pads drop the last two.
        const std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes->push_back(static_cast<std::uint8_t>(group >> 16));
        if (pads < 2)
            bytes->push_back(static_cast<std::uint8_t>(group >> 8));
        if (pads < 1)
            bytes->push_back(static_cast<std::uint8_t>(group));
    }
    return true;
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t at = 0; at < size; at += 3) {
        // The last group may have one or two bytes; its absent bytes count as zero bits and '='
        // fills the text up to four characters. The single byte 0x4D gives "TQ==".
        const std::size_t n = size - at < 3 ? size - at : 3;
        std::uint32_t group = data[at] << 16;
        if (n > 1)
            group |= data[at + 1] << 8;
        if (n > 2)
            group |= data[at + 2];
        text += BASE64[(group >> 18) & 63];
        text += BASE64[(group >> 12) & 63];
        text += n > 1 ? BASE64[(group >> 6) & 63] : '=';
        text += n > 2 ? BASE64[group & 63] : '=';
    }
    return text;
}

std::string KeyIdText(const KeyId& id)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // The highest byte goes first because the id is a little-endian number: bytes D7 82 8A 7E B8
    // 7E 47 B3 read "B3477EB87E8A82D7". ParseKeyId reverses this.
    for (int i = 7; i >= 0; --i) {
        text += DIGITS[id[i] >> 4];
        text += DIGITS[id[i] & 0x0F];
    }
    return text;
}

bool ParseKeyId(std::string_view text, KeyId* id)
{
    if (text.size() != 16)
        return false;
    for (int i = 0; i < 8; ++i) {
        int byte = 0;
        for (int k = 0; k < 2; ++k) {
            // Byte 0 comes from the last two digits (14 and 15), byte 7 from the first two. A bad
            // digit may leave *id partly written, so it holds a key id only after true.
            const char c = text[2 * (7 - i) + k];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                return false;
            byte = byte * 16 + v;
        }
        (*id)[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

bool ParsePublicKeyLine(std::string_view line, PublicKey* key, std::string* error)
{
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(Trim(line), &bytes)) {
        *error = "not base64";
        return false;
    }
    // The length is tested first, so that the two letters and both copies below stay within the 42
    // decoded bytes.
    if (bytes.size() != 2 + 8 + 32 || bytes[0] != 'E' || bytes[1] != 'd') {
        *error = "not a minisign Ed25519 public key";
        return false;
    }
    std::memcpy(key->id.data(), bytes.data() + 2, 8);
    std::memcpy(key->key.data(), bytes.data() + 10, 32);
    return true;
}

bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys, std::string* error)
{
    // Keys are appended to what *keys already holds, and those read before a bad line stay there
    // when false is returned.
    const std::vector<std::string_view> lines = Lines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = Trim(lines[n]);
        if (line.empty() || StartsWith(line, UNTRUSTED))
            continue;
        PublicKey key;
        std::string why;
        // The number in the error counts from 1 and includes skipped lines, so it matches what an
        // editor shows.
        if (!ParsePublicKeyLine(line, &key, &why)) {
            *error = "line " + std::to_string(n + 1) + ": " + why;
            return false;
        }
        keys->push_back(key);
    }
    return true;
}

bool ParseMinisig(std::string_view text, Minisig* sig, std::string* error)
{
    // The whole text is checked before anything is taken from it, so an accepted trustedComment is
    // valid UTF-8.
    if (!ValidUtf8(text)) {
        *error = "not UTF-8 text";
        return false;
    }
    const std::vector<std::string_view> lines = Lines(text);
    // Lines gives four entries whether or not the fourth line is ended; a fifth, empty one comes
    // from one extra blank line at the end.
    if (lines.size() != 4 && !(lines.size() == 5 && lines[4].empty())) {
        *error = "not the four lines of a minisign signature";
        return false;
    }
    if (!StartsWith(lines[0], UNTRUSTED)) {
        *error = "line 1 is not an untrusted comment";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(lines[1], &bytes) || bytes.size() != 2 + 8 + 64) {
        *error = "line 2 is not a signature";
        return false;
    }
    // As minisign writes them: "ED" the hash of the file (its default),
    // "Ed" the file itself (its -l, and every signature before 0.10).
    if (bytes[0] == 'E' && bytes[1] == 'D')
        sig->prehashed = true;
    else if (bytes[0] == 'E' && bytes[1] == 'd')
        sig->prehashed = false;
    else {
        *error = "line 2: unknown signature algorithm";
        return false;
    }
    std::memcpy(sig->keyId.data(), bytes.data() + 2, 8);
    std::memcpy(sig->signature.data(), bytes.data() + 10, 64);
    if (!StartsWith(lines[2], TRUSTED)) {
        *error = "line 3 is not a trusted comment";
        return false;
    }
    // Kept byte for byte after the prefix, without trimming: the global signature covers exactly
    // this text, so even a lost trailing blank would make CheckMinisig answer Invalid.
    sig->trustedComment = std::string(lines[2].substr(TRUSTED.size()));
    if (!Base64Decode(lines[3], &bytes) || bytes.size() != 64) {
        *error = "line 4 is not the trusted comment's signature";
        return false;
    }
    std::memcpy(sig->globalSignature.data(), bytes.data(), 64);
    return true;
}

Blake2b512 Blake2b512Of(const std::uint8_t* data, std::size_t size)
{
    // If libgcrypt is not ready the digest comes back all zero, with no other sign of failure.
    // Ed25519Verify makes the same test and returns false.
    Blake2b512 digest{};
    if (!GcryptReady())
        return digest;
    // Stands in for the data when the size is 0, so a null `data` is not handed to libgcrypt.
    static const std::uint8_t NOTHING = 0;
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), size == 0 ? &NOTHING : data, size);
    return digest;
}

bool Ed25519Verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature64,
                   const std::uint8_t* message, std::size_t size)
{
    if (!GcryptReady())
        return false;
    static const std::uint8_t NOTHING = 0;
    // They start as null because the chain below stops at the first build that fails, and the
    // releases then run on whatever was built; gcry_sexp_release ignores null.
    gcry_sexp_t publicKey = nullptr, signature = nullptr, data = nullptr;
    bool good = false;
    // Each %b takes an int length and then a pointer. The 64 signature bytes are split in half: r
    // is the first 32, s the last 32.
    if (gcry_sexp_build(&publicKey, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) == 0 &&
        gcry_sexp_build(&signature, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature64, 32,
                        signature64 + 32) == 0 &&
        gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(size), size == 0 ? &NOTHING : message) == 0)
        good = gcry_pk_verify(signature, data, publicKey) == 0;
    gcry_sexp_release(publicKey);
    gcry_sexp_release(signature);
    gcry_sexp_release(data);
    return good;
}

SignatureCheck CheckMinisig(const Minisig& sig, const std::uint8_t* data, std::size_t size,
                            const std::vector<PublicKey>& keys, const PublicKey** by)
{
    // The id only selects a key and proves nothing by itself. The first match is the one used; a
    // later key with the same id is not tried.
    const PublicKey* key = nullptr;
    for (const PublicKey& candidate : keys)
        if (candidate.id == sig.keyId) {
            key = &candidate;
            break;
        }
    // Set before the verification, so the caller learns the key for Invalid as well, and gets null
    // for KeyUnknown. It points into `keys`, which must outlive it.
    if (by)
        *by = key;
    if (key == nullptr)
        return SignatureCheck::KeyUnknown;
    bool good;
    if (sig.prehashed) {
        // In this form the signed message is the 64-byte digest, not the image. Mixing up the two
        // forms would make a good signature fail.
        const Blake2b512 digest = Blake2b512Of(data, size);
        good = Ed25519Verify(key->key, sig.signature.data(), digest.data(), digest.size());
    } else {
        good = Ed25519Verify(key->key, sig.signature.data(), data, size);
    }
    if (!good)
        return SignatureCheck::Invalid;
    // The trusted comment is bound to this signature: changing either breaks it.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    // The signed message is the 64 signature bytes followed by the comment without its "trusted
    // comment: " prefix: a 20-byte comment makes 84 bytes.
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (!Ed25519Verify(key->key, sig.globalSignature.data(), global.data(), global.size()))
        return SignatureCheck::Invalid;
    return SignatureCheck::Good;
}
