// The release gate: the two checks that stand between a firmware image and
// the instrument (image/release_check.h). At Start, before any port is
// opened, the station's policy is read and the image and its signature
// checked; when the bootloader announces itself, before "START", the bytes
// sized for sending must be the bytes checked and the banner the one the
// release is for. A refusal is logged with its reason's code, the front end
// is told (UpdateObserver::ReleaseRefused), and nothing reaches the
// instrument.
//
// The policy: the keys the build trusts (LOADER_TRUSTED_KEYS), the station
// file (base/station_file.h: the one ReleaseSettings names, else the first of
// StationFilePlaces()), and what the command line adds (ReleaseSettings).
//
// User-interface thread only: the port scan calls CheckReleaseAtStart, the
// dialogue CheckReleaseAtBanner; front ends set ReleaseSettings before Start.
#pragma once

#include "base/languages.h"
#include "image/release_check.h"

#include <string>
#include <vector>

extern ReleaseOptions ReleaseSettings;

// The policy as read, with what was wrong on the way (one line each, no line end).
struct ReleasePolicyRead {
    ReleasePolicy policy;
    std::string stationPath; // the station file read, "" when none
    std::vector<std::string> problems;
};
// The build's keys (a space-separated list of key lines), then the station
// file, then ReleaseSettings. A key that cannot be read is a problem and
// leaves the policy keyed (ReleasePolicy::keysNamed), so that an unsigned image
// is not let through because a key file went missing; so does a station file
// that is there but cannot be read.
ReleasePolicyRead ReadReleasePolicy(const std::string& buildKeys);
// The keys this program was built with: LOADER_TRUSTED_KEYS.
const char* BuildTrustedKeys();

// Start: reads the policy (its problems logged), and under a keyed policy
// reads the image (ReadImageInfo) and the signature beside it
// (IMAGE.minisig) and checks them. Logs one line with what was found. False
// when refused: the refusal has been logged and the front end told, and no
// port may be opened.
bool CheckReleaseAtStart();
// The banner, once ReadImageInfo has sized the image: false when refused
// (logged, the scan ended, the boot port let go as after a Stop, the front end told).
bool CheckReleaseAtBanner(const std::string& banner);
// Whether the release was refused at a banner since the last Start: the
// instrument was let go, and a banner that came with it in the same read is
// not another update to refuse again.
bool ReleaseRefusedAtBanner();
// The last check made at Start (UnsignedNoKeys before any).
const ReleaseCheck& CheckedRelease();

// The UTC day, "2026-12-18".
std::string TodayUtc();

// The box's text for a refusal: the check that refused, in the current
// language, and the reason's code.
std::string ReleaseRefusedMessage(ReleaseReason reason);
LanguageTextId ReleaseReasonText(ReleaseReason reason);
