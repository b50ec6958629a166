// The line pattern through the C library's regcomp and regexec: compiled
// once, with the pattern's text copied into static room to end it with a
// NUL. The library allocates what the compiled form needs once, at the
// start; the match asks for no positions (REG_NOSUB).

#include "platform/LinePattern.h"

#include <algorithm>
#include <array>

#include <regex.h>

namespace tarnek {

namespace {

constinit std::array<char, LongestLinePattern + 1> PatternText{};
constinit std::array<char, 256> ErrorWords{};
regex_t Compiled{};
bool IsCompiled = false;

}  // namespace

LinePatternResult CompileLinePattern(std::string_view pattern, std::string_view& why) {
    if (pattern.size() > LongestLinePattern)
        return LinePatternResult::TooLong;
    std::copy(pattern.begin(), pattern.end(), PatternText.begin());
    PatternText[pattern.size()] = '\0';
    if (IsCompiled) {
        ::regfree(&Compiled);
        IsCompiled = false;
    }
    int const error = ::regcomp(&Compiled, PatternText.data(), REG_EXTENDED | REG_NOSUB);
    if (error != 0) {
        std::size_t const needed = ::regerror(error, &Compiled, ErrorWords.data(), ErrorWords.size());
        why = {ErrorWords.data(), std::min(needed, ErrorWords.size()) - 1};
        return LinePatternResult::Invalid;
    }
    IsCompiled = true;
    return LinePatternResult::Compiled;
}

bool MatchesLinePattern(char const* line, std::size_t length) {
    (void)length;
    return IsCompiled && ::regexec(&Compiled, line, 0, nullptr, 0) == 0;
}

}  // namespace tarnek
