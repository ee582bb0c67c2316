// The window, its station trusting the maker's key, against the simulated
// instrument (its own process): a release for another bootloader is refused
// when the banner arrives, with the box naming the check, not one byte written
// after the banner (as the instrument's record shows), the instrument let go
// and the window idle again, and a report that says why; a good release then
// updates byte for byte and its report names the key.
#include "base/languages.h"
#include "base/station_file.h"
#include "image/image.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/sim_process.h"
#include "update/release_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

const std::string RELEASES = LOADER_RELEASES_DIR;

class ReleaseWindowE2e : public LoaderInstallation {
protected:
    bool StartSim(SimProcess& sim, const std::string& tag)
    {
        return sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument",
                         {"--com", "3", "--port-map", portMap(), "--image-out", dir.file(tag + ".bin"),
                          "--record", dir.file(tag + ".rec"), "--banner-repeat", "0.5", "--start-timeout",
                          "60", "--instant"});
    }
    void UseRelease(const std::string& signature)
    {
        fs::copy_file(RELEASES + "/image.bin", dir.file(IMAGE_FILE_NAME),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(RELEASES + "/" + signature, dir.file(std::string(IMAGE_FILE_NAME) + ".minisig"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(RELEASES + "/maker.pub", dir.file("maker.pub"), fs::copy_options::overwrite_existing);
        WriteFile(dir.file(STATION_FILE), "trusted-key maker.pub\n");
    }
    int ReceivedLines(const std::string& tag) const
    {
        std::istringstream record(ReadFile(dir.file(tag + ".rec")));
        int lines = 0;
        for (std::string line; std::getline(record, line);)
            lines += line.find(" < ") != std::string::npos;
        return lines;
    }
};

TEST_F(ReleaseWindowE2e, AReleaseForAnotherBootloaderIsRefusedAtTheBannerThenAGoodOneUpdates)
{
    LanguageIndex = 2; // German
    UseRelease("wrong-family.minisig");
    {
        SimProcess sim;
        ASSERT_TRUE(StartSim(sim, "refused"));
        ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
        ASSERT_TRUE(ui::ProcessEventsUntil([] { return !ui::MessageBoxesShown().empty(); }, 30.0)) << log();
        const auto boxes = ui::MessageBoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, Text(ErrorTitle));
        EXPECT_EQ(boxes[0].message, ReleaseRefusedMessage(ReleaseReason::WrongBootloader));
        EXPECT_NE(log().find("Release refused (wrong-bootloader): The release is for bootloader KD900-KD901"),
                  std::string::npos)
            << log();
        EXPECT_EQ(PromptPanel, 0);
        ExpectIdleWindow();
        const nlohmann::json report = LastReport();
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["outcome"].value("reason", ""), "wrong-bootloader");
        EXPECT_EQ(report["outcome"].value("stage", ""), "untouched");
        EXPECT_EQ(report.value("trust", ""), "signed");
        sim.Terminate();
        sim.Wait(30);
        EXPECT_EQ(ReceivedLines("refused"), 0) << ReadFile(dir.file("refused.rec"));
    }

    ui::ClearMessageBoxes();
    UseRelease("good.minisig");
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "good"));
    ASSERT_TRUE(RunUpdate()) << log();
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    std::string expected = ReadFile(RELEASES + "/image.bin");
    expected.resize((expected.size() / BLOCK_SIZE + 1) * BLOCK_SIZE, '\xFF');
    sim.Terminate();
    sim.Wait(30);
    EXPECT_TRUE(ReadFile(dir.file("good.bin")) == expected) << "the instrument kept other bytes";
    const nlohmann::json report = LastReport();
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("trust", ""), "signed");
    EXPECT_EQ(report.value("trust_key_id", ""), "B3477EB87E8A82D7");
}

} // namespace
