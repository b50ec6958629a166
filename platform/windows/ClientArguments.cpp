// The client's reading of its argument text (CommandLineWords.h): the
// pipe-name rule for the bare form, Windows' rules once options appear.
// Apart from the splitter itself, which the server shares, so that the
// server links nothing of the client's.

#include "platform/windows/CommandLineWords.h"

namespace tarnek {

namespace {

constexpr std::string_view WindowsHelpSwitch = "/?";

// Where "/?" leads instead.
constinit char const* const HelpPiece[1] = {"--help"};

}  // namespace

ArgumentPieces ClientArguments(char const* text, std::span<char> room, std::span<char const*> words) {
    ArgumentPieces const asTyped(&text, 1);
    ArgumentPlace place;
    std::string_view const first = TakeWord(asTyped, place);
    bool options = false;
    for (std::string_view word = first; !word.empty(); word = TakeWord(asTyped, place))
        options = options || word.starts_with('-');
    if (first == WindowsHelpSwitch)
        return ArgumentPieces(HelpPiece);

    std::string_view const whole(text);
    if (!options || whole.size() + 1 > room.size() || (whole.size() + 1) / 2 + 1 > words.size()) {
        // The one piece is the caller's own pointer to the text; asTyped
        // points at this frame's copy of it.
        words[0] = text;
        return ArgumentPieces(words.data(), 1);
    }
    ArgumentPieces split(words.data(), SplitCommandLine(whole, room, words));
    split.WholeWords = true;
    for (char const*& word : words.first(split.size())) {
        std::string_view const w(word);
        if (w == "--")
            break;
        if (w == WindowsHelpSwitch)
            word = HelpPiece[0];
    }
    return split;
}

}  // namespace tarnek
