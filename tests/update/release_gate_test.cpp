// The release gate's policy as a station would write it: the station file
// beside the program or named on the command line, its keys (files beside
// it, or inline), its revoked ids, its mistakes reported by line; keys that
// cannot be read never turn the policy into one that sends unsigned images;
// and the refusal's box in each language. Platform-free.
#include "update/release_gate.h"

#include "base/languages.h"
#include "base/paths.h"
#include "base/station_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const std::string RELEASES = LOADER_RELEASES_DIR;
const std::string MAKER_LINE = "RWTXgop+uH5HswhMHGw7zQkeKsj0USvdRl09L6ryOe/pBQ318Mbweq2b";
const std::string MAKER_ID = "B3477EB87E8A82D7";

class ReleaseGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProjectDirForTesting(dir.path().string());
        ReleaseSettings = ReleaseOptions{};
        WriteFile(dir.file("maker.pub"), ReadFile(RELEASES + "/maker.pub"));
        WriteFile(dir.file("other.pub"), ReadFile(RELEASES + "/other.pub"));
    }
    void TearDown() override { ReleaseSettings = ReleaseOptions{}; }

    std::string Problems(const ReleasePolicyRead& read)
    {
        std::string all;
        for (const std::string& p : read.problems)
            all += p + "\n";
        return all;
    }

    TempDir dir{"release-gate"};
};

TEST_F(ReleaseGate, PolicyFromTheStationFileBesideTheProgram)
{
    struct {
        const char* name;
        std::string station; // "" for none
        std::vector<std::string> keyFiles; // --trusted-key
        std::string buildKeys;
        std::size_t trusted;
        bool keyed;
        bool allowUnsigned;
        std::size_t revoked;
        std::vector<std::string> problems; // each a piece of one problem line, in order
    } rows[] = {
        {"nothing anywhere", "", {}, "", 0, false, false, 0, {}},
        {"a key file beside the station file", "trusted-key maker.pub\n", {}, "", 1, true, false, 0, {}},
        {"an inline key, CR LF and comments",
         "# ours\r\ntrusted-key " + MAKER_LINE + "\r\n\r\n",
         {},
         "",
         1,
         true,
         false,
         0,
         {}},
        {"allow-unsigned and a revoked id",
         "trusted-key maker.pub\nallow-unsigned\nrevoked-key " + MAKER_ID + "\n",
         {},
         "",
         1,
         true,
         true,
         1,
         {}},
        {"the build's key and a --trusted-key", "", {"other.pub"}, MAKER_LINE, 2, true, false, 0, {}},
        {"a missing key file still keys the policy",
         "trusted-key gone.pub\n",
         {},
         "",
         0,
         true,
         false,
         0,
         {"gone.pub cannot be read"}},
        {"a file that is no key",
         "trusted-key loaderRV2207-KD818.station\n",
         {},
         "",
         0,
         true,
         false,
         0,
         {"holds no minisign public key"}},
        {"unknown and wrong lines, by number",
         "trusted-key maker.pub\nallow-unsinged\nrevoked-key 12\nbay 3\n",
         {},
         "",
         1,
         true,
         false,
         0,
         {"line 2: unknown setting \"allow-unsinged\"", "line 4: a bay", "revoked-key 12"}},
        {"a --trusted-key that is not there", "", {"missing.pub"}, "", 0, true, false, 0, {"missing.pub"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(dir.file(STATION_FILE));
        if (!row.station.empty())
            WriteFile(dir.file(STATION_FILE), row.station);
        ReleaseSettings.trustedKeyFiles.clear();
        for (const std::string& file : row.keyFiles)
            ReleaseSettings.trustedKeyFiles.push_back(dir.file(file));
        const ReleasePolicyRead read = ReadReleasePolicy(row.buildKeys);
        EXPECT_EQ(read.policy.trusted.size(), row.trusted);
        EXPECT_EQ(read.policy.Keyed(), row.keyed);
        EXPECT_EQ(read.policy.allowUnsigned, row.allowUnsigned);
        EXPECT_EQ(read.policy.revoked.size(), row.revoked);
        ASSERT_EQ(read.problems.size(), row.problems.size()) << Problems(read);
        for (std::size_t i = 0; i < row.problems.size(); ++i)
            EXPECT_NE(read.problems[i].find(row.problems[i]), std::string::npos) << read.problems[i];
        EXPECT_EQ(read.stationPath, row.station.empty() ? "" : dir.file(STATION_FILE));
    }
}

TEST_F(ReleaseGate, AStationFileThatCannotBeReadRefusesUnsignedImages)
{
    // Too large to be one: whatever it named, nothing unsigned goes out on a guess.
    WriteFile(dir.file(STATION_FILE), std::string(MAX_STATION_FILE_BYTES + 1, '#'));
    ReleasePolicyRead read = ReadReleasePolicy("");
    EXPECT_TRUE(read.policy.Keyed());
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("too large"), std::string::npos) << read.problems[0];

    // A directory in its place.
    std::filesystem::remove(dir.file(STATION_FILE));
    std::filesystem::create_directory(dir.file(STATION_FILE));
    read = ReadReleasePolicy("");
    EXPECT_TRUE(read.policy.Keyed());
    EXPECT_EQ(read.problems.size(), 1u);

    // --station names a file that is not there: a mistake, not "no keys".
    ReleaseSettings.stationFile = dir.file("no-such.station");
    read = ReadReleasePolicy("");
    EXPECT_TRUE(read.policy.Keyed());
    EXPECT_EQ(read.problems.size(), 1u);
}

TEST(StationFileTest, BaysAreKeptInOrderForTheBaysFeature)
{
    const StationFile station =
        ParseStationFile("bay 1 = /dev/ttyACM0\nbay  left-2=COM7\r\nbay = x\nbay 3 =\ntrusted-key\n");
    ASSERT_EQ(station.bays.size(), 2u);
    EXPECT_EQ(station.bays[0].name, "1");
    EXPECT_EQ(station.bays[0].location, "/dev/ttyACM0");
    EXPECT_EQ(station.bays[1].name, "left-2");
    EXPECT_EQ(station.bays[1].location, "COM7");
    ASSERT_EQ(station.problems.size(), 3u);
    EXPECT_EQ(station.problems[0].number, 3);
    EXPECT_EQ(station.problems[1].number, 4);
    EXPECT_EQ(station.problems[2].number, 5);
}

TEST(ReleaseGateText, TheBoxNamesTheCheckInEachLanguage)
{
    const ReleaseReason reasons[] = {
        ReleaseReason::SignatureMissing,
        ReleaseReason::SignatureMalformed,
        ReleaseReason::SignatureInvalid,
        ReleaseReason::KeyUnknown,
        ReleaseReason::KeyRevoked,
        ReleaseReason::ReleaseExpired,
        ReleaseReason::LoaderTooOld,
        ReleaseReason::WrongBootloader,
        ReleaseReason::WrongBootloaderVersion,
    };
    const int saved = LanguageIndex;
    std::set<std::string> all;
    for (LanguageIndex = 0; LanguageIndex < LANGUAGE_COUNT; ++LanguageIndex) {
        std::set<std::string> inThisLanguage;
        for (ReleaseReason reason : reasons) {
            const std::string message = ReleaseRefusedMessage(reason);
            EXPECT_NE(message.find(std::string("(") + ReleaseReasonCode(reason) + ")"), std::string::npos);
            inThisLanguage.insert(Text(ReleaseReasonText(reason)));
            all.insert(Text(ReleaseReasonText(reason)));
        }
        EXPECT_EQ(inThisLanguage.size(), std::size(reasons)) << "two checks with one text";
    }
    LanguageIndex = saved;
    EXPECT_EQ(all.size(), std::size(reasons) * LANGUAGE_COUNT) << "a text left untranslated";
}

} // namespace
