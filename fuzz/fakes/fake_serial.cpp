// Fuzz-only serial layer: each COM port is a byte queue the fuzz target fills;
// writes are handed to the target's hook and otherwise discarded. Only what
// update/serial.h promises is kept: results, the receive handler per port, and
// a write racing a close fails instead of touching a closed port.
#include "fuzz/fakes/fake_hooks.h"
#include "ui/panel.h"
#include "update/serial.h"

#include <array>
#include <deque>
#include <mutex>

namespace {

// Keeps one record per port number under a single mutex, shared by the serial calls and the fuzz
// target's helpers. A port has to be marked present by ResetSerial and then opened before it
// accepts input. QueueInput appends bytes at the back of the port's queue, and ComRdByte takes
// them from the front while tallying what was read. No code here calls the stored receive handler;
// WatchedPorts tells the target which ports have one.
struct FakePort {
    bool present = false;
    bool open = false;
    ComCallback callback = nullptr;
    std::deque<std::uint8_t> input;
};

std::mutex portsMutex;
// Indexed directly by port number, hence the extra slot; Valid must pass before any indexing.
std::array<FakePort, LAST_PORT + 1> ports;
// This tally and bytesRead are shared by all ports, so they describe one notification only if
// BeginNotification runs before it.
std::string nonZeroRead;
std::size_t bytesRead = 0;
fuzzfake::WriteHook writeHook = nullptr;
fuzzfake::WaitHook waitHook = nullptr;

bool Valid(int port) { return port >= FIRST_PORT && port <= LAST_PORT; }

} // namespace

namespace fuzzfake {

void ResetSerial(const std::vector<int>& present)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    // A fresh record also closes the port and drops its handler and queued bytes. The hooks are
    // not touched and stay set across resets.
    for (auto& p : ports)
        p = FakePort{};
    for (int port : present)
        if (Valid(port))
            ports[port].present = true;
    nonZeroRead.clear();
    bytesRead = 0;
}

void QueueInput(int port, const std::uint8_t* bytes, std::size_t count)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    // Bytes for a closed or out-of-range port are dropped silently.
    if (Valid(port) && ports[port].open)
        ports[port].input.insert(ports[port].input.end(), bytes, bytes + count);
}

std::size_t InputLength(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    return Valid(port) ? ports[port].input.size() : 0;
}

std::vector<int> WatchedPorts()
{
    std::lock_guard<std::mutex> lock(portsMutex);
    std::vector<int> watched;
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        if (ports[port].open && ports[port].callback)
            watched.push_back(port);
    return watched;
}

bool IsOpen(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    return Valid(port) && ports[port].open;
}

void BeginNotification()
{
    std::lock_guard<std::mutex> lock(portsMutex);
    nonZeroRead.clear();
    bytesRead = 0;
}

const std::string& NonZeroBytesRead() { return nonZeroRead; }
std::size_t BytesRead() { return bytesRead; }

void SetWriteHook(WriteHook hook) { writeHook = hook; }
void SetWaitHook(WaitHook hook) { waitHook = hook; }

} // namespace fuzzfake

int OpenComConfig(int port, const std::string& /*deviceName*/, long /*baud*/, int /*parity*/,
                  int /*dataBits*/, int /*stopBits*/, int /*inputQueueSize*/, int /*outputQueueSize*/)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (!Valid(port))
        return SERIAL_ERR_BAD_PORT;
    // Presence is tested before the open flag, so an absent port reports SERIAL_ERR_ABSENT and
    // only a second open gets SERIAL_ERR_BUSY.
    if (!ports[port].present)
        return SERIAL_ERR_ABSENT;
    if (ports[port].open)
        return SERIAL_ERR_BUSY;
    ports[port].open = true;
    return 0;
}

namespace {
// SERIAL_OK for an open port, else the result a call on it gets. `portsMutex` held.
int Usable(int port)
{
    if (!Valid(port))
        return SERIAL_ERR_BAD_PORT;
    return ports[port].open ? SERIAL_OK : SERIAL_ERR_NOT_OPEN;
}

// Takes the mutex itself, so a caller already holding it must use Usable instead: std::mutex is
// not recursive.
int IfOpen(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    return Usable(port);
}
} // namespace

int SetComTime(int port, double) { return IfOpen(port); }
int SetXMode(int port, int) { return IfOpen(port); }
int SetCTSMode(int port, int) { return IfOpen(port); }
int FlushOutQ(int port) { return IfOpen(port); }

int FlushInQ(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (int rc = Usable(port); rc != SERIAL_OK)
        return rc;
    ports[port].input.clear();
    return 0;
}

int InstallComCallback(int port, int eventMask, int, int, ComCallback callback, void*)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (int rc = Usable(port); rc != SERIAL_OK)
        return rc;
    // A mask without EVENT_RXCHAR removes the handler, whatever callback is passed.
    ports[port].callback = (eventMask & EVENT_RXCHAR) ? callback : nullptr;
    return 0;
}

int GetInQLen(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (int rc = Usable(port); rc != SERIAL_OK)
        return rc;
    return static_cast<int>(ports[port].input.size());
}

// No time passes here: what is queued, and what the wait hook queues, is all
// that comes.
int WaitInQLen(int port, double seconds)
{
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(seconds >= 0))
        return SERIAL_ERR_BAD_ARGUMENT;
    // GetInQLen has released the mutex by now, so the hook may call QueueInput. An error result is
    // not 0 and skips the hook.
    if (GetInQLen(port) == 0 && seconds > 0 && waitHook)
        waitHook(port);
    return GetInQLen(port);
}

int ComRdByte(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (int rc = Usable(port); rc != SERIAL_OK)
        return rc;
    if (ports[port].input.empty())
        return SERIAL_ERR_TIMEOUT;
    std::uint8_t byte = ports[port].input.front();
    ports[port].input.pop_front();
    // Zero bytes count here but are left out of the text: reading 41 00 42 (hex) gives a count of
    // 3 and "AB".
    ++bytesRead;
    if (byte != 0)
        nonZeroRead.push_back(static_cast<char>(byte));
    return byte;
}

int ComWrt(int port, const char* bytes, int count)
{
    // The state is sampled once, so the hook's open flag and the returned result agree even if the
    // port closes in between.
    int usable = SERIAL_OK;
    {
        std::lock_guard<std::mutex> lock(portsMutex);
        usable = Usable(port);
    }
    // Runs outside the lock, so the hook can call back into this layer, and it is told of refused
    // writes too.
    if (writeHook)
        writeHook(port, bytes, count, usable == SERIAL_OK, ui::IsUiThread());
    if (usable != SERIAL_OK)
        return usable;
    return count < 0 ? SERIAL_ERR_BAD_ARGUMENT : count;
}

int CloseCom(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    if (int rc = Usable(port); rc != SERIAL_OK)
        return rc;
    ports[port].open = false;
    ports[port].callback = nullptr;
    // Unread bytes go with the close, so a reopened port starts empty; `present` stays set, which
    // lets it be opened again.
    ports[port].input.clear();
    return 0;
}

bool PortLost(int) { return false; }
void SetPortLostCallback(PortLostCallback) {}
std::string LastOpenError(int) { return ""; }
std::string LastError(int) { return ""; }
PortSurvey::PortSurvey() = default;
PortSurvey::~PortSurvey() = default;
