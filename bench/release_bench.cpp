// The release checks' cost: what Start adds for a signed 256 KiB image (the
// image and its signature read through the bounded reader, the policy's key
// parsed, the signature and the trusted comment verified, the facts read)
// and what the banner adds (the BLAKE2b-512 of the bytes sized, compared with
// the one checked). The release is tests/image/releases/bench-256k.minisig,
// which the real minisign made over the image this program makes again.
// Prints figures, not a test; platform-free (it runs under Wine too).
#include "base/file_read.h"
#include "image/image.h"
#include "image/release_check.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t IMAGE_BYTES = 256 * 1024;
constexpr int RUNS = 50;
constexpr double TARGET_MS = 50.0;

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.2f ms   max %7.2f ms   (%d runs; target < %.0f ms)\n", what,
                ms[ms.size() / 2], ms.back(), RUNS, TARGET_MS);
}

} // namespace

int main()
{
    TempDir dir("release-bench");
    std::string image(IMAGE_BYTES, '\0');
    for (std::size_t i = 0; i < IMAGE_BYTES; ++i)
        image[i] = static_cast<char>((31 * i + i / 256) % 256);
    WriteFile(dir.file("image.bin"), image);
    WriteFile(dir.file("image.bin.minisig"),
              ReadFile(std::string(LOADER_RELEASES_DIR) + "/bench-256k.minisig"));
    const std::string pub = ReadFile(std::string(LOADER_RELEASES_DIR) + "/maker.pub");

    std::vector<double> start, banner;
    for (int run = 0; run < RUNS; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes;
        SignatureFile sig;
        sig.status = SignatureFile::Status::Read;
        ReleasePolicy policy;
        std::string error;
        if (ReadWholeFile(dir.file("image.bin"), MAX_IMAGE_FILE_BYTES, &bytes).status != FileReadStatus::Ok ||
            ReadWholeFile(dir.file("image.bin.minisig"), MAX_MINISIG_BYTES, &sig.text).status !=
                FileReadStatus::Ok ||
            !ParsePublicKeys(pub, &policy.trusted, &error)) {
            std::fprintf(stderr, "release_bench: cannot read the release\n");
            return 1;
        }
        const ReleaseCheck check =
            CheckRelease(bytes.data(), bytes.size(), sig, policy, "2026-12-18", "1.08");
        const auto t1 = std::chrono::steady_clock::now();
        if (!check.ok()) {
            std::fprintf(stderr, "release_bench: the release was refused: %s\n", check.why.c_str());
            return 1;
        }
        const bool same = Blake2b512Of(bytes.data(), bytes.size()) == check.imageDigest;
        const auto t2 = std::chrono::steady_clock::now();
        if (!same)
            return 1;
        start.push_back(Milliseconds(t1 - t0));
        banner.push_back(Milliseconds(t2 - t1));
    }
    std::printf("Signed release checks, 256 KiB image:\n");
    Print("at Start (read, verify, facts)", start);
    Print("at the banner (hash of the bytes sized)", banner);
    return 0;
}
