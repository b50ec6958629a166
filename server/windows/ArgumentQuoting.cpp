#include "server/windows/ArgumentQuoting.h"

namespace tarnek {

std::string QuoteArgument(std::string_view word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(word);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char const c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes ahead of a quote are doubled and the quote escaped;
        // ahead of anything else they stand for themselves.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string JoinCommandLine(std::vector<std::string> const& words) {
    std::string line;
    for (std::string const& word : words) {
        if (!line.empty())
            line.push_back(' ');
        line += QuoteArgument(word);
    }
    return line;
}

}  // namespace tarnek
