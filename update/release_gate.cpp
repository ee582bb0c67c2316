/*
 * Builds the station's key policy from the build's keys, one station file and the command line,
 * then applies it twice: to the image and its signature at Start, and to the image bytes and the
 * bootloader's banner before sending. CheckReleaseAtStart must run first, because it leaves its
 * result in lastCheck, which CheckReleaseAtBanner relies on for the trust level, the digest and
 * the release's facts. Problems met while reading the policy are collected as text and logged at
 * Start instead of stopping the read. Refusals of the release itself go through Refuse, which logs
 * them and tells the observer.
 */
#include "update/release_gate.h"

#include "base/file_read.h"
#include "base/paths.h"
#include "base/station_file.h"
#include "base/station_place.h"
#include "image/image.h"
#include "update/update_end.h"
#include "update/update_observer.h"

#include <chrono>
#include <cstdio>

#ifndef LOADER_TRUSTED_KEYS
#define LOADER_TRUSTED_KEYS ""
#endif

ReleaseOptions ReleaseSettings;

namespace {

// A .pub file holds a key or a few; anything larger is not one.
constexpr std::uint64_t MAX_KEY_FILE_BYTES = 64 * 1024;

// Replaced at each Start and only read at the banner, so the banner is judged by the policy of its
// own Start, even if a key file changes in between.
ReleaseCheck lastCheck;
bool refusedAtBanner = false;

// A bare file name gives ".", and a file in the root gives "", which still works because the
// caller adds a separator: "/station" becomes "" and then "/" plus the key's name.
std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of(std::string("/") + PATH_SEPARATOR);
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Both slash styles and a drive prefix such as "C:\keys" count on every platform, so the same
// station file is read alike everywhere.
bool IsAbsolutePath(const std::string& path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 2 && path[1] == ':');
}

// `from` only labels the problem lines: the station file's path or the option's name. Keys are
// added after the whole file has parsed, so a file with a bad key contributes none.
void AddKeyFile(const std::string& path, const std::string& from, ReleasePolicyRead& read)
{
    // Set before the read, so that each early return below still leaves the policy keyed.
    read.policy.keysNamed = true;
    std::string text;
    const FileReadResult result = ReadWholeFile(path, MAX_KEY_FILE_BYTES, &text);
    if (result.status != FileReadStatus::Ok) {
        read.problems.push_back(from + ": the key file " + path + " cannot be read" +
                                (result.status == FileReadStatus::Absent     ? ": it is not there"
                                 : result.status == FileReadStatus::TooLarge ? ": it is too large"
                                 : result.reason.empty()                     ? ""
                                                                             : ": " + result.reason));
        return;
    }
    std::vector<PublicKey> keys;
    std::string error;
    // A file that parses but holds no key is a problem too; `error` may then be empty, and the
    // brackets are left out.
    if (!ParsePublicKeys(text, &keys, &error) || keys.empty()) {
        read.problems.push_back(from + ": the key file " + path + " holds no minisign public key" +
                                (error.empty() ? "" : " (" + error + ")"));
        return;
    }
    read.policy.trusted.insert(read.policy.trusted.end(), keys.begin(), keys.end());
}

// The first place that has a file decides, and later ones are not merged in. A missing file is
// passed over silently when searching the usual places, but is a problem when ReleaseSettings
// names it.
void AddStationFile(ReleasePolicyRead& read)
{
    std::vector<std::string> places{ReleaseSettings.stationFile};
    if (ReleaseSettings.stationFile.empty())
        places = StationFilePlaces();
    for (const std::string& place : places) {
        std::string text;
        const FileReadResult result = ReadWholeFile(place, MAX_STATION_FILE_BYTES, &text);
        if (result.status == FileReadStatus::Absent) {
            if (!ReleaseSettings.stationFile.empty()) {
                read.policy.keysNamed = true;
                read.problems.push_back("The station file " + place + " is not there");
            }
            continue;
        }
        read.stationPath = place;
        if (result.status != FileReadStatus::Ok) {
            // It may have named keys: nothing unsigned goes out on a guess.
            read.policy.keysNamed = true;
            read.problems.push_back("The station file " + place + " cannot be read" +
                                    (result.status == FileReadStatus::TooLarge ? ": it is too large"
                                     : !result.kind.empty()                    ? ": it is " + result.kind
                                                                               : ": " + result.reason));
            // An unreadable file ends the search: falling through to a later place would quietly
            // put another policy in its stead.
            return;
        }
        const StationFile station = ParseStationFile(text);
        for (const StationLine& problem : station.problems)
            read.problems.push_back(place + ", line " + std::to_string(problem.number) + ": " + problem.text +
                                    ": ignored");
        for (const std::string& named : station.trustedKeys) {
            PublicKey key;
            std::string error;
            // The value may be a key itself or the name of a key file. What does not parse as a
            // key is tried as a file, relative to the station file's folder and not to the working
            // directory.
            if (ParsePublicKeyLine(named, &key, &error)) {
                read.policy.trusted.push_back(key);
                continue;
            }
            AddKeyFile(IsAbsolutePath(named) ? named : Folder(place) + PATH_SEPARATOR + named, place, read);
        }
        for (const std::string& named : station.revokedKeys) {
            KeyId id{};
            if (ParseKeyId(named, &id))
                read.policy.revoked.push_back(id);
            else
                read.problems.push_back(place + ": revoked-key " + named +
                                        " is not a key id (16 hex digits)");
        }
        // Permission is only ever added: a station file without it does not cancel one already
        // given.
        read.policy.allowUnsigned = read.policy.allowUnsigned || station.allowUnsigned;
        return;
    }
}

void Log(const std::string& text) { Observer().Log(text); }

void Refuse(ReleaseReason reason, const std::string& why, bool atBanner)
{
    Log(std::string("Release refused (") + ReleaseReasonCode(reason) + "): " + why + "\n");
    Observer().ReleaseRefused(reason, why, atBanner);
}

} // namespace

const char* BuildTrustedKeys() { return LOADER_TRUSTED_KEYS; }

ReleasePolicyRead ReadReleasePolicy(const std::string& buildKeys)
{
    ReleasePolicyRead read;
    std::size_t at = 0;
    while (at < buildKeys.size()) {
        std::size_t end = buildKeys.find(' ', at);
        if (end == std::string::npos)
            end = buildKeys.size();
        // Skips the empty pieces between repeated spaces: in "A  B" the pieces are 0 to 1, 2 to 2
        // (skipped) and 3 to 4.
        if (end > at) {
            PublicKey key;
            std::string error;
            // Set even when the key does not parse, so a bad built-in key cannot turn the policy
            // into an unkeyed one.
            read.policy.keysNamed = true;
            if (ParsePublicKeyLine(buildKeys.substr(at, end - at), &key, &error))
                read.policy.trusted.push_back(key);
            else
                read.problems.push_back("A key this loader was built with is not one: " + error);
        }
        at = end + 1;
    }
    AddStationFile(read);
    for (const std::string& file : ReleaseSettings.trustedKeyFiles)
        AddKeyFile(file, "--trusted-key", read);
    read.policy.allowUnsigned = read.policy.allowUnsigned || ReleaseSettings.allowUnsigned;
    return read;
}

std::string TodayUtc()
{
    // The system clock counts from the epoch in UTC, so flooring to whole days gives the UTC date
    // whatever the local time zone.
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

const ReleaseCheck& CheckedRelease() { return lastCheck; }

bool ReleaseRefusedAtBanner() { return refusedAtBanner; }

bool CheckReleaseAtStart()
{
    // Both results are cleared before anything can fail, so an early return leaves nothing from
    // the previous Start.
    lastCheck = ReleaseCheck{};
    refusedAtBanner = false;
    const ReleasePolicyRead read = ReadReleasePolicy(BuildTrustedKeys());
    for (const std::string& problem : read.problems)
        Log(problem + "\n");
    if (!read.policy.Keyed()) {
        // As before signed releases: the image is read when the instrument
        // connects, and the line that says it goes unsigned comes then.
        lastCheck = CheckRelease(nullptr, 0, SignatureFile{}, read.policy, TodayUtc(), "");
        return true;
    }
    std::string why;
    // Has to come before the signature is looked for: the signature's path and the bytes to check
    // are taken from what this call leaves in Image.
    if (ReadImageInfo(Image.FileName, &why) != ImageResult::Ok) {
        Log(why + "\n");
        Observer().ImageRefused(why);
        return false;
    }
    SignatureFile signature;
    const std::string sigPath = Image.SizedPath + ".minisig";
    const FileReadResult result = ReadWholeFile(sigPath, MAX_MINISIG_BYTES, &signature.text);
    switch (result.status) {
    case FileReadStatus::Ok:
        signature.status = SignatureFile::Status::Read;
        break;
    case FileReadStatus::Absent:
        signature.status = SignatureFile::Status::Absent;
        break;
    // Both statuses mean the size limit was passed, whether seen at once or while reading.
    case FileReadStatus::TooLarge:
    case FileReadStatus::GrewPastLimit:
        signature.status = SignatureFile::Status::TooLarge;
        signature.problem = sigPath + " is too large to be a signature";
        break;
    default:
        signature.status = SignatureFile::Status::Unreadable;
        signature.problem = sigPath + " cannot be read" +
                            (!result.kind.empty()    ? ": it is " + result.kind
                             : result.reason.empty() ? std::string()
                                                     : ": " + result.reason);
        break;
    }
    char version[16];
    // Two decimals, so a version of 1.5 is handed over as "1.50".
    std::snprintf(version, sizeof version, "%.2f", PROGRAM_VERSION);
    lastCheck = CheckRelease(Image.SizedImage->data(), static_cast<std::size_t>(Image.FileSize), signature,
                             read.policy, TodayUtc(), version);
    if (!lastCheck.ok()) {
        Refuse(lastCheck.reason, lastCheck.why, false);
        return false;
    }
    Log(lastCheck.why + "\n");
    return true;
}

bool CheckReleaseAtBanner(const std::string& banner)
{
    if (lastCheck.trust == ReleaseTrust::UnsignedNoKeys)
        Log(lastCheck.why + "\n");
    // Without a verified signature there are no signed facts to hold the banner against, so an
    // unsigned image that Start let through passes here.
    if (lastCheck.trust != ReleaseTrust::Signed)
        return true;
    std::string why;
    ReleaseReason reason = ReleaseReason::None;
    // The local shared pointer keeps the bytes alive while they are hashed.
    const std::shared_ptr<const ImageBytes> sized = Image.SizedImage;
    if (!sized ||
        Blake2b512Of(sized->data(), static_cast<std::size_t>(Image.FileSize)) != lastCheck.imageDigest) {
        reason = ReleaseReason::SignatureInvalid;
        why = "The image file " + Image.SizedPath + " changed since its signature was checked at Start";
    } else {
        // Reached only when the digest matches, so the facts compared with the banner belong to
        // these very bytes.
        reason = CheckBanner(lastCheck.facts, banner, &why);
    }
    if (reason == ReleaseReason::None)
        return true;
    // Nothing was written to the instrument: it is let go as after a Stop.
    refusedAtBanner = true;
    // The flag is already set here, so code reached from these calls sees the refusal. The
    // observer is told last, when the scan and the update have ended.
    EndScan();
    EndUpdate();
    Refuse(reason, why, true);
    return false;
}

LanguageTextId ReleaseReasonText(ReleaseReason reason)
{
    switch (reason) {
    case ReleaseReason::None:
    case ReleaseReason::SignatureMissing:
        return ReleaseSignatureMissing;
    case ReleaseReason::SignatureMalformed:
        return ReleaseSignatureMalformed;
    case ReleaseReason::SignatureInvalid:
        return ReleaseSignatureInvalid;
    case ReleaseReason::KeyUnknown:
        return ReleaseKeyUnknown;
    case ReleaseReason::KeyRevoked:
        return ReleaseKeyRevoked;
    case ReleaseReason::ReleaseExpired:
        return ReleaseExpiredText;
    case ReleaseReason::LoaderTooOld:
        return ReleaseLoaderTooOld;
    case ReleaseReason::WrongBootloader:
        return ReleaseWrongBootloader;
    case ReleaseReason::WrongBootloaderVersion:
        return ReleaseWrongBootloaderVersion;
    }
    // The switch has no default, which lets a compiler warn about a reason added without a text;
    // this line answers for a value outside the enumeration.
    return ReleaseSignatureMissing;
}

std::string ReleaseRefusedMessage(ReleaseReason reason)
{
    return Text(ReleaseReasonText(reason)) + "\n(" + ReleaseReasonCode(reason) + ")";
}
