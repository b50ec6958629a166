#pragma once
// The command line of a program started with CreateProcess, written so that
// the program reads back exactly the given words by the rules of
// CommandLineToArgvW (and of the C run-time's start-up, which follows them).

#include <string>
#include <string_view>
#include <vector>

namespace tarnek {

// One word, quoted when it is empty or holds a blank, tab, newline or quote.
// Inside quotes, backslashes count only in front of a quote: n of them
// before a quote become 2n+1, and n at the very end become 2n, so that the
// closing quote stays a quote.
std::string QuoteArgument(std::string_view word);

// The words quoted and joined by one blank each.
std::string JoinCommandLine(std::vector<std::string> const& words);

}  // namespace tarnek
