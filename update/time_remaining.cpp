// The time an update still needs (time_remaining.h).
#include "update/time_remaining.h"

#include "update/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

double RoundTripSeconds()
{
    return INSTRUMENT_ANSWER_SECONDS + RX_SETTLE + RX_LOOK_AGAIN +
           ROUND_TRIP_LINE_BYTES / LINE_BYTES_PER_SECOND;
}

double BlockSeconds() { return BlockSeconds(RoundTripSeconds()); }

double BlockSeconds(double roundTrip)
{
    return roundTrip + REPLY_PAUSE + roundTrip + PAUSE_BEFORE_BLOCK + CHUNKS_IN_BLOCK * PAUSE_AFTER_CHUNK;
}

TimeRemaining EstimateRemaining(const UpdatePosition& position)
{
    TimeRemaining left;
    left.atLeast = position.erasing;
    const int count = std::max(position.blockCount, 0);
    const int sent = std::clamp(position.blocksSent, 0, count);
    // A measured round trip of a minute is not an instrument's answer any more.
    const double roundTrip = std::isfinite(position.roundTrip)
                                 ? std::clamp(position.roundTrip, RoundTripSeconds(), 60.0)
                                 : RoundTripSeconds();
    if (sent == count) {
        // Every block is out (or there are none yet to count): the outcome is next.
        left.seconds = count > 0 ? roundTrip : 0.0;
        return left;
    }
    const int bytes =
        position.erasing ? 0 : std::clamp(position.currentBlockBytes, 0, static_cast<int>(BLOCK_SIZE));
    double current = BlockSeconds(roundTrip);
    if (bytes > 0) {
        // The requests and the pause before the block are behind; each chunk
        // written has had its pause counted as taken.
        current = (CHUNKS_IN_BLOCK - bytes / BLOCK_CHUNK_BYTES) * PAUSE_AFTER_CHUNK;
    }
    left.seconds = current + (count - sent - 1) * BlockSeconds(roundTrip) + roundTrip;
    return left;
}

std::string FormatRemaining(double seconds, bool atLeast)
{
    if (!(seconds > 0.0)) // also NaN
        seconds = 0.0;
    seconds = std::min(seconds, 1e9);
    const long long whole = static_cast<long long>(atLeast ? std::floor(seconds) : std::ceil(seconds - 1e-9));
    char text[48];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld", atLeast ? ">" : "", whole / 60, whole % 60);
    return text;
}
