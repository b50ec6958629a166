#pragma once
// The words of the command line. The argument text is whatever follows the
// program name; it may reach us in pieces (as Linux hands over argv), and the
// pieces count as joined by one blank. Every byte from 0x01 to 0x20 separates
// words, every byte from 0x21 to 0xFF belongs to one, and nothing quotes or
// escapes. Since the joining blank is itself a separator, no word ever spans
// two pieces.
//
// Pieces may instead be words already, split by the system's own rules
// (Windows' quoting, platform/windows/CommandLineWords.h): then each piece
// is one word whole, blanks and all, and an empty piece is no word.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnek {

struct ArgumentPieces : std::span<char const* const> {
    using std::span<char const* const>::span;
    bool WholeWords = false;  // each piece is one word, as it stands
};

// A place in the pieces: the piece, and the byte in it (nullptr: the
// piece's start).
struct ArgumentPlace {
    std::size_t Piece = 0;
    char const* At = nullptr;
};

// The next word from `place` on, or an empty view when there is none; the
// place moves behind it. The view points into the pieces themselves.
std::string_view TakeWord(ArgumentPieces pieces, ArgumentPlace& place);

// True when some piece holds no word at all (empty, or only blanks and
// control bytes): an argument a shell made from a variable that was not set.
bool AnyPieceWithoutAWord(ArgumentPieces pieces);

}  // namespace tarnek
