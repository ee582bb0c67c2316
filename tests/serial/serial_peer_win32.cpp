// The contract suite's far end under Wine (serial_peer.h): the pty peer
// (tools/wine/pty_peer, started by a CTest fixture) publishes COM94, the line
// the layer opens, and COM99, on which this file asks the peer to write to,
// read from, look at or hang up COM94's far end. The requests are made with
// the system's own calls, not through the layer under test, one at a time
// (a mutex: a test may write from a thread of its own).
#include "tests/serial/serial_peer.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

const std::string DRIVEN_PORT = "\\\\.\\COM94";
const char* const CONTROL_PORT = "\\\\.\\COM99";

std::mutex controlLock;
HANDLE control = INVALID_HANDLE_VALUE;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("the pty peer's control line: " + what + " (error " +
                             std::to_string(GetLastError()) + ")");
}

// Opened once, at the first peer; kept for the process's life.
void OpenControl()
{
    if (control != INVALID_HANDLE_VALUE)
        return;
    HANDLE h = CreateFileA(CONTROL_PORT, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        Fail(std::string("cannot open ") + CONTROL_PORT);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 38400;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(h, &dcb))
        Fail("cannot configure it");
    // A read waits for all it asks for, a minute at most (a peer that died
    // must not hang the test); writes wait as long as they need.
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = 60000;
    if (!SetCommTimeouts(h, &t))
        Fail("cannot set its time-outs");
    control = h;
}

void Send(const void* bytes, std::size_t count)
{
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        DWORD done = 0;
        if (!WriteFile(control, at, static_cast<DWORD>(count), &done, nullptr) || done == 0)
            Fail("write");
        at += done;
        count -= done;
    }
}

void SendNumber(std::uint32_t value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    Send(b, 4);
}

void Receive(void* into, std::size_t count)
{
    auto* at = static_cast<char*>(into);
    while (count > 0) {
        DWORD done = 0;
        if (!ReadFile(control, at, static_cast<DWORD>(count), &done, nullptr) || done == 0)
            Fail("no answer");
        at += done;
        count -= done;
    }
}

char Answer()
{
    char answer = 0;
    Receive(&answer, 1);
    return answer;
}

std::uint32_t Milliseconds(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<std::uint32_t>(seconds * 1000);
}

} // namespace

struct LinePeer::Line {};

LinePeer::LinePeer() : line_(std::make_unique<Line>())
{
    std::lock_guard<std::mutex> hold(controlLock);
    OpenControl();
    Send("N", 1);
    if (Answer() != 'k')
        Fail("no fresh line");
}

LinePeer::~LinePeer() = default;

const std::string& LinePeer::device() const { return DRIVEN_PORT; }

bool LinePeer::Write(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(controlLock);
    Send("W", 1);
    SendNumber(static_cast<std::uint32_t>(bytes.size()));
    Send(bytes.data(), bytes.size());
    return Answer() == 'k';
}

std::string LinePeer::Read(std::size_t count, double seconds)
{
    std::lock_guard<std::mutex> hold(controlLock);
    Send("R", 1);
    SendNumber(static_cast<std::uint32_t>(count));
    SendNumber(Milliseconds(seconds));
    unsigned char b[4];
    Receive(b, 4);
    const std::uint32_t got = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    std::string bytes(got, '\0');
    Receive(bytes.data(), got);
    return bytes;
}

void LinePeer::HangUp()
{
    std::lock_guard<std::mutex> hold(controlLock);
    Send("C", 1);
    Answer();
}

bool LinePeer::ReleasedByTheLayer(double seconds)
{
    std::lock_guard<std::mutex> hold(controlLock);
    Send("S", 1);
    SendNumber(Milliseconds(seconds));
    return Answer() == '1';
}

// Only this process opens COM94, so whoever holds it is the layer.
bool LinePeer::HeldByTheLayer() { return !ReleasedByTheLayer(0); }

const char* NoSuchDevice() { return "\\\\.\\COM89"; }

const char* NoSuchDeviceWhy()
{
    // The system's own words for a name with nothing behind it, without the
    // line end and full stop it ends them with.
    static const std::string words = [] {
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
        std::string s = text;
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.' || s.back() == ' '))
            s.pop_back();
        return s;
    }();
    return words.c_str();
}

double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME& f) {
        return ((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

namespace {

std::thread writer;
std::chrono::steady_clock::time_point writerStarted;
std::atomic<bool> writerDone{false};

} // namespace

void StartWriter(std::function<void()> write)
{
    writerDone = false;
    writerStarted = std::chrono::steady_clock::now();
    writer = std::thread([write = std::move(write)] {
        write();
        writerDone = true;
    });
}

// No call shows whether a thread waits inside WriteFile: a writer that has
// neither returned nor failed half a second after it started is taken to be
// waiting for room.
bool WriterWaitsForRoom()
{
    return !writerDone && std::chrono::steady_clock::now() - writerStarted > std::chrono::milliseconds(500);
}

void JoinWriter()
{
    if (writer.joinable())
        writer.join();
}

std::string WhyASecondOpenCannotBeRefusedHere()
{
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        return "Wine does not enforce a COM port's exclusive open: a second open of the same device succeeds";
    return "";
}
