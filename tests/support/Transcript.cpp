/*
 * Builds the texts that tests compare with what the client and server print, and the names and
 * lists they show: AnsweredAll chains Answered blocks, and PromptsIn counts the same Prompt those
 * blocks begin with.
 */
#include "tests/support/Transcript.h"

#include "tests/support/ChildProcess.h"

#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace tarnek::test {

std::string Answered(std::string_view shown) {
    return std::string(Prompt) + std::string(shown) + "\r\n";
}

std::string AnsweredAll(std::vector<std::string> const& shown) {
    std::string transcript;
    for (std::string const& s : shown)
        transcript += Answered(s);
    return transcript;
}

std::size_t PromptsIn(std::string_view text) {
    std::size_t count = 0;
    // Resuming after the whole prompt keeps the matches from overlapping.
    for (std::size_t at = text.find(Prompt); at != std::string_view::npos; at = text.find(Prompt, at + Prompt.size()))
        ++count;
    return count;
}

std::string HolderWords(int process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/comm");
    std::string command;
    // When the process is gone the read fails and the command stays empty, giving "()".
    std::getline(file, command);
    passwd const* const user = ::getpwuid(::geteuid());
    // A user without a passwd entry is shown by number alone.
    return ": served by process " + std::to_string(process) + " (" + command + ") of user " +
           std::to_string(::geteuid()) + (user != nullptr ? " (" + std::string(user->pw_name) + ")" : "");
}

std::string AbstractName(std::string_view stem) {
    return "\\PIPE\\" + UniqueName(stem);
}

std::string ShownDescriptors(std::vector<int> const& descriptors) {
    std::string shown;
    // The blank goes before every number but the first; an empty list gives "[]".
    for (int const fd : descriptors)
        shown += (shown.empty() ? "" : " ") + std::to_string(fd);
    return "[" + shown + "]";
}

}  // namespace tarnek::test
