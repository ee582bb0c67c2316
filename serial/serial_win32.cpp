// The serial layer's backend on Win32 (serial_common.h): a COM port is opened,
// configured, read, written, cancelled and closed here; the bookkeeping around
// it is serial_common.cpp's.
//
// Owns: each open port's handle (opened for overlapped I/O, share mode 0), its
// line settings (and the settings and time-outs it had when it was opened, put
// back at close), and two wake-up events: one that Cancel sets for good, waited
// on by the reader and every writer, and one that Interrupt sets until the
// reader's next Read takes it.
//
// Receiving keeps one overlapped ReadFile of one byte pending with read
// time-outs 0/0/0 (wait for the bytes asked for), then takes what
// ClearCommError says is queued with a second read. Neither WaitCommEvent nor
// the MAXDWORD read time-outs are used: Wine does not carry them on every
// device, and this scheme behaves the same everywhere. A write waits for its
// own overlapped WriteFile, for Cancel or for its time-out, whichever comes
// first; the port's write time-outs stay 0 (none), so writers on several
// threads with different time-outs do not disturb each other.
//
// Threads: the user-interface thread opens, configures and destroys a device;
// its reader thread reads; writers write; Cancel and Interrupt come from any
// thread. The handle is closed only by the destructor.
#include "serial/serial_common.h"
#include "serial/serial_win32.h"

#include "base/text_win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include <windows.h>

namespace {

using serial_backend::ReadResult;

bool BuildDcb(DCB& dcb, const serial_backend::LineSettings& line)
{
    static constexpr BYTE PARITIES[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    if (line.baud <= 0 || line.parity < 0 || line.parity > 4 || line.dataBits < 5 || line.dataBits > 8 ||
        (line.stopBits != 1 && line.stopBits != 2))
        return false;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(line.baud);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.Parity = PARITIES[line.parity];
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != 0;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    return true;
}

// Whether the port took the settings: what it reports back is what was asked for.
bool SameLine(const DCB& asked, const DCB& got)
{
    return asked.BaudRate == got.BaudRate && asked.ByteSize == got.ByteSize && asked.Parity == got.Parity &&
           asked.StopBits == got.StopBits && asked.fOutxCtsFlow == got.fOutxCtsFlow &&
           asked.fRtsControl == got.fRtsControl && asked.fOutX == got.fOutX && asked.fInX == got.fInX;
}

// Applies `dcb` and reads it back. SERIAL_OK or SERIAL_ERR_CONFIG with `why`.
int ApplyDcb(HANDLE handle, DCB dcb, std::string& why)
{
    if (!SetCommState(handle, &dcb)) {
        why = SystemErrorText(GetLastError());
        return SERIAL_ERR_CONFIG;
    }
    DCB got{};
    got.DCBlength = sizeof got;
    if (!GetCommState(handle, &got)) {
        why = SystemErrorText(GetLastError());
        return SERIAL_ERR_CONFIG;
    }
    if (!SameLine(dcb, got)) {
        why = "the port did not take the line settings";
        return SERIAL_ERR_CONFIG;
    }
    return SERIAL_OK;
}

class Event {
public:
    explicit Event(bool manualReset) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~Event()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The event a thread's writes wait on: made at its first write and kept
// until the thread ends (an update writes about twenty times a second, and
// making, resetting and closing an event each time were three of the write's
// calls into the system).
HANDLE WriteDone()
{
    thread_local Event done(true);
    return done.get();
}

class Win32Device final : public serial_backend::Device {
public:
    Win32Device(HANDLE handle, const DCB& settings, const DCB& found, const COMMTIMEOUTS& foundTimeouts)
        : handle_(handle), settings_(settings), found_(found), foundTimeouts_(foundTimeouts)
    {}

    bool Ready() const { return cancel_.get() && interrupt_.get() && readDone_.get(); }

    ~Win32Device() override
    {
        // The next program to open the port finds it as this one did.
        DCB found = found_;
        COMMTIMEOUTS timeouts = foundTimeouts_;
        SetCommState(handle_, &found);
        SetCommTimeouts(handle_, &timeouts);
        CloseHandle(handle_);
    }

    int SetSoftwareFlowControl(bool on, std::string& why) override
    {
        DCB dcb = settings_;
        dcb.fOutX = on;
        dcb.fInX = on;
        return Apply(dcb, why);
    }

    int SetHardwareFlowControl(bool on, std::string& why) override
    {
        DCB dcb = settings_;
        dcb.fOutxCtsFlow = on;
        dcb.fRtsControl = on ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        return Apply(dcb, why);
    }

    int FlushInput(std::string& why) override { return Purge(PURGE_RXCLEAR, why); }
    int FlushOutput(std::string& why) override { return Purge(PURGE_TXCLEAR, why); }

    ReadResult Read(unsigned char* buffer, std::size_t size) override
    {
        if (cancelled_)
            return {ReadResult::Cancelled, 0, {}};
        // The first byte: a read that stays pending until one arrives.
        DWORD got = 0;
        DWORD error = 0;
        switch (ReadPending(buffer, 1, got, error)) {
        case Outcome::Done:
            break;
        case Outcome::Failed:
            return {ReadResult::Gone, 0, SystemErrorText(error)};
        case Outcome::Cancelled:
            return {ReadResult::Cancelled, 0, {}};
        case Outcome::Interrupted:
            return {ReadResult::Interrupted, 0, {}};
        }
        if (got == 0) // with read time-outs 0/0/0 a read ends with its byte or an error
            return {ReadResult::Gone, 0, "the device ended a read with no bytes"};
        // Then whatever else is already queued, without waiting.
        std::size_t count = got;
        COMSTAT status{};
        DWORD errors = 0;
        if (size > 1 && ClearCommError(handle_, &errors, &status) && status.cbInQue > 0) {
            DWORD more = static_cast<DWORD>(std::min<std::size_t>(size - 1, status.cbInQue));
            DWORD extra = 0;
            if (ReadQueued(buffer + 1, more, extra))
                count += extra;
            // A failure here is seen again, with its words, by the next Read.
        }
        return {ReadResult::Bytes, count, {}};
    }

    void Interrupt() override { SetEvent(interrupt_.get()); }

    int Write(const char* bytes, int count, double seconds, std::string& why) override
    {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration<double>(std::min(std::max(seconds, 0.0), 1e6));
        HANDLE done = WriteDone();
        if (!done) {
            why = SystemErrorText(GetLastError());
            return count == 0 ? 0 : SERIAL_ERR_RESOURCES;
        }
        int written = 0;
        int failure = 0;
        while (written < count) {
            if (cancelled_) {
                failure = SERIAL_ERR_IO;
                why = "the port was closed during the write";
                break;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                limit - (std::chrono::steady_clock::now() - start));
            if (left.count() <= 0) {
                failure = SERIAL_ERR_TIMEOUT;
                why = "nothing could be written before the time-out";
                break;
            }
            OVERLAPPED ov{};
            ov.hEvent = done; // WriteFile resets it as the write starts
            DWORD n = 0;
            const BOOL finished =
                WriteFile(handle_, bytes + written, static_cast<DWORD>(count - written), nullptr, &ov);
            if (!finished && GetLastError() != ERROR_IO_PENDING) {
                failure = SERIAL_ERR_IO;
                why = SystemErrorText(GetLastError());
                break;
            }
            // A write the device took at once has nothing to wait for.
            DWORD which = WAIT_OBJECT_0;
            if (!finished) {
                HANDLE waits[2] = {done, cancel_.get()};
                which = WaitForMultipleObjects(
                    2, waits, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff)));
                if (which != WAIT_OBJECT_0)
                    CancelIoEx(handle_, &ov);
            }
            BOOL ok = GetOverlappedResult(handle_, &ov, &n, TRUE);
            DWORD error = ok ? 0 : GetLastError();
            written += static_cast<int>(n);
            if (ok && which == WAIT_OBJECT_0 && n == 0) {
                // The port's own write time-out (none is set, but a driver may have one).
                failure = SERIAL_ERR_TIMEOUT;
                why = "nothing could be written before the time-out";
                break;
            }
            if (which == WAIT_OBJECT_0 + 1) {
                failure = SERIAL_ERR_IO;
                why = "the port was closed during the write";
                break;
            }
            if (which == WAIT_TIMEOUT) {
                failure = SERIAL_ERR_TIMEOUT;
                why = "nothing could be written before the time-out";
                break;
            }
            if (!ok) {
                failure =
                    error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT ? SERIAL_ERR_TIMEOUT : SERIAL_ERR_IO;
                why = failure == SERIAL_ERR_TIMEOUT ? "nothing could be written before the time-out"
                                                    : SystemErrorText(error);
                break;
            }
        }
        if (written > 0 || count == 0)
            return written;
        return failure;
    }

    void Cancel() override
    {
        cancelled_ = true;
        SetEvent(cancel_.get());
    }

private:
    enum class Outcome { Done, Failed, Cancelled, Interrupted };

    // One overlapped read of `size` bytes, waited for together with the
    // cancel and interrupt events. A read stopped by either is cancelled and
    // waited for; a byte it brought all the same is kept (and an interrupt is
    // then left for the next Read).
    Outcome ReadPending(unsigned char* buffer, DWORD size, DWORD& got, DWORD& error)
    {
        OVERLAPPED ov{};
        ov.hEvent = readDone_.get();
        ResetEvent(readDone_.get());
        got = 0;
        if (!ReadFile(handle_, buffer, size, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
            error = GetLastError();
            return Outcome::Failed;
        }
        HANDLE waits[3] = {readDone_.get(), cancel_.get(), interrupt_.get()};
        DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0)
            CancelIoEx(handle_, &ov);
        BOOL ok = GetOverlappedResult(handle_, &ov, &got, TRUE);
        error = ok ? 0 : GetLastError();
        if (which == WAIT_OBJECT_0 + 1)
            return ok && got > 0 ? Outcome::Done : Outcome::Cancelled;
        if (which == WAIT_OBJECT_0 + 2) {
            if (ok && got > 0) {
                SetEvent(interrupt_.get());
                return Outcome::Done;
            }
            return Outcome::Interrupted;
        }
        if (which != WAIT_OBJECT_0) {
            error = GetLastError();
            return Outcome::Failed;
        }
        if (!ok) {
            if (error == ERROR_OPERATION_ABORTED && cancelled_)
                return Outcome::Cancelled;
            return Outcome::Failed; // ERROR_BROKEN_PIPE, ERROR_NOT_READY, an abort nobody asked for
        }
        return Outcome::Done;
    }

    // Bytes ClearCommError reported as queued: the read completes at once.
    bool ReadQueued(unsigned char* buffer, DWORD size, DWORD& got)
    {
        OVERLAPPED ov{};
        ov.hEvent = readDone_.get();
        ResetEvent(readDone_.get());
        got = 0;
        if (!ReadFile(handle_, buffer, size, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
            return false;
        return GetOverlappedResult(handle_, &ov, &got, TRUE) != FALSE;
    }

    int Apply(const DCB& dcb, std::string& why)
    {
        int result = ApplyDcb(handle_, dcb, why);
        if (result == SERIAL_OK)
            settings_ = dcb;
        return result;
    }

    int Purge(DWORD what, std::string& why)
    {
        if (!PurgeComm(handle_, what)) {
            why = SystemErrorText(GetLastError());
            return SERIAL_ERR_IO;
        }
        return SERIAL_OK;
    }

    const HANDLE handle_;
    DCB settings_; // user-interface thread only
    const DCB found_; // the line as the open found it, put back at close
    const COMMTIMEOUTS foundTimeouts_;
    Event cancel_{true}; // set for good by Cancel
    Event interrupt_{false}; // taken by the Read it stops
    Event readDone_{true}; // the reader's overlapped reads
    std::atomic<bool> cancelled_{false};
};

} // namespace

int SerialResultOfOpenError(unsigned long code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SERIAL_ERR_BUSY; // Windows refuses a second open of a COM port this way
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return SERIAL_ERR_ABSENT;
    default:
        return SERIAL_ERR_CONFIG;
    }
}

namespace serial_backend {

int Open(const std::string& name, const LineSettings& line, std::unique_ptr<Device>& device, std::string& why)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!BuildDcb(dcb, line)) {
        why = "unsupported line settings";
        return SERIAL_ERR_CONFIG;
    }
    const std::wstring path = WideFromUtf8(name);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        why = SystemErrorText(error);
        return SerialResultOfOpenError(error);
    }
    auto fail = [&](int result, const std::string& reason) {
        why = reason;
        CloseHandle(handle);
        return result;
    };
    if (GetFileType(handle) != FILE_TYPE_CHAR)
        return fail(SERIAL_ERR_CONFIG, "not a serial line");
    DCB found{};
    found.DCBlength = sizeof found;
    COMMTIMEOUTS foundTimeouts{};
    if (!GetCommState(handle, &found) || !GetCommTimeouts(handle, &foundTimeouts))
        return fail(SERIAL_ERR_CONFIG, SystemErrorText(GetLastError()));
    DCB asked = found; // keeps the fields this program has no opinion on
    BuildDcb(asked, line);
    std::string reason;
    if (ApplyDcb(handle, asked, reason) != SERIAL_OK) {
        SetCommState(handle, &found); // a refusal may still have taken part of the change
        return fail(SERIAL_ERR_CONFIG, reason);
    }
    // Read time-outs 0/0/0: a read waits for the bytes asked for. No write
    // time-out: each Write bounds its own wait.
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(handle, &timeouts)) {
        reason = SystemErrorText(GetLastError());
        SetCommState(handle, &found);
        return fail(SERIAL_ERR_CONFIG, reason);
    }
    SetupComm(handle, 4096, 4096); // a request the driver may round or ignore
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    auto opened = std::make_unique<Win32Device>(handle, asked, found, foundTimeouts);
    if (!opened->Ready()) {
        why = SystemErrorText(GetLastError());
        return SERIAL_ERR_RESOURCES; // the destructor puts the line back and closes it
    }
    device = std::move(opened);
    return SERIAL_OK;
}

// Windows refuses a second open of a COM port itself: nothing to survey.
void BeginSurvey() {}
void EndSurvey() {}

} // namespace serial_backend

// The console is no COM port on Windows.
bool IsSystemConsole(const std::string&) { return false; }
