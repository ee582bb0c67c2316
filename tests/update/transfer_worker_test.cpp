// TransferWorker against a real pseudo-terminal: the test's peer reads the
// master side as the bootloader would, releases DataHold block by block as
// "LOAD DATA" does, and checks every byte. The pauses are the protocol's own
// where a test depends on them (the worker must not have run ahead when the
// update ends); the others scale them down and check which pauses were asked.
#include "update/transfer_worker.h"

#include "base/worker_pool.h"
#include "tests/image/image_test_support.h"
#include "tests/support/pacing.h"
#include "tests/support/pauses.h"
#include "tests/support/pty.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "update/update_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using image_test::MainControl;
using support::PatternBytes;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int PORT = 42;
constexpr std::size_t CHUNK = pacing::CHUNK_SIZE;

// Reads up to `count` bytes, waiting at most `seconds` in all.
Bytes ReadUpTo(int fd, std::size_t count, double seconds)
{
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint8_t buf[4096];
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Reads until nothing more arrives for `silence` seconds.
Bytes ReadUntilQuiet(int fd, double silence)
{
    Bytes all;
    for (;;) {
        Bytes more = ReadUpTo(fd, 1 << 20, silence);
        if (more.empty())
            return all;
        all.insert(all.end(), more.begin(), more.end());
    }
}

// True when `got` is what 128 writes of the block's 256-byte chunks put on the
// wire when each write may have taken only the start of its chunk.
bool IsChunkPrefixSequence(const Bytes& got, const std::uint8_t* block)
{
    std::vector<char> reach(got.size() + 1, 0), next;
    reach[0] = 1;
    for (std::size_t chunk = 0; chunk < BLOCK_SIZE / CHUNK; ++chunk) {
        next.assign(got.size() + 1, 0);
        const std::uint8_t* c = block + chunk * CHUNK;
        for (std::size_t p = 0; p <= got.size(); ++p) {
            if (!reach[p])
                continue;
            next[p] = 1;
            for (std::size_t k = 0; k < CHUNK && p + k < got.size() && got[p + k] == c[k]; ++k)
                next[p + k + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[got.size()] != 0;
}

class TransferWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_test::EnsureMainPanel();
        master_ = line_.master();
        slavePath_ = line_.slave();
        // A second writer on the slave, opened before the port takes it for
        // itself, to fill the pty's buffer.
        stuffer_ = open(slavePath_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(stuffer_, 0);
        SetPortDevicePath(PORT, slavePath_);
        ASSERT_EQ(OpenComConfig(PORT, "", 38400, 0, 8, 1, 512, -1), 0) << LastOpenError(PORT);
        SetComTime(PORT, 1.0);
        SetXMode(PORT, 0);
        SetCTSMode(PORT, 0);

        // As BeginUpdate and "START OK" leave things for the worker.
        Update.BootPort = PORT;
        Update.TransferActive = 1;
        Update.DataHold = 1;
        Update.BytesSent = 0;
        Update.LastPercent = 0;
        ui::SetCtrlInt(MainPanel, ui::main_panel::GAUGE, 0);
        ui::SetCtrlLabel(MainPanel, ui::main_panel::GAUGE, "0 %");
        ui::SetCtrlReal(MainPanel, ui::main_panel::KILOBYTES, 0.0);
        ui::ResetTextBox(MainPanel, ui::main_panel::LOG, "");
    }

    void TearDown() override
    {
        pool_.Discard();
        if (peer_.joinable())
            peer_.join();
        CloseCom(PORT);
        Update.BootPort = 0;
        ReleaseImage();
        if (stuffer_ >= 0)
            close(stuffer_);
    }

    // Writes and loads an image of `fileBytes` bytes.
    Bytes LoadTestImage(std::size_t fileBytes, std::uint32_t seed)
    {
        support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(fileBytes, seed));
        EXPECT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
        EXPECT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
        return Image.ImageBuffer ? *Image.ImageBuffer : Bytes{};
    }

    void StartWorker()
    {
        std::shared_ptr<const ImageBytes> image = Image.ImageBuffer;
        ASSERT_EQ(pool_.Schedule([image] { return TransferWorker(nullptr, image); }), 0);
    }

    // Runs the event loop until the worker returns, noting every gauge value
    // and label shown on the way.
    bool RunUntilWorkerReturns(double seconds)
    {
        const bool returned = ui::ProcessEventsUntil(
            [this] {
                const bool running = pool_.Running();
                SampleGauge();
                return !running;
            },
            seconds);
        SampleGauge(); // what the worker queued last
        return returned;
    }

    void SampleGauge()
    {
        const ui::ControlState gauge = MainControl(ui::main_panel::GAUGE);
        // The value and the label are two calls from the worker: a sample may
        // fall between them, so each is followed on its own.
        if (valuesShown_.empty() || valuesShown_.back() != gauge.intValue)
            valuesShown_.push_back(gauge.intValue);
        if (labelsShown_.empty() || labelsShown_.back() != gauge.label)
            labelsShown_.push_back(gauge.label);
    }

    static void ReleaseBlock()
    {
        Update.DataHold = 0; // as "LOAD DATA" does
        WakeWorker();
    }

    image_test::ProjectDir dir_;
    Pty line_; // the test reads the master side as the bootloader would
    int master_ = -1;
    int stuffer_ = -1;
    std::string slavePath_;
    WorkerPool pool_{RequestWorkerStop};
    std::thread peer_;
    std::vector<int> valuesShown_;
    std::vector<std::string> labelsShown_;
};

// The worker's pauses, block by block: one before the block, one after each
// of its chunks.
std::vector<double> PausesOfBlocks(int blocks)
{
    std::vector<double> pauses;
    for (int b = 0; b < blocks; ++b) {
        pauses.push_back(pacing::BLOCK_PAUSE);
        pauses.insert(pauses.end(), pacing::CHUNKS_PER_BLOCK, pacing::CHUNK_PAUSE);
    }
    return pauses;
}

// A tenth of each pause: a block still takes long enough for the new load
// below to fall inside the third.
TEST_F(TransferWorkerTest, StreamsEveryBlockWithTheGaugeFollowing)
{
    const support::ScaledPauses pauses(0.1);
    const Bytes image = LoadTestImage(3 * BLOCK_SIZE + 1000, 11); // 4 blocks
    ASSERT_EQ(image.size(), 4 * BLOCK_SIZE);
    const Bytes replacement = PatternBytes(3 * BLOCK_SIZE + 1000, 12);

    std::vector<Bytes> received;
    std::atomic<std::uint32_t> sentWhenReplaced{0};
    std::atomic<bool> replaced{false};
    peer_ = std::thread([&] {
        for (int block = 0; block < 4; ++block) {
            ReleaseBlock();
            Bytes got = ReadUpTo(master_, block == 2 ? CHUNK : BLOCK_SIZE, 60);
            if (block == 2 && got.size() == CHUNK) {
                // Mid-block, a new load replaces the record's image; the
                // worker must go on reading the one it was handed.
                support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), replacement);
                ui::RunOnUiThread([&] {
                    sentWhenReplaced = Update.BytesSent.load();
                    ReadImageInfo(IMAGE_FILE_NAME);
                    LoadImage(IMAGE_FILE_NAME);
                    replaced = true;
                });
                Bytes rest = ReadUpTo(master_, BLOCK_SIZE - CHUNK, 60);
                got.insert(got.end(), rest.begin(), rest.end());
            }
            received.push_back(std::move(got));
        }
    });
    StartWorker();
    ASSERT_TRUE(RunUntilWorkerReturns(120)) << "worker still running";
    peer_.join();

    ASSERT_EQ(received.size(), 4u);
    for (std::size_t b = 0; b < 4; ++b) {
        ASSERT_EQ(received[b].size(), BLOCK_SIZE) << "block " << b;
        EXPECT_TRUE(std::equal(received[b].begin(), received[b].end(), image.begin() + b * BLOCK_SIZE))
            << "block " << b << " differs from the padded image";
    }
    EXPECT_TRUE(ReadUpTo(master_, 1, 0.3).empty()) << "bytes after the last block";

    ASSERT_TRUE(replaced.load());
    EXPECT_EQ(sentWhenReplaced.load(), 2 * BLOCK_SIZE) << "the replacement did not fall inside block 3";
    ASSERT_TRUE(Image.ImageBuffer);
    EXPECT_TRUE(std::equal(replacement.begin(), replacement.end(), Image.ImageBuffer->begin()));

    EXPECT_EQ(Update.BytesSent.load(), 4 * BLOCK_SIZE);
    EXPECT_EQ(Image.CurrentBlock.load(), 4 * BLOCK_SIZE);
    EXPECT_EQ(Update.TransferActive.load(), 0);
    EXPECT_EQ(valuesShown_, (std::vector<int>{0, 25, 50, 75, 100}));
    EXPECT_EQ(labelsShown_, (std::vector<std::string>{"0 %", "25 %", "50 %", "75 %", "100 %"}));
    EXPECT_DOUBLE_EQ(MainControl(ui::main_panel::KILOBYTES).realValue, 128.0);
    EXPECT_EQ(MainControl(ui::main_panel::LOG).text, "File transfert ...\n");
    EXPECT_EQ(pauses.Asked(), PausesOfBlocks(4));
}

// The peer stops reading for the second block with the pty's buffer already
// full, so the port's 1 s time-out gives real short writes.
TEST_F(TransferWorkerTest, ShortWriteEndsTheWorkerAfterTheBlock)
{
    const support::ScaledPauses pauses(0.0); // the writes' own time-outs make the short writes
    const Bytes image = LoadTestImage(BLOCK_SIZE + 1000, 21); // 2 blocks
    ASSERT_EQ(image.size(), 2 * BLOCK_SIZE);

    Bytes first, filler, second;
    bool workerTookBlock = false;
    peer_ = std::thread([&] {
        ReleaseBlock();
        first = ReadUpTo(master_, BLOCK_SIZE, 60);

        // The worker is between blocks: nothing of its own can mix with this.
        const int stuffer = stuffer_;
        std::size_t stuffed = 0;
        const std::vector<std::uint8_t> junk(1024, 0x55);
        for (;;) {
            const ssize_t n = write(stuffer, junk.data(), junk.size());
            if (n > 0) {
                stuffed += static_cast<std::size_t>(n);
                continue;
            }
            // Full for now; the kernel may still move some bytes on.
            pollfd p{stuffer, POLLOUT, 0};
            if (poll(&p, 1, 200) <= 0)
                break;
        }

        ReleaseBlock();
        // Wait for the worker to take the block (it sets DataHold again), then
        // stay away long enough for a write to run into its 1 s time-out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Update.DataHold.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workerTookBlock = Update.DataHold.load() == 1;
        std::this_thread::sleep_for(std::chrono::seconds(3));

        filler = ReadUpTo(master_, stuffed, 30);
        second = ReadUntilQuiet(master_, 2.0);
    });
    StartWorker();
    ASSERT_TRUE(RunUntilWorkerReturns(300)) << "worker still running";
    peer_.join();

    ASSERT_TRUE(workerTookBlock);
    ASSERT_EQ(first.size(), BLOCK_SIZE);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), image.begin()));
    EXPECT_TRUE(std::all_of(filler.begin(), filler.end(), [](std::uint8_t b) { return b == 0x55; }));

    const std::uint32_t sent = Update.BytesSent.load();
    RecordProperty("BytesSent", static_cast<int>(sent));
    EXPECT_LT(second.size(), BLOCK_SIZE) << "no write ran short";
    EXPECT_EQ(sent, BLOCK_SIZE + second.size()) << "BytesSent is not the sum of the written counts";
    EXPECT_TRUE(IsChunkPrefixSequence(second, image.data() + BLOCK_SIZE))
        << "the second block's bytes are not its chunks in order";
    // All 128 writes were made: the block's last chunk came out whole.
    ASSERT_GE(second.size(), CHUNK);
    EXPECT_TRUE(std::equal(second.end() - CHUNK, second.end(), image.begin() + 2 * BLOCK_SIZE - CHUNK));

    EXPECT_EQ(Image.CurrentBlock.load(), 0u);
    EXPECT_EQ(Update.TransferActive.load(), 0);
    const int percent = static_cast<int>(std::uint64_t{sent} * 100 / (2 * BLOCK_SIZE));
    ASSERT_FALSE(valuesShown_.empty());
    EXPECT_EQ(valuesShown_.back(), percent);
    EXPECT_EQ(labelsShown_.back(), std::to_string(percent) + " %");
    EXPECT_DOUBLE_EQ(MainControl(ui::main_panel::KILOBYTES).realValue, sent / 1024.0);
    // Every chunk of the short block was still tried, each followed by its pause.
    EXPECT_EQ(pauses.Asked(), PausesOfBlocks(2));
}

// The update ends in the middle of a block (an "ERROR", a lost line): the
// worker makes no write after it has seen the end, whether the peer is still
// reading or has stopped and the write in flight runs into its time-out.
class TransferWorkerEndTest : public TransferWorkerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransferWorkerEndTest, EndMidBlockStopsBeforeTheNextWrite)
{
    const bool peerKeepsReading = GetParam();
    const Bytes image = LoadTestImage(BLOCK_SIZE + 1000, 41); // 2 blocks
    std::size_t beforeEnd = 0;
    Bytes after;
    peer_ = std::thread([&] {
        ReleaseBlock();
        Bytes got = ReadUpTo(master_, 10 * CHUNK, 30);
        beforeEnd = got.size();
        if (!peerKeepsReading) {
            // Fill the line so the write in flight cannot finish.
            const std::vector<std::uint8_t> junk(1024, 0x55);
            while (write(stuffer_, junk.data(), junk.size()) > 0) {
            }
        }
        Update.TransferActive = 0; // as "ERROR" leaves it
        WakeWorker();
        if (peerKeepsReading)
            after = ReadUntilQuiet(master_, 1.0);
    });
    StartWorker();
    ASSERT_TRUE(RunUntilWorkerReturns(30)) << "worker still running";
    peer_.join();

    ASSERT_EQ(beforeEnd, 10 * CHUNK);
    // At most the write that was already under way when the end came.
    EXPECT_LE(after.size(), CHUNK);
    EXPECT_LT(Update.BytesSent.load(), 12 * CHUNK);
    EXPECT_EQ(Image.CurrentBlock.load(), 0u);
    EXPECT_EQ(Update.TransferActive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, TransferWorkerEndTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PeerReading" : "PeerStopped"; });

TEST_F(TransferWorkerTest, ClearedTransferActiveEndsTheWaitWithoutWriting)
{
    LoadTestImage(1000, 31);
    StartWorker();
    ASSERT_TRUE(ui::ProcessEventsUntil(
        [] { return MainControl(ui::main_panel::LOG).text == "File transfert ...\n"; }, 30));

    Update.TransferActive = 0; // no wake-up: the worker's own poll must notice
    EXPECT_TRUE(RunUntilWorkerReturns(30)) << "worker still waiting";
    EXPECT_TRUE(ReadUpTo(master_, 1, 0.5).empty()) << "the worker wrote to the port";
    EXPECT_EQ(Update.BytesSent.load(), 0u);
    EXPECT_EQ(Update.DataHold.load(), 1);
    EXPECT_EQ(Image.CurrentBlock.load(), 0u);
    EXPECT_EQ(MainControl(ui::main_panel::GAUGE).intValue, 0);
    EXPECT_DOUBLE_EQ(MainControl(ui::main_panel::KILOBYTES).realValue, 0.0);
}

} // namespace
