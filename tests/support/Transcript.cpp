#include "tests/support/Transcript.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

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
    for (std::size_t at = text.find(Prompt); at != std::string_view::npos; at = text.find(Prompt, at + Prompt.size()))
        ++count;
    return count;
}

std::string AbstractName(std::string_view stem) {
    return "\\PIPE\\" + UniqueName(stem);
}

std::string ShownDescriptors(std::vector<int> const& descriptors) {
    std::string shown;
    for (int const fd : descriptors)
        shown += (shown.empty() ? "" : " ") + std::to_string(fd);
    return "[" + shown + "]";
}

ChildOptions ClientOptions(std::vector<std::string> const& arguments, std::string_view input) {
    ChildOptions options;
    options.Arguments.push_back(TARNEK_CLIENT_PATH);
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Input = InputKind::Bytes;
    options.InputBytes = std::string(input);
    return options;
}

std::vector<std::string> ExecScript(std::string const& name, std::string const& script,
                                    std::vector<std::string> const& scriptArguments) {
    std::vector<std::string> arguments{name, "--exec", "/bin/sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), scriptArguments.begin(), scriptArguments.end());
    return arguments;
}

std::vector<std::string> RecordedRequests(std::string const& logPath) {
    std::vector<std::string> requests;
    if (::access(logPath.c_str(), F_OK) != 0)
        return requests;
    std::string const log = ReadWholeFile(logPath);
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
        requests.push_back(log.substr(start, end - start));
    EXPECT_EQ(start, log.size()) << "an unfinished record in the log";
    return requests;
}

}  // namespace tarnek::test
