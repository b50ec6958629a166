#pragma once
// How --help shows an option: two blanks, its spellings and what follows
// them, then the lines that say what it does, each beginning in one column.
// A spelling that reaches that column stands on a line of its own, and the
// text begins on the next. Both programs lay out their help rows from their
// option tables with it, so that --help shows the options the program
// reads, no more and no fewer.
//
// It allocates nothing: the pieces go to a writer the caller gives, every
// line ending in a piece "\n".

#include <cstddef>
#include <string_view>

namespace tarnek {

// One option as --help shows it.
struct OptionText {
    std::string_view Short;  // "-x", or empty
    std::string_view Long;   // "--name", or empty
    std::string_view Value;  // after the spellings: the name of its value, or what goes with it
    std::string_view Help;   // lines with '\n' between them (none after the last); empty: no row
};

// Where one program's rows put their parts.
struct HelpColumns {
    std::size_t Text;        // the column of the text, at most LongestIndent
    std::size_t LongIndent;  // blanks before a long spelling without a short one
};

inline constexpr std::size_t LongestIndent = 32;

template <typename Write>
void WriteOptionText(OptionText const& option, HelpColumns columns, Write&& write) {
    constexpr std::string_view Blanks = "                                ";
    static_assert(Blanks.size() == LongestIndent);
    if (option.Help.empty())
        return;
    std::size_t width = 0;
    auto put = [&](std::string_view piece) {
        write(piece);
        width += piece.size();
    };
    auto blanks = [&](std::size_t count) { put({Blanks.data(), count < Blanks.size() ? count : Blanks.size()}); };
    blanks(2);
    if (!option.Short.empty()) {
        put(option.Short);
        if (!option.Long.empty())
            put(", ");
    } else {
        blanks(columns.LongIndent);
    }
    put(option.Long);
    if (!option.Value.empty()) {
        put(" ");
        put(option.Value);
    }
    std::string_view text = option.Help;
    for (;;) {
        if (width >= columns.Text) {
            write("\n");
            width = 0;
        }
        blanks(columns.Text - width);
        std::size_t const end = text.find('\n');
        if (end == std::string_view::npos) {
            write(text);
            write("\n");
            return;
        }
        write({text.data(), end});
        write("\n");
        width = 0;
        text.remove_prefix(end + 1);
    }
}

}  // namespace tarnek
