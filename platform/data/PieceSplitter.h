#pragma once
// Where an array execution is cut into pieces: only where the server's packet limit (or the
// protocol's placeholder limit) forces it, never by count.

#include <cstddef>
#include <limits>

/// Room in each packet for its header, the statement id, flags and the parameter types.
inline constexpr size_t kPacketOverhead = 1024;
/// Placeholders one prepared statement may hold.
inline constexpr size_t kMaxPlaceholders = 65535;

/// The bytes of rows one piece may carry under the server's max_allowed_packet.
constexpr size_t PieceByteLimit(unsigned long maxAllowedPacket) noexcept {
    return maxAllowedPacket > kPacketOverhead * 2 ? maxAllowedPacket - kPacketOverhead
                                                  : maxAllowedPacket / 2;
}

/// The end (exclusive) of the piece that starts at `start` of rows [start, end): rows are
/// added while `fixedBytes` plus their `rowBytes(i)` stay within `limit`, at most `maxRows`
/// of them, and always at least one (a row too large for any packet goes alone, so that the
/// server, not the client, names the problem).
template <class RowBytes>
int PieceEnd(int start, int end, size_t fixedBytes, size_t limit, RowBytes rowBytes,
             size_t maxRows = std::numeric_limits<size_t>::max()) {
    size_t bytes = fixedBytes;
    int stop = start;
    while (stop < end && static_cast<size_t>(stop - start) < maxRows) {
        const size_t row = rowBytes(stop);
        if (stop > start && bytes + row > limit) break;
        bytes += row;
        ++stop;
    }
    return stop;
}
