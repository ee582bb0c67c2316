// The release check: whether an image may go to an instrument, from its
// minisign signature (image/release_signature.h), the facts its trusted
// comment carries and the station's policy; and, once the instrument's
// bootloader has announced itself, whether its banner is the one the release
// is for. Every refusal has its reason, named by a fixed code that the log,
// the box, the command line and the report all give.
//
// The trusted comment carries the release's facts as space-separated
// key=value words:
//   models=RV2207,RV2209,KD818   the instruments it is for (required)
//   version=1.08                 the firmware's version (required)
//   bootloader=KD817-KD818       the banner's family, before " Bootloader version" (required)
//   bootloader-version=1.0-1.9   an inclusive range of the banner's version (optional)
//   min-loader=1.08              the oldest loader that may send it (optional)
//   expires=YYYY-MM-DD           the last day it may be sent, UTC (optional)
// Other words (minisign's own "timestamp:", "file:") are kept but not read.
// Versions are decimal numbers: 1.1 = 1.10, above 1.08.
//
// Pure functions on values, any thread.
#pragma once

#include "image/release_signature.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the command line adds to the policy.
struct ReleaseOptions {
    std::string stationFile; // "": looked for in StationFilePlaces()
    std::vector<std::string> trustedKeyFiles;
    bool allowUnsigned = false;
};

enum class ReleaseReason {
    None,
    SignatureMissing,
    SignatureMalformed,
    SignatureInvalid,
    KeyUnknown,
    KeyRevoked,
    ReleaseExpired,
    LoaderTooOld,
    WrongBootloader,
    WrongBootloaderVersion,
};

// "signature-missing", ..., "wrong-bootloader-version"; "" for None.
const char* ReleaseReasonCode(ReleaseReason reason);

enum class ReleaseTrust {
    Signed, // by a trusted, unrevoked key
    UnsignedAllowed, // keys are trusted, but unsigned images are allowed
    UnsignedNoKeys, // no key is trusted at all
};

// "signed", "unsigned-allowed", "unsigned-no-keys".
const char* ReleaseTrustName(ReleaseTrust trust);

struct ReleaseFacts {
    std::vector<std::string> models;
    std::string version;
    std::string bootloader;
    std::string bootloaderVersionLow, bootloaderVersionHigh; // "" when not given
    std::string minLoader; // "" when not given
    std::string expires; // "" when not given
};

// The facts of a trusted comment; false with `error` saying which word is
// missing or wrong.
bool ParseReleaseFacts(std::string_view comment, ReleaseFacts* facts, std::string* error);

// Whether `text` is a decimal version ("1", "1.08") and, for two of them,
// a < b (-1), a == b (0) or a > b (1).
bool IsDecimalVersion(std::string_view text);
int CompareDecimalVersions(std::string_view a, std::string_view b);

struct ReleasePolicy {
    std::vector<PublicKey> trusted;
    std::vector<KeyId> revoked;
    bool allowUnsigned = false;
    // A key was named that could not be read: the station meant to trust a
    // key, so an unsigned image is refused as if one were trusted.
    bool keysNamed = false;
    bool Keyed() const { return !trusted.empty() || keysNamed; }
};

// The signature file beside the image, as it was read.
struct SignatureFile {
    enum class Status { Absent, Read, TooLarge, Unreadable } status = Status::Absent;
    std::string text;
    std::string problem; // why it could not be read (TooLarge, Unreadable)
};

struct ReleaseCheck {
    ReleaseReason reason = ReleaseReason::None;
    std::string why; // one log line (no line end) saying what was found
    ReleaseTrust trust = ReleaseTrust::UnsignedNoKeys;
    std::string keyId; // Signed: "B3477EB87E8A82D7"
    std::string trustedComment; // Signed
    ReleaseFacts facts; // Signed
    Blake2b512 imageDigest{}; // Signed: the BLAKE2b-512 of the bytes checked
    bool ok() const { return reason == ReleaseReason::None; }
};

// Checks the `size` image bytes at `image` and their signature file against
// `policy`, on the UTC day `today` ("2026-12-18") and for this loader's
// `loaderVersion` ("1.08"). With no key trusted the image is accepted unsigned
// and the signature is not read. A signature that is there but wrong is
// refused even where unsigned images are allowed.
ReleaseCheck CheckRelease(const std::uint8_t* image, std::size_t size, const SignatureFile& signature,
                          const ReleasePolicy& policy, const std::string& today,
                          const std::string& loaderVersion);

// The bootloader's banner against a signed release's facts: None, or
// WrongBootloader / WrongBootloaderVersion with `why` set to a log line.
// The family is the word just before " Bootloader version" (any letter case),
// the version the word after it.
ReleaseReason CheckBanner(const ReleaseFacts& facts, std::string_view banner, std::string* why);
