// The port scan behind Start and the receive handler every scanned port gets.
//
// Called on the user-interface thread: ScanPorts by the front end's Start,
// OnPortData by the serial layer's receive notification, OnPortLost by its
// loss notification, and the handler of the port watch (serial/port_watch.h)
// for a port that appears while the scan is on, which is opened as Start
// opens the ports it finds. The waits below hold the event loop on purpose:
// they give the instrument's USB port time to settle after it is opened and
// let a message arrive whole before it is read; a message whose line end is
// still to come is waited for a little longer, as an event on its port.
#include "update/port_scan.h"

#include "base/delay.h"
#include "base/paths.h"
#include "update/pacing.h"
#include "update/dialogue.h"
#include "update/release_gate.h"
#include "serial/port_map.h"
#include "serial/port_presence.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "update/update_end.h"
#include "update/update_observer.h"
#include "update/update_record.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr long SCAN_BAUD = 38400;
constexpr int SCAN_PARITY = 0;
constexpr int SCAN_DATA_BITS = 8;
constexpr int SCAN_STOP_BITS = 1;
constexpr int SCAN_INPUT_QUEUE = 512;
constexpr int SCAN_OUTPUT_QUEUE = -1;
constexpr double PORT_TIMEOUT = 1.0;
constexpr int RX_NOTIFY_COUNT = 0;
constexpr int RX_EVENT_CHAR = 13;

// Bytes one notification reads, zero bytes included: a port streaming
// anything at all cannot hold the window for longer than this takes.
constexpr int RX_MAX_READ = 500;
// The longest message: a longer run of bytes with no line end is judged as one.
constexpr std::size_t RX_MAX_TEXT = 500;
constexpr std::size_t RX_MIN_TEXT = 6;

std::string PortList(const std::vector<int>& ports)
{
    std::string list;
    for (int port : ports) {
        if (!list.empty())
            list += ", ";
        list += "COM" + std::to_string(port);
        std::string path = PortDevicePath(port);
        if (!path.empty())
            list += " (" + path + ")";
    }
    return list;
}

// Ports that exist but were refused are the user's to fix, so one line says
// which and how; absent ports are the normal case and stay silent, and so is
// the system console, which the default map covers on machines that have one
// and which is never the instrument.
void LogRefusedPorts(const std::vector<int>& noPermission, const std::vector<int>& busy)
{
    if (noPermission.empty() && busy.empty())
        return;
    std::string line = "Ports not opened:";
    if (!noPermission.empty())
        line += " " + PortList(noPermission) +
                " - permission denied: join the group that owns the device (dialout on Debian), then log in "
                "again;";
    if (!busy.empty())
        line += " " + PortList(busy) +
                " - busy: another program (a terminal, ModemManager) holds it, close that program;";
    line.back() = '.';
    line += "\n";
    Observer().Log(line);
}

// A port that opened but will not be listened to can never bring the banner;
// one line says which, and why in the system's words.
void LogNotListened(int port)
{
    Observer().Log("Port not listened to: " + PortList({port}) + " - " + LastError(port) + ".\n");
}

MessageInspector inspector = nullptr;

// What each port opened since Start leads to (port_presence.h), so that a
// device under two numbers is opened once, under the lower.
std::array<std::string, LAST_PORT + 1> openedDevice;

// The port that already has `device`, below `port` or open; 0 if none.
int HolderOf(const std::string& device, int port)
{
    if (device.empty())
        return 0;
    for (int other = FIRST_PORT; other <= LAST_PORT; ++other)
        if (other != port && openedDevice[other] == device &&
            (other < port || Update.PortOpenResult[other] == 0))
            return other;
    return 0;
}

// Opens `port` with the update's settings and gives it the receive handler;
// returns the open's result.
int OpenAndListen(int port)
{
    int result = OpenComConfig(port, "", SCAN_BAUD, SCAN_PARITY, SCAN_DATA_BITS, SCAN_STOP_BITS,
                               SCAN_INPUT_QUEUE, SCAN_OUTPUT_QUEUE);
    Update.PortOpenResult[port] = result;
    if (result != 0)
        return result;
    SetComTime(port, PORT_TIMEOUT);
    SetXMode(port, 0);
    SetCTSMode(port, 0);
    FlushInQ(port);
    FlushOutQ(port);
    Delay(SETTLE_AFTER_OPEN);
    if (InstallComCallback(port, EVENT_RXCHAR, RX_NOTIFY_COUNT, RX_EVENT_CHAR, OnPortData, nullptr) != 0) {
        // The device went during the settle pause, and the loss, handled at
        // once, may have closed the port already: it is not open, and the
        // watch opens it again when it comes back.
        if (Update.PortOpenResult[port] != 0)
            return Update.PortOpenResult[port];
        LogNotListened(port);
        if (PortLost(port)) {
            CloseCom(port);
            Update.PortOpenResult[port] = SERIAL_ERR_ABSENT;
            return SERIAL_ERR_ABSENT;
        }
    }
    return result;
}

bool Refused(int result) { return result == SERIAL_ERR_PERMISSION || result == SERIAL_ERR_BUSY; }

// A port of the map appeared while the prompt is up: opened as at Start, unless
// it is open already, is the boot port, or leads to a device another number
// has. A refusal is tried again a few times (the device may still be getting
// its permissions, or be probed by another program) and named on the last.
bool OnPortAppeared(int port, bool lastTry)
{
    if (!Update.Scanning || Update.UpdateRunning || port == Update.BootPort.load() ||
        Update.PortOpenResult[port] == 0)
        return false;
    const PortPresence look = LookAtPort(PortDevicePath(port));
    if (!look.present)
        return false;
    if (HolderOf(look.device, port) != 0) {
        Update.PortOpenResult[port] = SERIAL_ERR_BUSY; // held by this loader, under the other number
        return false;
    }
    openedDevice[port] = look.device;
    const int result = OpenAndListen(port);
    if (result == 0) {
        PortWatchOpened(port);
        Observer().Log("Port found and listened to: " + PortList({port}) + ".\n");
        return false;
    }
    openedDevice[port].clear();
    if (!Refused(result))
        return false;
    if (lastTry)
        LogRefusedPorts(result == SERIAL_ERR_PERMISSION ? std::vector<int>{port} : std::vector<int>{},
                        result == SERIAL_ERR_BUSY ? std::vector<int>{port} : std::vector<int>{});
    return true;
}

} // namespace

void SetMessageInspector(MessageInspector fn) { inspector = fn; }

void OnPortLost(int port)
{
    OnBootPortLost(port);
    // A port listened to while the prompt is up lets go of its device, and is
    // opened again when the device comes back.
    if (!PortWatchRunning() || port == Update.BootPort.load() || Update.PortOpenResult[port] != 0)
        return;
    Observer().Log("Port lost: " + PortList({port}) + " - " + LastError(port) +
                   "; it is listened to again when it comes back.\n");
    InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
    CloseCom(port);
    Update.PortOpenResult[port] = SERIAL_ERR_ABSENT;
    openedDevice[port].clear();
    PortWatchLost(port);
}

bool ScanPorts(const std::vector<int>& ports)
{
    Observer().ScanStarted();

    DiscardWorkerPool();

    // Before any port is opened: a refused release never reaches an instrument.
    if (!CheckReleaseAtStart())
        return false;

    // Read at every Start, so a device mapped after the loader started is found.
    LoadPortMap(BesideExecutable(PORT_MAP_FILE));
    // The start of a message kept from an earlier opening of a port is no
    // part of what this one receives.
    for (std::string& text : Update.UnfinishedText)
        text.clear();

    std::vector<int> noPermission, busy;
    std::vector<WatchedPort> watched;
    {
        PortSurvey survey; // one look at what other programs hold serves all 99 opens
        openedDevice.fill("");
        for (int port : ports) {
            if (port < FIRST_PORT || port > LAST_PORT)
                continue;
            const std::string name = PortDevicePath(port);
            // Looked at before the open, so that a device that comes just after
            // is an arrival the watch sees.
            const PortPresence look = name.empty() ? PortPresence{} : LookAtPort(name);
            if (HolderOf(look.device, port) != 0) {
                // The same device as a lower number: opened and named once, under that one.
                Update.PortOpenResult[port] = SERIAL_ERR_BUSY;
                watched.push_back({port, name, look.arrival, false});
                continue;
            }
            openedDevice[port] = look.device;
            const int result = OpenAndListen(port);
            if (result == SERIAL_ERR_PERMISSION)
                noPermission.push_back(port);
            else if (result == SERIAL_ERR_BUSY)
                busy.push_back(port);
            if (!name.empty())
                watched.push_back({port, name, look.arrival, result == 0});
        }
    }
    LogRefusedPorts(noPermission, busy);

    std::vector<int> opened;
    for (int port : ports)
        if (port >= FIRST_PORT && port <= LAST_PORT && Update.PortOpenResult[port] == 0)
            opened.push_back(port);
    if (Observer().WaitingForInstrument(opened)) {
        Update.Scanning = true;
        // Until the scan ends, a port of the map that appears is opened as these were.
        StartPortWatch(std::move(watched), OnPortAppeared);
    }
    return true;
}

std::vector<int> AllPorts()
{
    std::vector<int> ports;
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        ports.push_back(port);
    return ports;
}

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Reads what is waiting on `port` into `text`, zero bytes dropped, until
// nothing more is waiting or `budget` bytes (zero bytes included) are taken.
// Returns the bytes taken; `failed` is set when the port stopped answering
// (its device went away).
int ReadWaiting(int port, std::string& text, int budget, bool& failed)
{
    int taken = 0;
    for (;;) {
        int waiting = GetInQLen(port);
        if (waiting < 0)
            failed = true;
        if (waiting <= 0 || taken >= budget)
            return taken;
        for (; waiting > 0 && taken < budget; --waiting) {
            const int byte = ComRdByte(port);
            if (byte < 0) {
                failed = true; // the device went away between the length query and the read
                return taken;
            }
            ++taken;
            if ((byte & 0xFF) != 0)
                text += static_cast<char>(byte & 0xFF);
        }
        Delay(RX_LOOK_AGAIN);
    }
}

// Moves every whole message at the start of `text` (up to and including its
// run of line-end characters, or RX_MAX_TEXT bytes with none) to `messages`;
// what is left is shorter than that and has no line end.
void TakeMessages(std::string& text, std::vector<std::string>& messages)
{
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!IsLineEnd(text[at])) {
            if (at + 1 - from < RX_MAX_TEXT)
                continue;
        } else {
            while (at + 1 < text.size() && IsLineEnd(text[at + 1]) && at + 2 - from <= RX_MAX_TEXT)
                ++at;
        }
        messages.push_back(text.substr(from, at + 1 - from));
        from = at + 1;
    }
    text.erase(0, from);
}

} // namespace

void OnPortData(int port, int eventMask, void* /*data*/)
{
    if (!(eventMask & EVENT_RXCHAR) || port < FIRST_PORT || port > LAST_PORT)
        return;

    std::string& text = Update.UnfinishedText[static_cast<std::size_t>(port)];
    std::vector<std::string> messages;
    bool failed = false;
    Delay(RX_SETTLE);
    int taken = ReadWaiting(port, text, RX_MAX_READ, failed);
    TakeMessages(text, messages);
    // The read ended inside a message: its rest is given a short while to
    // come, waited for as an event, never slept on.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(RX_REST_OF_MESSAGE));
    while (!text.empty() && !failed && taken < RX_MAX_READ) {
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0 || WaitInQLen(port, left.count()) <= 0)
            break;
        taken += ReadWaiting(port, text, RX_MAX_READ - taken, failed);
        TakeMessages(text, messages);
    }
    // A message cut by the read's limit goes on in the next notification,
    // which follows at once since bytes are still waiting; one that never got
    // its line end is judged as it stands.
    if (!text.empty() && (failed || taken < RX_MAX_READ || GetInQLen(port) <= 0)) {
        messages.push_back(text);
        text.clear();
    }

    // An "ERROR" is acted on first, whatever its length ("ERROR" alone, with
    // no line end, is 5 bytes). Otherwise fewer than 6 bytes, the line end
    // included, are not logged: a lone line end, a stray byte.
    ActOnErrorFirst(messages);
    std::erase_if(messages, [](const std::string& m) { return m.size() < RX_MIN_TEXT && !IsErrorText(m); });
    if (messages.empty())
        return;
    for (std::string& message : messages) {
        if (inspector)
            inspector(port, message, false);
        RecognizeBootloaderText(port, message);
        if (inspector)
            inspector(port, message, true);
        Observer().Received(port, message);
    }
}
