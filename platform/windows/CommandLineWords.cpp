#include "platform/windows/CommandLineWords.h"

namespace tarnek {

namespace {

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::size_t SplitCommandLine(std::string_view text, std::span<char> room, std::span<char const*> words) {
    std::size_t count = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    bool full = false;
    auto const put = [&](char c) {
        if (out == room.size())
            full = true;
        else
            room[out++] = c;
    };
    for (;;) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i == text.size() || count == words.size())
            return count;
        words[count++] = room.data() + out;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsBlank(text[i]))) {
            if (text[i] == '\\') {
                std::size_t backslashes = 0;
                for (; i < text.size() && text[i] == '\\'; ++i)
                    ++backslashes;
                bool const beforeQuote = i < text.size() && text[i] == '"';
                for (std::size_t n = beforeQuote ? backslashes / 2 : backslashes; n > 0; --n)
                    put('\\');
                // An odd one out escapes the quote; after an even number the
                // quote does its work in the next round.
                if (beforeQuote && backslashes % 2 == 1) {
                    put('"');
                    ++i;
                }
                continue;
            }
            if (text[i] == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    put('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            put(text[i++]);
        }
        put('\0');
        if (full)
            return count - 1;  // the word that did not fit
    }
}

}  // namespace tarnek
