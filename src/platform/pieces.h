// A body of pieces: the one type for bytes sent one after another as they are, shared by the
// HTTP layer and the payloads that make them.
#ifndef VORDA_PLATFORM_PIECES_H
#define VORDA_PLATFORM_PIECES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Sent one after another as they are, never joined into one buffer on the way out.
using Pieces = std::vector<std::string_view>;

// The length of the pieces together.
inline std::size_t Size(const Pieces &pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    return size;
}

// The pieces joined, for the callers that need the bytes whole (the makers of one string,
// tests and tools).
inline std::string Joined(const Pieces &pieces) {
    std::string out;
    out.reserve(Size(pieces));
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

}  // namespace http

#endif
