// fuzz_receive: the receive handler's framing and the bootloader dialogue fed
// arbitrary byte streams, in arbitrary pieces, on the ports a scan opened.
//
// The real port scan, receive handler, dialogue, update timer, update record,
// language tables, image record, transfer worker, serial layer (its reader
// threads, queues and notifications from the event loop) and panel layer (the
// product's panels, over the renderer that shows no window) run here; the
// serial devices and Delay are the fakes of fuzz/fakes, so a whole update
// (worker thread included) runs in a few milliseconds. This thread is the
// user-interface thread; the worker thread that "START OK" starts is joined,
// and every port closed, before each input ends. The buttons' and the
// timer's handlers are not the loader's: this target delivers what the
// instrument sends, not what a person or the clock does.
//
// Input: byte 0 chooses the set-up (image file, language, ports present, and
// whether the input ends with the Stop button); then pieces, each a header byte
// (bits 7-6 choose one of the ports listening, bits 5-0 the length, 63 meaning
// 63 + 8 x the next byte) followed by its bytes. Each piece arrives on its
// port's device, and the event loop runs the notifications the serial layer
// posts until it posts no more; while the handler waits for the rest of a
// message, the next piece comes in if it is for the same port. The handler
// the scan installs on each port it opens is called through a wrapper that
// checks each notification.
//
// Any broken rule aborts, so libFuzzer reports it with the input:
// - once the event loop has run what the serial layer posted, nothing is left
//   waiting on the port a piece came on;
// - each text offered to the recognition is one message: 6 to 500 non-zero
//   bytes, with line ends (CR, LF) only at its end; the texts offered on a
//   port, in order, are pieces of the non-zero bytes read from it, in the
//   order read, none offered twice; a notification reads fewer than 500
//   bytes only when nothing was left waiting;
// - every write that reaches a device goes to BootPort before its close
//   begins (the layer refuses one on a port that is not open): from this
//   thread only "START" or 8 upper-case hexadecimal digits, from the worker
//   only 256-byte chunks equal to the padded image's bytes at the block being
//   sent;
// - a block released by "LOAD DATA" is taken by the worker in bounded time,
//   and no worker outlives its input.
// (Reads outside the image are caught by AddressSanitizer as well.)
#include "app/window_presenter.h"
#include "update/update_end.h"
#include "base/languages.h"
#include "base/paths.h"
#include "fuzz/fakes/fake_hooks.h"
#include "image/image.h"
#include "base/worker_pool.h"
#include "tests/support/pacing.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/dialogue.h"
#include "serial/port_map.h"
#include "update/port_scan.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "update/update_record.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why, const char* file, int line)
{
    std::fprintf(stderr, "fuzz_receive: rule broken at %s:%d: %s\n", file, line, why);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __FILE__, __LINE__))

constexpr int CHUNKS_PER_BLOCK = pacing::CHUNKS_PER_BLOCK;
constexpr int CHUNK_SIZE = static_cast<int>(pacing::CHUNK_SIZE);
constexpr int MAX_NOTIFICATIONS = 4000; // per input, to bound one run
constexpr auto WORKER_DEADLINE = std::chrono::seconds(30);

// Image files the set-up byte chooses from: sizes that give one block, two
// blocks (one partly filled), and a file ending exactly on a block boundary
// (which gets a whole padding block); and no file at all.
constexpr long IMAGE_SIZES[] = {40000, 100, 32768, -1};
const std::vector<int> PORT_SETS[] = {{3, 7}, {5}, {1, 2, 99}, {}};

struct Setup {
    int mainPanel = 0; // loaded once, its log emptied for each input
    std::filesystem::path root;
    std::vector<std::string> dirs; // one project directory per image choice
    std::vector<ImageBytes> padded; // the image as it must go out, per choice
};
Setup setup;
std::size_t imageChoice = 0;

// The worker's progress, seen through its writes and pauses.
std::mutex workerMutex;
std::condition_variable workerChanged;
int workerWrites = 0;
bool lastWorkerEventWasWrite = false;
int blocksStarted = 0;
int blocksFinished = 0;

bool recognitionCalled = false;
int blocksStartedBeforeMessage = 0;
// Per port: the non-zero bytes read in this input before the notification in
// progress, and how far into them (and the notification's) the texts offered
// reach.
std::array<std::string, LAST_PORT + 1> readBefore;
std::array<std::size_t, LAST_PORT + 1> offeredUpTo{};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void OnWrite(int port, const char* bytes, int count, bool open, bool uiThread)
{
    FUZZ_CHECK(port != 0 && port == Update.BootPort.load());
    FUZZ_CHECK(open);
    if (uiThread) {
        const bool start = count == 5 && std::memcmp(bytes, "START", 5) == 0;
        bool hex = count == 8;
        for (int i = 0; hex && i < 8; ++i)
            hex = IsUpperHex(bytes[i]);
        FUZZ_CHECK(start || hex);
        return;
    }
    std::lock_guard<std::mutex> lock(workerMutex);
    FUZZ_CHECK(count == CHUNK_SIZE);
    const ImageBytes& image = setup.padded[imageChoice];
    const std::uint64_t offset = static_cast<std::uint64_t>(Image.CurrentBlock.load()) +
                                 CHUNK_SIZE * (workerWrites % CHUNKS_PER_BLOCK);
    FUZZ_CHECK(offset + CHUNK_SIZE <= image.size());
    FUZZ_CHECK(std::memcmp(bytes, image.data() + offset, CHUNK_SIZE) == 0);
    ++workerWrites;
    lastWorkerEventWasWrite = true;
    workerChanged.notify_all();
}

// The worker pauses before each block and after each chunk; the pause after a
// block's last chunk ends the block.
void OnWorkerDelay(double)
{
    std::lock_guard<std::mutex> lock(workerMutex);
    if (!lastWorkerEventWasWrite)
        ++blocksStarted;
    else if (workerWrites % CHUNKS_PER_BLOCK == 0)
        ++blocksFinished;
    lastWorkerEventWasWrite = false;
    workerChanged.notify_all();
}

bool WorkerRunning() { return Update.WorkerPool && Update.WorkerPool->Running(); }

// After a "LOAD DATA", waits for the worker to send the block (or to end)
// before the next message is acted on, as the bootloader does before it asks
// for the next checksum, even when that message came in the same read; this
// keeps a run deterministic. The slices let the wait see the worker's thread
// return.
void AwaitReleasedBlock(int startedBefore)
{
    const auto deadline = std::chrono::steady_clock::now() + WORKER_DEADLINE;
    std::unique_lock<std::mutex> lock(workerMutex);
    for (;;) {
        if (blocksStarted > startedBefore && blocksFinished == blocksStarted)
            return;
        lock.unlock();
        const bool running = WorkerRunning();
        lock.lock();
        if (!running)
            return;
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        workerChanged.wait_for(lock, std::chrono::milliseconds(1));
    }
}

int notifications = 0; // in this input
// The ports the scan opened and listens to, whose handler the wrapper calls.
std::array<bool, LAST_PORT + 1> wrapped{};

// The receive handler as the serial layer calls it, with the checks of each
// notification around it.
void CheckedNotification(int port, int eventMask, void* data)
{
    ++notifications;
    recognitionCalled = false;
    fuzzfake::BeginNotification(port);
    OnPortData(port, eventMask, data);
    if (!recognitionCalled)
        FUZZ_CHECK(fuzzfake::InputLength(port) == 0 || fuzzfake::BytesRead() == 500);
    readBefore[port] += fuzzfake::NonZeroBytesRead();
}

// Every port the scan listens to gets the wrapper in place of the handler.
void WrapHandlers()
{
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        wrapped[port] = Update.PortOpenResult[port] == 0 && fuzzfake::IsOpen(port);
        if (wrapped[port])
            FUZZ_CHECK(InstallComCallback(port, EVENT_RXCHAR, 1, 0, CheckedNotification, nullptr) == 0);
    }
}

// Runs the event loop until the serial layer has posted every notification
// that what arrived leads to, and the loop has run them.
void DeliverNotifications()
{
    std::uint64_t wakes = fuzzfake::Settle();
    for (;;) {
        ui::ProcessEventsUntil([] { return false; }, 0.0);
        const std::uint64_t now = fuzzfake::Settle();
        if (now == wakes)
            return;
        wakes = now;
    }
}

// Closes what the input left open, as the program does when it ends.
void CloseEveryPort()
{
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        if (!fuzzfake::IsOpen(port))
            continue;
        InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
        CloseCom(port);
    }
    wrapped.fill(false);
}

void ResetRecords()
{
    Update.WorkerPool.reset(); // joins a worker left from the previous input
    Update.PortOpenResult.fill(-1);
    Update.BootPort = 0;
    Update.BootDetected = 0;
    Update.TransferActive = 0;
    Update.DataHold = 0;
    Update.UpdateState = UpdateState::None;
    Update.ShownState = UpdateState::None;
    Update.BlockNumber = 0;
    Update.BytesSent = 0;
    Update.LastPercent = 0;
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    Update.Outcome = UpdateOutcome::None;
    Update.EraseStarted = false;
    Update.UpdateRunning = false;
    for (std::string& text : Update.UnfinishedText)
        text.clear();
    for (std::string& read : readBefore)
        read.clear();
    offeredUpTo.fill(0);
    ReleaseImage();
    Image.BlockCount = 0;
    Image.ImageSize = 0;
    // The prompt the previous input's scan put up goes with its watch; what
    // the watch posted before it ended is run (and dropped) by the loop.
    StopPortWatch();
    if (PromptPanel > 0)
        ui::DiscardPanel(PromptPanel);
    PromptPanel = 0;
    ui::ProcessEventsUntil([] { return false; }, 0.0);
    MainPanel = setup.mainPanel;
    ui::ResetTextBox(MainPanel, ui::main_panel::LOG, "");
    ui::ClearMessageBoxes();
    std::lock_guard<std::mutex> lock(workerMutex);
    workerWrites = 0;
    lastWorkerEventWasWrite = false;
    blocksStarted = 0;
    blocksFinished = 0;
}

// The pieces of the input still to come, taken in order.
struct {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
} input;

struct Piece {
    int port = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// The next piece, when one is left and ports are listening; with `onlyPort`
// not 0, only when it is for that port (else nothing is taken).
bool TakePiece(Piece& piece, int onlyPort)
{
    std::size_t at = input.at;
    if (at >= input.size)
        return false;
    const std::uint8_t header = input.data[at++];
    std::size_t length = header & 0x3F;
    if (length == 0x3F && at < input.size)
        length += static_cast<std::size_t>(input.data[at++]) * 8;
    length = std::min(length, input.size - at);
    std::vector<int> watched;
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        if (wrapped[port] && fuzzfake::IsOpen(port))
            watched.push_back(port);
    if (watched.empty())
        return false;
    const int port = watched[(header >> 6) % watched.size()];
    if (onlyPort != 0 && port != onlyPort)
        return false;
    piece = {port, input.data + at, length};
    input.at = at + length;
    return true;
}

// While the receive handler waits for the rest of a message, the input's next
// piece arrives if it is for that port: a message cut between two pieces can
// be joined.
std::span<const std::uint8_t> OnWaitForMore(int port)
{
    Piece piece;
    if (TakePiece(piece, port))
        return {piece.bytes, piece.length};
    return {};
}

int IgnoreControl(int, int, int) { return 0; }
int IgnorePanel(int, int) { return 0; }

std::string LogText()
{
    ui::ControlState log;
    ui::GetCtrlState(MainPanel, ui::main_panel::LOG, &log);
    return log.text;
}

void RemoveSetup()
{
    std::error_code ec;
    std::filesystem::remove_all(setup.root, ec);
}

} // namespace

// The receive handler's inspector: each message before the dialogue acts on
// it is checked; after, whether the dialogue released a block.
DialogueStep stepBefore = DialogueStep::StartOk;

void InspectMessage(int port, const std::string& text, bool acted)
{
    if (acted) {
        // The dialogue released a block: the worker sends it first.
        if (stepBefore == DialogueStep::DataRequest && Update.Step == DialogueStep::Block)
            AwaitReleasedBlock(blocksStartedBeforeMessage);
        return;
    }
    recognitionCalled = true;
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        blocksStartedBeforeMessage = blocksStarted;
    }
    // Six bytes or more, or an "ERROR" (acted on whatever its length).
    FUZZ_CHECK((text.size() >= 6 || IsErrorText(text)) && text.size() <= 500);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    const std::size_t body = text.find_last_not_of("\r\n");
    FUZZ_CHECK(body == std::string::npos || text.find_first_of("\r\n") > body);
    const std::string read = readBefore[port] + fuzzfake::NonZeroBytesRead();
    const std::size_t at = read.find(text, offeredUpTo[port]);
    FUZZ_CHECK(at != std::string::npos);
    offeredUpTo[port] = at + text.size();
    // One notification reads at most 500 bytes, zero bytes included.
    if (fuzzfake::InputLength(port) > 0)
        FUZZ_CHECK(fuzzfake::BytesRead() == 500);
    stepBefore = Update.Step;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (ui::InitUserInterface(0, nullptr) != 0)
        std::exit(1);
    SetMessageInspector(InspectMessage);
    ui::RegisterControlCallback("Transfert", IgnoreControl);
    ui::RegisterControlCallback("Langue", IgnoreControl);
    ui::RegisterPanelCallback("Sortir", IgnorePanel);
    fuzzfake::SetWriteHook(OnWrite);
    fuzzfake::SetWorkerDelayHook(OnWorkerDelay);
    fuzzfake::SetWaitHook(OnWaitForMore);

    std::string templ = (std::filesystem::temp_directory_path() / "fuzz-receive-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
        std::perror("fuzz_receive: mkdtemp");
        std::exit(1);
    }
    setup.root = templ;
    std::atexit(RemoveSetup);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < std::size(IMAGE_SIZES); ++i) {
        std::filesystem::path dir = setup.root / ("image" + std::to_string(i));
        std::filesystem::create_directory(dir);
        setup.dirs.push_back(dir.string());
        ImageBytes padded;
        if (IMAGE_SIZES[i] >= 0) {
            ImageBytes bytes(static_cast<std::size_t>(IMAGE_SIZES[i]));
            for (auto& b : bytes) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<std::uint8_t>(seed >> 16);
            }
            std::ofstream(dir / IMAGE_FILE_NAME, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            padded = bytes;
            padded.resize((bytes.size() / BLOCK_SIZE + 1) * BLOCK_SIZE, 0xFF);
        }
        setup.padded.push_back(std::move(padded));
        // The scan loads the prompt from beside the "executable", the project
        // folder, and reads the port map there: every number's device is a fake.
        std::filesystem::copy_file(LOADER_UIR_SOURCE, dir / (std::string(PROGRAM_NAME) + ".uir"));
        std::ofstream map(dir / PORT_MAP_FILE);
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            map << "COM" << port << " = " << fuzzfake::DeviceName(port) << "\n";
    }
    setup.mainPanel = ui::LoadPanel(0, LOADER_UIR_SOURCE, ui::PANEL_MAIN);
    if (setup.mainPanel <= 0)
        std::exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t config = data[0];
    imageChoice = config & 3;
    LanguageIndex = ((config >> 2) & 7) % LANGUAGE_COUNT;
    const std::vector<int>& ports = PORT_SETS[(config >> 5) & 3];
    const bool stopAtEnd = (config & 0x80) != 0;

    ResetRecords();
    fuzzfake::ResetSerial(ports);
    SetProjectDirForTesting(setup.dirs[imageChoice]);

    ScanPorts(AllPorts());
    WrapHandlers();

    input = {data, size, 1};
    notifications = 0;
    Piece piece;
    while (notifications < MAX_NOTIFICATIONS && TakePiece(piece, 0)) {
        if (piece.length == 0)
            continue;
        fuzzfake::QueueInput(piece.port, piece.bytes, piece.length);
        // The layer notifies again while bytes are left and the handler reads;
        // each notification reads at least one byte, so this ends, with
        // nothing left waiting.
        DeliverNotifications();
        FUZZ_CHECK(fuzzfake::InputLength(piece.port) == 0);
    }

    if (stopAtEnd)
        StopUpdate();
    if (std::getenv("FUZZ_RECEIVE_LOG")) {
        // For whoever reads a finding: what the window's log would have shown.
        std::fprintf(stderr,
                     "--- log ---\n%s\n--- worker: %d writes, %d blocks started, %d finished; state %d\n",
                     LogText().c_str(), workerWrites, blocksStarted, blocksFinished,
                     static_cast<int>(Update.UpdateState));
    }
    Update.WorkerPool.reset();
    FUZZ_CHECK(!Update.WorkerPool);
    CloseEveryPort();
    return 0;
}
