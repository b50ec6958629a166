#pragma once
// Where the argument text begins in a Windows command line. Windows hands a
// program its whole command line as one text, program name first, and skips
// that name by its own rule (the one CommandLineToArgvW applies to the first
// word): a name that begins with a double quote runs to the closing quote,
// which is skipped with it; any other name runs to the first blank or tab.
// Everything after the name is the argument text, split by our own rule.
// Pure text work, so that it is tested on every system.

namespace tarnek {

constexpr char const* SkipProgramName(char const* commandLine) {
    char const* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
        return p;
    }
    while (*p != '\0' && *p != ' ' && *p != '\t')
        ++p;
    return p;
}

}  // namespace tarnek
