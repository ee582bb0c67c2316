// The release check over the signed releases of tests/image/releases, which
// the real minisign made (see make-fixtures.sh there): each bad release is
// refused with its own reason, a good one is accepted with its key and facts.
#include "image/release_check.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// RELEASES comes from a macro that the build has to define as a string literal. Fixture names are
// joined to it with a slash of their own.
const std::string RELEASES = LOADER_RELEASES_DIR;
// The id as KeyIdText and ReleaseCheck::keyId print it, 16 hex digits in upper case. It is
// compared as text, so the case counts here, although ParseKeyId also takes lower case.
const std::string MAKER_KEY_ID = "B3477EB87E8A82D7";

std::vector<std::uint8_t> Bytes(const std::string& name)
{
    // The file comes as chars and is copied into unsigned bytes. The conversion keeps each bit
    // pattern, so a byte above 0x7F stays what it is on disk.
    const std::string text = ReadFile(RELEASES + "/" + name);
    return {text.begin(), text.end()};
}

std::vector<PublicKey> Keys(const std::string& name)
{
    std::vector<PublicKey> keys;
    std::string error;
    // A fatal assertion cannot stand in a function that returns a value, so a bad key file is only
    // recorded as a failure and the caller goes on with the keys it got.
    EXPECT_TRUE(ParsePublicKeys(ReadFile(RELEASES + "/" + name), &keys, &error)) << error;
    return keys;
}

SignatureFile Signature(const std::string& text)
{
    SignatureFile file;
    // The status is set by hand because the test has read the text itself. A SignatureFile left at
    // its defaults stands for an image with no signature beside it.
    file.status = SignatureFile::Status::Read;
    file.text = text;
    return file;
}

// The minisig's line `n` (0-based) changed by `change`.
std::string WithLine(const std::string& sig, int n, const std::function<void(std::string&)>& change)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < sig.size()) {
        const std::size_t end = sig.find('\n', at);
        // With no further newline `end` is npos, and substr cuts the huge count down to what is
        // left, so a last line without a newline is kept too.
        lines.push_back(sig.substr(at, end - at));
        // npos + 1 would wrap round to 0 and the loop would start again from the top, hence the
        // separate jump to the end.
        at = end == std::string::npos ? sig.size() : end + 1;
    }
    // at() throws when the fixture has too few lines, so the test fails there instead of changing
    // memory outside the vector.
    change(lines.at(n));
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    // Each line gets its newline back, so the result ends in one even when the input did not.
    return out;
}

// A base64 character changed to another one, so the line stays base64.
void FlipBase64(std::string& line, std::size_t at) { line[at] = line[at] == 'A' ? 'B' : 'A'; }

struct Row {
    const char* name;
    std::string signatureFile; // a fixture, or "" for none
    // Called after the image, the signature and the maker's key are in place, so a row edits a
    // complete and valid case in place and can read the policy it changes.
    std::function<void(std::vector<std::uint8_t>&, SignatureFile&, ReleasePolicy&)> change;
    ReleaseReason reason;
    // Looked at only when `reason` is None, so the rows for refused releases may leave it out.
    ReleaseTrust trust = ReleaseTrust::Signed; // when accepted
};

TEST(ReleaseCheckTest, EachReleaseIsJudgedByItsOwnReason)
{
    // The loop calls `change` for every row, and an empty std::function would throw there. Rows
    // with nothing to change therefore need this one.
    auto none = [](std::vector<std::uint8_t>&, SignatureFile&, ReleasePolicy&) {};
    const std::vector<Row> rows = {
        {"good, prehashed", "good.minisig", none, ReleaseReason::None, ReleaseTrust::Signed},
        {"good, legacy un-hashed", "legacy.minisig", none, ReleaseReason::None, ReleaseTrust::Signed},
        {"a byte changed in the image", "good.minisig",
         [](auto& image, auto&, auto&) { image[20000] ^= 0x01; }, ReleaseReason::SignatureInvalid},
        {"a byte changed in the legacy image", "legacy.minisig",
         [](auto& image, auto&, auto&) { image[0] ^= 0x80; }, ReleaseReason::SignatureInvalid},
        {"a byte changed in the signature", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             sig.text = WithLine(sig.text, 1, [](std::string& l) { FlipBase64(l, 40); });
         },
         ReleaseReason::SignatureInvalid},
        {"a byte changed in the trusted comment", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             // The changed comment still has well-formed facts and the same length, so only the
             // signature over the comment can tell. Were "1.08" not in the line, replace would
             // throw.
             sig.text = WithLine(sig.text, 2, [](std::string& l) { l.replace(l.find("1.08"), 4, "1.09"); });
         },
         ReleaseReason::SignatureInvalid},
        {"a byte changed in the comment's signature", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             sig.text = WithLine(sig.text, 3, [](std::string& l) { FlipBase64(l, 10); });
         },
         ReleaseReason::SignatureInvalid},
        {"the signature of another file", "other-file.minisig", none, ReleaseReason::SignatureInvalid},
        {"an unknown key", "other-key.minisig", none, ReleaseReason::KeyUnknown},
        {"a revoked key", "good.minisig",
         [](auto&, auto&, ReleasePolicy& policy) { policy.revoked.push_back(policy.trusted[0].id); },
         ReleaseReason::KeyRevoked},
        {"expired", "expired.minisig", none, ReleaseReason::ReleaseExpired},
        {"min-loader above this loader", "min-loader.minisig", none, ReleaseReason::LoaderTooOld},
        {"no facts in the trusted comment", "no-facts.minisig", none, ReleaseReason::SignatureMalformed},
        {"unsigned under a keyed policy", "", none, ReleaseReason::SignatureMissing},
        {"unsigned where a named key could not be read", "",
         [](auto&, auto&, ReleasePolicy& policy) {
             // An empty key list alone means that no keys are in use, and the image passes as
             // UnsignedNoKeys (see the row further down). With keysNamed set, the same empty list
             // must refuse an unsigned image.
             policy.trusted.clear();
             policy.keysNamed = true;
         },
         ReleaseReason::SignatureMissing},
        {"unsigned, allowed", "", [](auto&, auto&, ReleasePolicy& policy) { policy.allowUnsigned = true; },
         ReleaseReason::None, ReleaseTrust::UnsignedAllowed},
        {"a bad signature where unsigned images are allowed", "other-file.minisig",
         [](auto&, auto&, ReleasePolicy& policy) { policy.allowUnsigned = true; },
         ReleaseReason::SignatureInvalid},
        {"no key trusted: unsigned, whatever lies beside it", "other-file.minisig",
         [](auto&, auto&, ReleasePolicy& policy) { policy.trusted.clear(); }, ReleaseReason::None,
         ReleaseTrust::UnsignedNoKeys},
        {"truncated after its second line", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             // The inner find gives the first newline and the outer one the second; the final + 1
             // keeps that newline. With newlines at 5 and 9 the text becomes its first 10
             // characters, two whole lines.
             sig.text = sig.text.substr(0, sig.text.find('\n', sig.text.find('\n') + 1) + 1);
         },
         ReleaseReason::SignatureMalformed},
        {"cut in its last line", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) { sig.text.resize(sig.text.size() - 10); },
         ReleaseReason::SignatureMalformed},
        {"too large to be read", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             // The text is emptied as well, so the verdict has to come from the status. The file
             // is there, which makes it malformed and not missing.
             sig.status = SignatureFile::Status::TooLarge;
             sig.text.clear();
         },
         ReleaseReason::SignatureMalformed},
        {"not UTF-8", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) { sig.text.insert(sig.text.find(':') + 2, "\xE9t\xE9 "); },
         ReleaseReason::SignatureMalformed},
        {"an unknown algorithm", "good.minisig",
         [](auto&, SignatureFile& sig, auto&) {
             // In base64 V is 21, or 010101. Its first two bits complete the "E" (0x45) begun by
             // R, and its last four start the second byte as 0x5_, where "D" is 0x44 and "d" is
             // 0x64.
             sig.text = WithLine(sig.text, 1, [](std::string& l) { l[1] = 'V'; }); // "RV..": "E" then not D/d
         },
         ReleaseReason::SignatureMalformed},
    };
    // Read once and copied for each row, so a byte changed by one row never reaches the next.
    const std::vector<std::uint8_t> image = Bytes("image.bin");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> bytes = image;
        SignatureFile sig;
        // A row without a fixture keeps the default SignatureFile, the state of an unsigned image.
        if (!row.signatureFile.empty())
            sig = Signature(ReadFile(RELEASES + "/" + row.signatureFile));
        ReleasePolicy policy;
        // Filled before `change` runs: the revoked row reads trusted[0], and other rows clear the
        // list.
        policy.trusted = Keys("maker.pub");
        row.change(bytes, sig, policy);
        // Today's date and the loader's version are fixed arguments, so the rows on expiry and
        // min-loader give the same verdict on whatever day the tests run.
        const ReleaseCheck check =
            CheckRelease(bytes.data(), bytes.size(), sig, policy, "2026-12-18", "1.08");
        // With a std::string on one side the codes are compared as text, not as addresses, and a
        // failure prints both codes.
        EXPECT_EQ(ReleaseReasonCode(check.reason), std::string(ReleaseReasonCode(row.reason))) << check.why;
        // An accepted release has a text here too, unlike CheckBanner, which leaves its reason
        // empty on success.
        EXPECT_FALSE(check.why.empty());
        if (row.reason == ReleaseReason::None) {
            EXPECT_EQ(ReleaseTrustName(check.trust), std::string(ReleaseTrustName(row.trust)));
        }
    }
}

TEST(ReleaseCheckTest, GoodReleaseCarriesItsKeyFactsAndTheHashOfTheBytesChecked)
{
    const std::vector<std::uint8_t> image = Bytes("image.bin");
    ReleasePolicy policy;
    policy.trusted = Keys("other.pub");
    const std::vector<PublicKey> maker = Keys("maker.pub");
    // The other key stays first, so a check that tried only the first trusted key would fail here.
    policy.trusted.insert(policy.trusted.end(), maker.begin(), maker.end()); // the second of two keys
    const ReleaseCheck check =
        CheckRelease(image.data(), image.size(), Signature(ReadFile(RELEASES + "/good.minisig")), policy,
                     "2099-12-31", "1.08");
    // Fatal, because the key and facts compared below mean nothing for a refused release.
    ASSERT_TRUE(check.ok()) << check.why;
    EXPECT_EQ(check.keyId, MAKER_KEY_ID);
    // The list keeps the order in which the comment names the models.
    EXPECT_EQ(check.facts.models, (std::vector<std::string>{"RV2207", "RV2209", "KD818"}));
    EXPECT_EQ(check.facts.version, "1.08");
    EXPECT_EQ(check.facts.bootloader, "KD817-KD818");
    EXPECT_EQ(check.facts.bootloaderVersionLow, "1.0");
    EXPECT_EQ(check.facts.bootloaderVersionHigh, "1.9");
    // rfind from position 0 can only match at the start, so this asks whether the comment begins
    // so, whatever follows.
    EXPECT_EQ(check.trustedComment.rfind("models=RV2207,RV2209,KD818 version=1.08", 0), 0u);
    // The digest is worked out again from the same buffer, which ties the result to the very bytes
    // that were checked.
    EXPECT_EQ(check.imageDigest, Blake2b512Of(image.data(), image.size()));
    // The last day is still good; the day after is not.
    EXPECT_EQ(CheckRelease(image.data(), image.size(), Signature(ReadFile(RELEASES + "/good.minisig")),
                           policy, "2100-01-01", "1.08")
                  .reason,
              ReleaseReason::ReleaseExpired);
}

TEST(ReleaseCheckTest, PublicKeyFilesAndKeyIds)
{
    std::vector<PublicKey> keys;
    std::string error;
    // The newline between the two files keeps the last line of one apart from the first line of
    // the other, whether or not maker.pub ends in a newline.
    const std::string both = ReadFile(RELEASES + "/maker.pub") + "\n" + ReadFile(RELEASES + "/other.pub");
    ASSERT_TRUE(ParsePublicKeys(both, &keys, &error)) << error;
    ASSERT_EQ(keys.size(), 2u);
    // Keys come out in the order of the text, so the maker's is the first.
    EXPECT_EQ(KeyIdText(keys[0].id), MAKER_KEY_ID);
    KeyId id{};
    // Lower case is read to the same id as the upper-case form.
    ASSERT_TRUE(ParseKeyId("b3477eb87e8a82d7", &id));
    EXPECT_EQ(id, keys[0].id);
    // One digit short, 15 instead of 16; the next one has the right length but ends in a letter
    // that is not hexadecimal.
    EXPECT_FALSE(ParseKeyId("B3477EB87E8A82D", &id));
    EXPECT_FALSE(ParseKeyId("B3477EB87E8A82DZ", &id));
    keys.clear();
    EXPECT_FALSE(ParsePublicKeys("untrusted comment: x\nRWTXgop+uH5Hsw\n", &keys, &error));
    // Lines are counted from 1 and the comment line counts, so the key line, whose 14 characters
    // are no whole number of base64 groups, is the second.
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    // A signature's line is base64 too, but not a key.
    const std::string sig = ReadFile(RELEASES + "/good.minisig");
    // Dropping the first line puts the signature's base64 line where a key could stand.
    EXPECT_FALSE(ParsePublicKeys(sig.substr(sig.find('\n') + 1), &keys, &error));
}

TEST(ReleaseCheckTest, Base64BothWays)
{
    // One byte takes two characters and two pads, two bytes take three and one, three bytes take
    // four and none. The bad rows have a length that is no multiple of four, too much padding,
    // padding before the end or a character outside the alphabet.
    struct {
        const char* text;
        bool good;
        std::string bytes;
    } rows[] = {
        {"", true, ""},      {"Zg==", true, "f"},     {"Zm8=", true, "fo"}, {"Zm9v", true, "foo"},
        {"Zm9", false, ""},  {"Z===", false, ""},     {"Zg=a", false, ""},  {"Zm9v!A==", false, ""},
        {"=Zm9", false, ""}, {"Zg==Zg==", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(Base64Decode(row.text, &bytes), row.good);
        if (!row.good)
            continue;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.bytes);
        // The good texts are in the one form the encoder writes, so they must come back exactly.
        // For the empty row the size is 0 and data() may be null.
        EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), row.text);
    }
}

TEST(ReleaseCheckTest, DecimalVersions)
{
    // Versions compare as decimal numbers, not part by part: 1.08 is below 1.1 because .08 is
    // below .10, and 1.10 equals 1.1. Leading zeros and a missing fraction change nothing.
    struct {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        {"1.08", "1.08", 0}, {"1.08", "1.1", -1}, {"1.10", "1.1", 0}, {"1.8", "1.08", 1},
        {"2", "1.99", 1},    {"10.0", "9.9", 1},  {"01.0", "1.0", 0}, {"1.0", "1", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(CompareDecimalVersions(row.a, row.b), row.order);
        // Swapping the arguments must turn the sign round, and the result is exactly -1, 0 or 1.
        EXPECT_EQ(CompareDecimalVersions(row.b, row.a), -row.order);
    }
    // Digits are needed on both sides of a dot, and there may be one dot at most.
    for (const char* bad : {"", ".", "1.", ".1", "1.0.1", "v1", "1,08"})
        EXPECT_FALSE(IsDecimalVersion(bad)) << bad;
}

TEST(ReleaseCheckTest, TrustedCommentFacts)
{
    // Words the parser does not know, such as timestamp: and file:, are passed over. A single
    // bootloader version is accepted, a range running downwards is not, and a date needs a
    // four-digit year and a real month.
    struct {
        const char* comment;
        const char* error; // "" when good
    } rows[] = {
        {"models=RV2207 version=1.08 bootloader=KD817-KD818", ""},
        {"timestamp:1700000000 file:x models=A,B version=2 bootloader=X bootloader-version=1.0", ""},
        {"version=1.08 bootloader=KD817-KD818", "no models="},
        {"models=RV2207 bootloader=KD817-KD818", "no version="},
        {"models=RV2207 version=1.08", "no bootloader="},
        {"models=RV2207, version=1.08 bootloader=B", "models=RV2207,"},
        {"models=A version=1 bootloader=B bootloader-version=1.9-1.0", "bootloader-version=1.9-1.0"},
        {"models=A version=1 bootloader=B bootloader-version=x", "bootloader-version=x"},
        {"models=A version=1 bootloader=B min-loader=one", "min-loader=one"},
        {"models=A version=1 bootloader=B expires=2026-13-01", "expires=2026-13-01"},
        {"models=A version=1 bootloader=B expires=26-12-01", "expires=26-12-01"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        ReleaseFacts facts;
        std::string error;
        const bool good = ParseReleaseFacts(row.comment, &facts, &error);
        EXPECT_EQ(good, *row.error == '\0') << error;
        if (!good) {
            // The message must name the missing or unreadable word itself, so whoever made the
            // release can find it.
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
}

TEST(ReleaseCheckTest, BannerAgainstTheRelease)
{
    ReleaseFacts facts;
    std::string error;
    ASSERT_TRUE(ParseReleaseFacts("models=A version=1 bootloader=KD817-KD818 bootloader-version=1.0-1.9",
                                  &facts, &error));
    // With both bounds empty any version fits, which is why 7.3 passes with these facts and 2.0
    // fails with the others.
    ReleaseFacts anyVersion = facts;
    anyVersion.bootloaderVersionLow.clear();
    anyVersion.bootloaderVersionHigh.clear();
    // Both bounds belong to the range: 1.0 and 1.9 pass, 0.9 and 2.0 do not. Case and surrounding
    // text do not matter, but a letter joined to the front makes it another name. A right name
    // with no readable version is refused for its version.
    struct {
        const char* banner;
        const ReleaseFacts* facts;
        ReleaseReason reason;
    } rows[] = {
        {"KD817-KD818 Bootloader version 1.0\r\n", &facts, ReleaseReason::None},
        {"\r\nkd817-kd818 BOOTLOADER VERSION 1.9", &facts, ReleaseReason::None},
        {"noise KD817-KD818 Bootloader version 1.5 more", &facts, ReleaseReason::None},
        {"KD817-KD818 Bootloader version 2.0", &facts, ReleaseReason::WrongBootloaderVersion},
        {"KD817-KD818 Bootloader version 0.9", &facts, ReleaseReason::WrongBootloaderVersion},
        {"KD817-KD818 Bootloader version", &facts, ReleaseReason::WrongBootloaderVersion},
        {"KD817-KD818 Bootloader version beta", &facts, ReleaseReason::WrongBootloaderVersion},
        {"KD817-KD818 Bootloader version 7.3", &anyVersion, ReleaseReason::None},
        {"XKD817-KD818 Bootloader version 1.0", &facts, ReleaseReason::WrongBootloader},
        {"KD900 Bootloader version 1.0", &facts, ReleaseReason::WrongBootloader},
        {"Bootloader version 1.0", &facts, ReleaseReason::WrongBootloader},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.banner);
        std::string why;
        EXPECT_EQ(CheckBanner(*row.facts, row.banner, &why), row.reason) << why;
        // The reason is filled exactly when the banner is refused.
        EXPECT_EQ(why.empty(), row.reason == ReleaseReason::None);
    }
}

} // namespace
