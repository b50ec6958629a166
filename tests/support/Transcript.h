#pragma once
// What the client writes, as the black-box tests expect it: its fixed texts
// and transcripts built from the replies it shows, and the helpers that name
// pipes and show descriptor lists in failure messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnek::test {

inline constexpr std::string_view Prompt = "Enter command : ";
inline constexpr std::string_view Usage = "Use TARNEK <pipe_name>\r\n";
inline constexpr std::string_view BrokenPipe = "Broken pipe";

// What the client shows for one command answered with `shown`.
std::string Answered(std::string_view shown);

// Answered for each in turn.
std::string AnsweredAll(std::vector<std::string> const& shown);

// How many prompts the text holds.
std::size_t PromptsIn(std::string_view text);

// A \PIPE\ name no other test uses (see UniqueName).
std::string AbstractName(std::string_view stem);

// How tarnek-server names the holder of a name it could not bind, after
// "address in use": ": served by process PID (COMMAND) of user UID (NAME)",
// the command as the kernel names the process, the user the test's own.
std::string HolderWords(int process);

// "[0 1 2]"
std::string ShownDescriptors(std::vector<int> const& descriptors);

}  // namespace tarnek::test
