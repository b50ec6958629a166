#include "platform/ArgumentText.h"

namespace tarnek {

namespace {

constexpr bool IsWordByte(char c) {
    // Without the cast, bytes from 0x80 up would be separators where char is signed.
    return static_cast<unsigned char>(c) > 0x20;
}

}  // namespace

std::string_view TakeWord(ArgumentPieces pieces, ArgumentPlace& place) {
    if (pieces.WholeWords) {
        // A piece once taken leaves the place at its end.
        for (; place.Piece < pieces.size(); ++place.Piece, place.At = nullptr) {
            if (place.At != nullptr)
                continue;
            std::string_view const word = pieces[place.Piece];
            if (word.empty())
                continue;
            place.At = word.data() + word.size();
            return word;
        }
        return {};
    }
    for (; place.Piece < pieces.size(); ++place.Piece, place.At = nullptr) {
        char const* p = place.At != nullptr ? place.At : pieces[place.Piece];
        while (*p != '\0' && !IsWordByte(*p))
            ++p;
        if (*p == '\0')
            continue;
        char const* const start = p;
        while (IsWordByte(*p))
            ++p;
        place.At = p;
        return {start, static_cast<std::size_t>(p - start)};
    }
    return {};
}

bool AnyPieceWithoutAWord(ArgumentPieces pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        char const* p = pieces[i];
        while (*p != '\0' && !pieces.WholeWords && !IsWordByte(*p))
            ++p;
        if (*p == '\0')
            return true;
    }
    return false;
}

}  // namespace tarnek
