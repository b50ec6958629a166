// Fuzzes the splitting of the argument text into words, through the
// splitter the client ships (TakeWord, which the option reader uses) and the
// option reader itself. The fuzz data is cut at every NUL into pieces, as
// argv hands them over; each piece gets its own allocation of exactly its
// length plus the NUL, so that reading past a piece's end is an overflow.
// The words TakeWord gives are compared with a reference that joins the
// pieces with one blank and takes every longest run of bytes 0x21..0xFF as
// a word. Each word found must be a view into its own piece, at the place
// where the reference found it. Then the options are read from the same
// pieces: where no word is an option, the pipe name is the first word.

#include "client/ClientBuffers.h"
#include "client/ClientOptions.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ArgumentText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnek::fuzz {
namespace {

// Where a word of the joined text lies in the pieces.
struct WordPlace {
    std::size_t Piece;
    std::size_t Offset;
    std::size_t Length;
};

std::vector<WordPlace> ReferenceWords(std::vector<std::string_view> const& pieces) {
    // The joined text, with the piece and offset each of its bytes came from.
    std::string joined;
    std::vector<std::size_t> pieceOf;
    std::vector<std::size_t> offsetOf;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (p > 0) {
            joined.push_back(' ');
            pieceOf.push_back(p);
            offsetOf.push_back(0);
        }
        for (std::size_t i = 0; i < pieces[p].size(); ++i) {
            joined.push_back(pieces[p][i]);
            pieceOf.push_back(p);
            offsetOf.push_back(i);
        }
    }
    auto const inWord = [&](std::size_t i) { return static_cast<unsigned char>(joined[i]) >= 0x21; };

    std::vector<WordPlace> words;
    for (std::size_t i = 0; i < joined.size();) {
        if (!inWord(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < joined.size() && inWord(end))
            ++end;
        words.push_back({pieceOf[i], offsetOf[i], end - i});
        i = end;
    }
    return words;
}

void CheckWord(std::string_view found, char const* const* pieces, WordPlace const& place, std::size_t n) {
    if (found.data() == pieces[place.Piece] + place.Offset && found.size() == place.Length)
        return;
    std::fprintf(stderr, "\nword %zu: expected %zu bytes at offset %zu of piece %zu\n", n, place.Length,
                 place.Offset, place.Piece);
    PrintBytes("expected", std::string_view(pieces[place.Piece] + place.Offset, place.Length));
    PrintBytes("found", found);
    Fail("a word is not the view the reference expects");
}

}  // namespace
}  // namespace tarnek::fuzz

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnek;
    using namespace tarnek::fuzz;

    // No data means no argument text at all; otherwise every NUL ends a
    // piece, and the bytes after the last NUL form one more.
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::vector<std::string_view> views;
    if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
            std::size_t const nul = text.find('\0', start);
            views.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
            if (nul == std::string_view::npos)
                break;
            start = nul + 1;
        }
    }
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char const*> pointers;
    for (std::string_view const v : views) {
        storage.emplace_back(new char[v.size() + 1]);
        std::memcpy(storage.back().get(), v.data(), v.size());
        storage.back()[v.size()] = '\0';
        pointers.push_back(storage.back().get());
    }
    ArgumentPieces const pieces(pointers.data(), pointers.size());
    std::vector<WordPlace> const words = ReferenceWords(views);

    ArgumentPlace place;
    for (std::size_t n = 1; n <= words.size(); ++n) {
        std::string_view const found = TakeWord(pieces, place);
        if (found.empty()) {
            std::fprintf(stderr, "\nTakeWord ran out after %zu words, the reference has %zu\n", n - 1,
                         words.size());
            Fail("wrong number of words");
        }
        CheckWord(found, pointers.data(), words[n - 1], n);
    }
    Require(TakeWord(pieces, place).empty(), "TakeWord gives a word past the last one");
    Require(TakeWord(pieces, place).empty(), "TakeWord gives a word again after the end");

    // The option reader over the same pieces: it never reads out of them,
    // and without options the first word names the pipe.
    ClientOptions const options = ParseClientOptions(pieces);
    bool const anyOption = std::any_of(words.begin(), words.end(), [&](WordPlace const& w) {
        return pointers[w.Piece][w.Offset] == '-';
    });
    if (!anyOption) {
        bool const named = !words.empty() && words.front().Length <= LongestText;
        Require(options.Action == (named ? ClientAction::Session : ClientAction::MissingName),
                "without options, the action is not the session or the usage line");
        if (named)
            CheckWord(options.PipeName, pointers.data(), words.front(), 1);
    }
    return 0;
}
