#include "platform/ArgumentText.h"

namespace tarnek {

namespace {

constinit ArgumentPieces ProcessArguments{};

constexpr bool IsWordByte(char c) {
    return static_cast<unsigned char>(c) > 0x20;
}

// Calls `visit(word)` for each word in order until it returns true.
template <typename Visit>
void ForEachWord(ArgumentPieces pieces, Visit visit) {
    for (char const* piece : pieces) {
        char const* p = piece;
        for (;;) {
            while (*p != '\0' && !IsWordByte(*p))
                ++p;
            if (*p == '\0')
                break;
            char const* const start = p;
            while (IsWordByte(*p))
                ++p;
            if (visit(std::string_view(start, static_cast<std::size_t>(p - start))))
                return;
        }
    }
}

}  // namespace

std::size_t CountWords(ArgumentPieces pieces) {
    std::size_t count = 0;
    ForEachWord(pieces, [&](std::string_view) {
        ++count;
        return false;
    });
    return count;
}

std::string_view FindWord(ArgumentPieces pieces, std::size_t n) {
    std::string_view found;
    std::size_t seen = 0;
    ForEachWord(pieces, [&](std::string_view word) {
        if (++seen != n)
            return false;
        found = word;
        return true;
    });
    return found;
}

void SetArgumentText(ArgumentPieces pieces) {
    ProcessArguments = pieces;
}

ArgumentPieces ArgumentTextPieces() {
    return ProcessArguments;
}

std::size_t ArgumentCount() {
    return CountWords(ProcessArguments);
}

std::string_view ArgumentWord(std::size_t n) {
    return FindWord(ProcessArguments, n);
}

}  // namespace tarnek
