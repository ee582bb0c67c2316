// The protocol's pauses (base/delay.h) in a test program that links
// tests/support/pauses.cpp: this Delay stands in for the loader's own, which
// the linker then leaves out. Pauses are real unless a test scales them down;
// a test that does not measure the pacing makes them short and can still see
// which pauses were asked for, in order.
//
// Delay may be called on any thread; the controls are for the test's thread.
#pragma once

#include <vector>

namespace support {

// While one lives, each pause lasts `fraction` of the time asked (0: none at
// all), and every pause asked is noted.
class ScaledPauses {
public:
    explicit ScaledPauses(double fraction);
    ~ScaledPauses(); // real pauses again
    ScaledPauses(const ScaledPauses&) = delete;
    ScaledPauses& operator=(const ScaledPauses&) = delete;

    // The pauses asked since this was made, in seconds, in the order asked.
    std::vector<double> Asked() const;
};

} // namespace support
