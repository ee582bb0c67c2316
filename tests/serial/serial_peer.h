// The far end of a serial line, for the serial layer's contract suite
// (serial_contract_test.cpp): a line the layer opens as if it were the
// instrument's port, and the test's own hand on the other end. Each platform
// supplies it in one file: serial_peer_posix.cpp (a pseudo-terminal whose
// master side the test holds), serial_peer_win32.cpp (a COM port that the pty
// peer, tools/wine/pty_peer, publishes in the Wine session and drives on the
// test's requests). Test threads only; one LinePeer at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class LinePeer {
public:
    LinePeer();
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    // The name the port map gives the layer for this line.
    const std::string& device() const;
    // Sends `bytes` to the layer's side; false when the line would not take them.
    bool Write(const std::string& bytes);
    // What the layer sent: until `count` bytes have come or `seconds` have passed.
    std::string Read(std::size_t count, double seconds);
    // Pulls the device: the layer's side then sees a hang-up.
    void HangUp();
    // True once every holder of the layer's side has let it go (after it had
    // been opened), or does so within `seconds`.
    bool ReleasedByTheLayer(double seconds = 0.0);
    // True while the layer's side is open.
    bool HeldByTheLayer();

private:
    struct Line;
    std::unique_ptr<Line> line_;
};

// A device name with nothing behind it, and what the system says of it.
const char* NoSuchDevice();
const char* NoSuchDeviceWhy();

// The CPU time this process has used, in seconds.
double ProcessCpuSeconds();

// Runs `write` on a thread of its own; WriterWaitsForRoom tells when that
// thread is waiting inside the write for room in the line, JoinWriter joins it.
void StartWriter(std::function<void()> write);
bool WriterWaitsForRoom();
void JoinWriter();

// Why this system cannot show a refusal the layer makes on real machines when
// another opening already holds the device ("" when it can).
std::string WhyASecondOpenCannotBeRefusedHere();
