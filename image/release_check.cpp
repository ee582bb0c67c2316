/*
 * Decides whether an image may be sent, from its signature, the station's key policy and the facts
 * in the signed comment, then whether the connected instrument's banner fits those facts.
 * CheckRelease runs first: it has the signature checked, and only then lets ParseReleaseFacts turn
 * the trusted comment into facts. CheckBanner takes those facts later and compares the family and
 * version it cuts out of the banner. Nothing is kept between calls, and each refusal pairs a
 * reason code with a line of text. Versions go through one decimal comparison, which expects text
 * that IsDecimalVersion accepts.
 */
#include "image/release_check.h"

#include <algorithm>
#include <cctype>

namespace {

// The words are views into the text, so they are valid only as long as the caller's characters
// are.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        // Blanks at the end of the text leave end equal to at; without this test they would add an
        // empty word.
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Empty text is refused, which is what makes "1." and ".5" fail as versions.
bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" with a month and a day that exist in some year.
bool IsDate(std::string_view text)
{
    // The length is tested first, so the fixed positions read after it exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
        !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2)))
        return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Keeps the last digit, so "007" becomes "7" and "000" becomes "0". CompareDecimalVersions relies
// on this when it takes the longer whole part as the larger.
std::string_view StripZeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// True when the two characters are equal apart from case. The casts matter because toupper is
// undefined for a negative char other than EOF.
bool Upper(char a, char b)
{
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

std::size_t FindNoCase(std::string_view text, std::string_view word)
{
    const auto at = std::search(text.begin(), text.end(), word.begin(), word.end(), Upper);
    return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Upper);
}

// The leading space belongs to the match, so the match starts exactly where the family name ends.
constexpr std::string_view BANNER_TAIL = " Bootloader version";

} // namespace

const char* ReleaseReasonCode(ReleaseReason reason)
{
    switch (reason) {
    case ReleaseReason::None:
        return "";
    case ReleaseReason::SignatureMissing:
        return "signature-missing";
    case ReleaseReason::SignatureMalformed:
        return "signature-malformed";
    case ReleaseReason::SignatureInvalid:
        return "signature-invalid";
    case ReleaseReason::KeyUnknown:
        return "key-unknown";
    case ReleaseReason::KeyRevoked:
        return "key-revoked";
    case ReleaseReason::ReleaseExpired:
        return "release-expired";
    case ReleaseReason::LoaderTooOld:
        return "loader-too-old";
    case ReleaseReason::WrongBootloader:
        return "wrong-bootloader";
    case ReleaseReason::WrongBootloaderVersion:
        return "wrong-bootloader-version";
    }
    return "";
}

const char* ReleaseTrustName(ReleaseTrust trust)
{
    switch (trust) {
    case ReleaseTrust::Signed:
        return "signed";
    case ReleaseTrust::UnsignedAllowed:
        return "unsigned-allowed";
    case ReleaseTrust::UnsignedNoKeys:
        return "unsigned-no-keys";
    }
    return "";
}

// Digits with at most one dot: "2" and "1.08" pass, while "1.2.3" fails because "2.3" is left
// after the first dot.
bool IsDecimalVersion(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return AllDigits(text);
    return AllDigits(text.substr(0, dot)) && AllDigits(text.substr(dot + 1));
}

// The part after the dot is a decimal fraction, not a counter: 1.10 equals 1.1 and is lower than
// 1.9. Digits are compared as text, so a long number cannot overflow.
int CompareDecimalVersions(std::string_view a, std::string_view b)
{
    auto split = [](std::string_view v, std::string_view* whole, std::string_view* fraction) {
        // Without a dot, substr up to npos takes the whole text and the fraction stays empty, so
        // "2" equals "2.0".
        const std::size_t dot = v.find('.');
        *whole = StripZeros(v.substr(0, dot));
        *fraction = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
    };
    std::string_view wa, fa, wb, fb;
    split(a, &wa, &fa);
    split(b, &wb, &fb);
    if (wa.size() != wb.size())
        return wa.size() < wb.size() ? -1 : 1;
    // Both whole parts now have the same length and no leading zeros, so text order is number
    // order.
    if (wa != wb)
        return wa < wb ? -1 : 1;
    // Fractions digit by digit, the shorter one taken as padded with zeros.
    for (std::size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
        const char da = i < fa.size() ? fa[i] : '0';
        const char db = i < fb.size() ? fb[i] : '0';
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

// Reads the key=value words of the comment. Words without "=" and unknown keys are skipped, and a
// repeated key replaces the earlier value. On false, error is set and facts may be partly filled,
// so the caller must not rely on them.
bool ParseReleaseFacts(std::string_view comment, ReleaseFacts* facts, std::string* error)
{
    *facts = ReleaseFacts{};
    bool haveModels = false;
    for (std::string_view word : Words(comment)) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        auto wrong = [&] {
            *error = "the trusted comment's " + std::string(word) + " is not one";
            return false;
        };
        if (key == "models") {
            facts->models.clear();
            std::size_t at = 0;
            // The bound includes value.size() so that an empty last name is seen: "A,B" ends after
            // B, while "A,B," comes round once more with comma equal to at and is refused. An
            // empty value is refused the same way.
            while (at <= value.size()) {
                const std::size_t comma = std::min(value.find(',', at), value.size());
                if (comma == at)
                    return wrong();
                facts->models.emplace_back(value.substr(at, comma - at));
                at = comma + 1;
            }
            haveModels = true;
        } else if (key == "version") {
            if (value.empty())
                return wrong();
            facts->version = value;
        } else if (key == "bootloader") {
            if (value.empty())
                return wrong();
            facts->bootloader = value;
        } else if (key == "bootloader-version") {
            const std::size_t dash = value.find('-');
            const std::string_view low = value.substr(0, dash);
            // A single version is a range of one: "1.08" sets both ends to 1.08, and "1.02-1.08"
            // splits at the dash. A second dash stays in the high end, which then fails as a
            // version.
            const std::string_view high = dash == std::string_view::npos ? low : value.substr(dash + 1);
            if (!IsDecimalVersion(low) || !IsDecimalVersion(high) || CompareDecimalVersions(low, high) > 0)
                return wrong();
            facts->bootloaderVersionLow = low;
            facts->bootloaderVersionHigh = high;
        } else if (key == "min-loader") {
            if (!IsDecimalVersion(value))
                return wrong();
            facts->minLoader = value;
        } else if (key == "expires") {
            if (!IsDate(value))
                return wrong();
            facts->expires = value;
        }
    }
    // These three keys are required. The others may be missing; their facts then stay empty, which
    // CheckRelease and CheckBanner take as no limit.
    for (const auto& [have, name] :
         {std::pair{haveModels, "models="}, std::pair{!facts->version.empty(), "version="},
          std::pair{!facts->bootloader.empty(), "bootloader="}}) {
        if (!have) {
            *error = std::string("the trusted comment has no ") + name;
            return false;
        }
    }
    return true;
}

// The checks run in a fixed order and the first that fails gives the reason. Key id, comment and
// facts are stored as they become known, so a late refusal, such as an expired release, still
// carries them.
ReleaseCheck CheckRelease(const std::uint8_t* image, std::size_t size, const SignatureFile& signature,
                          const ReleasePolicy& policy, const std::string& today,
                          const std::string& loaderVersion)
{
    ReleaseCheck check;
    auto refuse = [&check](ReleaseReason reason, const std::string& why) {
        check.reason = reason;
        check.why = why;
        return check;
    };
    // Without keys there is nothing to check against, so the signature is not looked at even when
    // there is one.
    if (!policy.Keyed()) {
        check.trust = ReleaseTrust::UnsignedNoKeys;
        check.why = "No release key is trusted: the image is sent unsigned, as it is";
        return check;
    }
    switch (signature.status) {
    case SignatureFile::Status::Absent:
        // The station's permission covers only an absent signature. One that is present but
        // unreadable, malformed or wrong is refused even where unsigned images are allowed.
        if (policy.allowUnsigned) {
            check.trust = ReleaseTrust::UnsignedAllowed;
            check.why = "The image has no signature: sent unsigned, as this station allows";
            return check;
        }
        return refuse(ReleaseReason::SignatureMissing, "The image has no signature beside it");
    case SignatureFile::Status::TooLarge:
    case SignatureFile::Status::Unreadable:
        return refuse(ReleaseReason::SignatureMalformed, "The image's signature " + signature.problem);
    case SignatureFile::Status::Read:
        break;
    }
    Minisig sig;
    std::string error;
    if (!ParseMinisig(signature.text, &sig, &error))
        return refuse(ReleaseReason::SignatureMalformed, "The image's signature is not one: " + error);
    const std::string id = KeyIdText(sig.keyId);
    // Revocation is tested before trust, so a key on both lists is refused, and the reason given
    // is the revocation.
    if (std::find(policy.revoked.begin(), policy.revoked.end(), sig.keyId) != policy.revoked.end())
        return refuse(ReleaseReason::KeyRevoked, "The image is signed by key " + id + ", which is revoked");
    switch (CheckMinisig(sig, image, size, policy.trusted)) {
    case SignatureCheck::KeyUnknown:
        return refuse(ReleaseReason::KeyUnknown,
                      "The image is signed by key " + id + ", which is not trusted");
    case SignatureCheck::Invalid:
        return refuse(ReleaseReason::SignatureInvalid,
                      "The image's signature by key " + id + " does not match the image and its comment");
    case SignatureCheck::Good:
        break;
    }
    check.keyId = id;
    check.trustedComment = sig.trustedComment;
    // The comment is interpreted only after the signature has matched, because the limits below
    // are taken from it.
    if (!ParseReleaseFacts(sig.trustedComment, &check.facts, &error))
        return refuse(ReleaseReason::SignatureMalformed, "The image's signature is good, but " + error);
    // Plain text order is date order here, since year, month and day have fixed widths; today must
    // come in the same form. The expiry day itself still passes.
    if (!check.facts.expires.empty() && today > check.facts.expires)
        return refuse(ReleaseReason::ReleaseExpired,
                      "The release " + check.facts.version + " expired on " + check.facts.expires);
    if (!check.facts.minLoader.empty() && CompareDecimalVersions(loaderVersion, check.facts.minLoader) < 0)
        return refuse(ReleaseReason::LoaderTooOld, "The release " + check.facts.version + " needs loader " +
                                                       check.facts.minLoader + " or later, this is " +
                                                       loaderVersion);
    check.trust = ReleaseTrust::Signed;
    // The digest is set only for a signed release; the unsigned results above return without one.
    check.imageDigest = Blake2b512Of(image, size);
    check.why =
        "Release " + check.facts.version + " signed by key " + check.keyId + ": " + check.trustedComment;
    return check;
}

// Sets why only on a refusal. From "ABC Bootloader version 1.08" it takes the family "ABC" and the
// version "1.08".
ReleaseReason CheckBanner(const ReleaseFacts& facts, std::string_view banner, std::string* why)
{
    const std::size_t tail = FindNoCase(banner, BANNER_TAIL);
    std::string_view family, version;
    if (tail != std::string_view::npos) {
        // Walks back to the previous whitespace or the start of the banner, so only the one word
        // before the tail is the family.
        std::size_t start = tail;
        while (start > 0 && !std::isspace(static_cast<unsigned char>(banner[start - 1])))
            --start;
        family = banner.substr(start, tail - start);
        std::size_t at = tail + BANNER_TAIL.size();
        while (at < banner.size() && banner[at] == ' ')
            ++at;
        std::size_t end = at;
        while (end < banner.size() && !std::isspace(static_cast<unsigned char>(banner[end])))
            ++end;
        version = banner.substr(at, end - at);
    }
    // A banner without the tail leaves the family empty, which cannot equal the non-empty name
    // ParseReleaseFacts requires, so it is refused as not named.
    if (!SameNoCase(family, facts.bootloader)) {
        *why = "The release is for bootloader " + facts.bootloader + ", the instrument's is " +
               (family.empty() ? std::string("not named") : std::string(family));
        return ReleaseReason::WrongBootloader;
    }
    // No range in the comment means that every version of this bootloader is accepted, even one
    // the banner does not give.
    if (facts.bootloaderVersionLow.empty())
        return ReleaseReason::None;
    // The form is tested first because the comparison expects digits; a missing or odd version is
    // therefore refused. Both ends of the range are included.
    if (!IsDecimalVersion(version) || CompareDecimalVersions(version, facts.bootloaderVersionLow) < 0 ||
        CompareDecimalVersions(version, facts.bootloaderVersionHigh) > 0) {
        *why = "The release is for bootloader versions " + facts.bootloaderVersionLow + " to " +
               facts.bootloaderVersionHigh + ", the instrument's is " +
               (version.empty() ? std::string("not given") : std::string(version));
        return ReleaseReason::WrongBootloaderVersion;
    }
    return ReleaseReason::None;
}
