#pragma once
// The words of the command line. The argument text is whatever follows the
// program name; it may reach us in pieces (as Linux hands over argv), and the
// pieces count as joined by one blank. Every byte from 0x01 to 0x20 separates
// words, every byte from 0x21 to 0xFF belongs to one, and nothing quotes or
// escapes. Since the joining blank is itself a separator, no word ever spans
// two pieces.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnek {

using ArgumentPieces = std::span<char const* const>;

// Number of words in the pieces.
std::size_t CountWords(ArgumentPieces pieces);

// The n-th word (counted from 1), or an empty view when there are fewer than
// n words. The view points into the pieces themselves.
std::string_view FindWord(ArgumentPieces pieces, std::size_t n);

// The process's own argument text, handed over once by the start-up.
void SetArgumentText(ArgumentPieces pieces);
ArgumentPieces ArgumentTextPieces();

std::size_t ArgumentCount();
std::string_view ArgumentWord(std::size_t n);

}  // namespace tarnek
