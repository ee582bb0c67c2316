// The other way round from the fixtures: a release signed by this test's own
// signer (libgcrypt's Ed25519, in minisign's format as the loader reads it)
// must verify with the real /usr/bin/minisign -V, and a changed file must
// not. So the loader's reading of the format and the tool's writing of it
// cannot drift apart unseen.
#include "image/release_check.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The bytes of `token` in `sexp` (its first value).
std::vector<std::uint8_t> Token(gcry_sexp_t sexp, const char* token)
{
    gcry_sexp_t found = gcry_sexp_find_token(sexp, token, 0);
    std::vector<std::uint8_t> bytes;
    if (found) {
        size_t length = 0;
        const char* data = gcry_sexp_nth_data(found, 1, &length);
        bytes.assign(data, data + length);
        gcry_sexp_release(found);
    }
    return bytes;
}

class Signer {
public:
    Signer()
    {
        gcry_sexp_t spec = nullptr;
        EXPECT_EQ(gcry_sexp_build(&spec, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"), 0u);
        EXPECT_EQ(gcry_pk_genkey(&key_, spec), 0u);
        gcry_sexp_release(spec);
        std::vector<std::uint8_t> q = Token(key_, "q");
        if (q.size() == 33 && q[0] == 0x40)
            q.erase(q.begin()); // the point's prefix, which minisign's key has not
        EXPECT_EQ(q.size(), 32u);
        public_.assign(q.begin(), q.end());
        id_ = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    }
    ~Signer() { gcry_sexp_release(key_); }

    std::string PublicKeyFile() const
    {
        std::vector<std::uint8_t> bytes{'E', 'd'};
        bytes.insert(bytes.end(), id_.begin(), id_.end());
        bytes.insert(bytes.end(), public_.begin(), public_.end());
        return "untrusted comment: the test's signer\n" + Base64Encode(bytes.data(), bytes.size()) + "\n";
    }

    // minisign's default form: the file's BLAKE2b-512 signed.
    std::string Sign(const std::string& file, const std::string& trustedComment) const
    {
        const Blake2b512 hash = Blake2b512Of(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        const std::vector<std::uint8_t> signature = Ed25519(hash.data(), hash.size());
        std::vector<std::uint8_t> line{'E', 'D'};
        line.insert(line.end(), id_.begin(), id_.end());
        line.insert(line.end(), signature.begin(), signature.end());
        std::vector<std::uint8_t> global(signature);
        global.insert(global.end(), trustedComment.begin(), trustedComment.end());
        const std::vector<std::uint8_t> globalSignature = Ed25519(global.data(), global.size());
        return "untrusted comment: signed by the test's signer\n" + Base64Encode(line.data(), line.size()) +
               "\ntrusted comment: " + trustedComment + "\n" +
               Base64Encode(globalSignature.data(), globalSignature.size()) + "\n";
    }

private:
    std::vector<std::uint8_t> Ed25519(const std::uint8_t* message, std::size_t size) const
    {
        gcry_sexp_t data = nullptr, signature = nullptr;
        EXPECT_EQ(gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                                  static_cast<int>(size), message),
                  0u);
        EXPECT_EQ(gcry_pk_sign(&signature, data, key_), 0u);
        std::vector<std::uint8_t> r = Token(signature, "r"), s = Token(signature, "s");
        gcry_sexp_release(data);
        gcry_sexp_release(signature);
        EXPECT_EQ(r.size(), 32u);
        EXPECT_EQ(s.size(), 32u);
        r.insert(r.end(), s.begin(), s.end());
        return r;
    }

    gcry_sexp_t key_ = nullptr;
    std::vector<std::uint8_t> public_;
    KeyId id_{};
};

int MinisignVerify(const TempDir& dir)
{
    support::ChildProcess minisign;
    support::ChildStreams streams{support::ChildStreams::NULL_DEVICE, support::ChildStreams::NULL_DEVICE};
    if (!minisign.Start("/usr/bin/minisign",
                        {"-V", "-q", "-p", dir.file("signer.pub"), "-m", dir.file("image.bin"), "-x",
                         dir.file("image.bin.minisig")},
                        streams))
        return -1;
    return minisign.Wait(30);
}

TEST(MinisignCrossTest, ASignatureOfTheTestsSignerVerifiesWithMinisign)
{
    Blake2b512Of(nullptr, 0); // makes the library ready, as the loader does, before the signer uses it
    TempDir dir("minisign-cross");
    const Signer signer;
    const std::string image = std::string(40000, 'x') + "tail";
    const std::string comment = "models=RV2207 version=1.08 bootloader=KD817-KD818";
    WriteFile(dir.file("image.bin"), image);
    WriteFile(dir.file("signer.pub"), signer.PublicKeyFile());
    WriteFile(dir.file("image.bin.minisig"), signer.Sign(image, comment));
    EXPECT_EQ(MinisignVerify(dir), 0);

    // And the loader agrees.
    std::vector<PublicKey> keys;
    std::string error;
    ASSERT_TRUE(ParsePublicKeys(signer.PublicKeyFile(), &keys, &error)) << error;
    Minisig sig;
    ASSERT_TRUE(ParseMinisig(ReadFile(dir.file("image.bin.minisig")), &sig, &error)) << error;
    EXPECT_EQ(CheckMinisig(sig, reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), keys),
              SignatureCheck::Good);

    // A changed image: minisign refuses it as the loader does.
    WriteFile(dir.file("image.bin"), image + "!");
    EXPECT_NE(MinisignVerify(dir), 0);
}

} // namespace
