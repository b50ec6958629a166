/*
 * Builds the argument vectors that start the client and the server: directly for Linux, or through
 * Wine and the test program's launch mode for Windows. The target is read from the environment at
 * each call, while the wine path is looked up once and kept. A Windows command line is first
 * composed as one string and then passed on as hexadecimal digits, so its blanks and quotes reach
 * the test program unchanged.
 */
#include "tests/support/TargetSystem.h"

#include "server/windows/ArgumentQuoting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace tarnek::test {

namespace {

std::string Environment(char const* name) {
    char const* value = std::getenv(name);
    // An unset variable reads as empty, so callers treat the two alike; getenv's null must not
    // reach std::string.
    return value != nullptr ? value : "";
}

std::string WindowsBuild() {
    return Environment("TARNEK_WINDOWS_BUILD");
}

// execve wants a path; wine is looked up in PATH once.
std::string const& Wine() {
    static std::string const wine = [] {
        std::string named = Environment("TARNEK_WINE");
        if (named.empty())
            named = "wine";
        if (named.find('/') != std::string::npos)
            return named;
        std::string const path = Environment("PATH");
        // With PATH "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; start then becomes 14, past
        // the size of 13, and the loop ends. The <= lets an empty last piece be tried too, as a
        // name relative to the current directory.
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            std::filesystem::path const candidate = std::filesystem::path(path.substr(start, end - start)) / named;
            if (std::filesystem::exists(candidate))
                return candidate.string();
            start = end + 1;
        }
        ADD_FAILURE() << named << " is not in PATH";
        return named;
    }();
    return wine;
}

// The program followed by the arguments.
std::vector<std::string> Command(std::string program, std::vector<std::string> const& arguments) {
    std::vector<std::string> command{std::move(program)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> Launched(std::string_view commandLine) {
    return {Wine(), WindowsBuildFile("tests/windows/tarnek-test-program.exe"), "launch", Hex(commandLine)};
}

}  // namespace

TargetSystem Target() {
    return WindowsBuild().empty() ? TargetSystem::Linux : TargetSystem::Windows;
}

std::string WindowsPath(std::string_view path) {
    std::string windows = "Z:";
    // "/tmp/a" becomes "Z:\tmp\a"; Z: is the drive under which Wine shows the Linux root.
    for (char const c : path)
        windows.push_back(c == '/' ? '\\' : c);
    return windows;
}

std::string WindowsBuildFile(std::string_view relative) {
    return WindowsBuild() + "/" + std::string(relative);
}

std::string WindowsClientPath() {
    return WindowsPath(WindowsBuildFile("client/tarnek.exe"));
}

std::string TestProgramPath() {
    return WindowsPath(WindowsBuildFile("tests/windows/tarnek-test-program.exe"));
}

std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (char const c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside Digits; as
        // unsigned it gives 'e' and '9'.
        auto const u = static_cast<unsigned char>(c);
        hex.push_back(Digits[u >> 4]);
        hex.push_back(Digits[u & 0xF]);
    }
    return hex;
}

std::vector<std::string> ClientCommand(std::vector<std::string> const& arguments) {
    if (Target() == TargetSystem::Linux)
        return Command(TARNEK_CLIENT_PATH, arguments);
    // Among options the client reads each word by Windows' rules, so each
    // piece is quoted by them; without, the text goes as it is.
    bool const options =
        std::any_of(arguments.begin(), arguments.end(), [](std::string const& piece) { return piece.starts_with('-'); });
    // Each piece brings its own leading blank, so with no arguments the command line is just the
    // quoted program path.
    std::string text;
    for (std::string const& piece : arguments)
        text += " " + (options ? QuoteArgument(piece) : piece);
    return WindowsCommandLine(QuoteArgument(WindowsClientPath()) + text);
}

std::vector<std::string> WindowsCommandLine(std::string_view commandLine, std::string const& faultTrigger) {
    std::vector<std::string> command = Launched(commandLine);
    // The trigger follows the hexadecimal command line as one more argument, and is left out
    // altogether when empty.
    if (!faultTrigger.empty())
        command.push_back(WindowsPath(faultTrigger));
    return command;
}

std::string ServerLines(std::string_view text) {
    std::string lines;
    // "a\nb\n" becomes "a\r\nb\r\n" for Windows. A '\r' already in the text is kept, so pass text
    // with bare '\n' ends.
    for (char const c : text) {
        if (c == '\n' && Target() == TargetSystem::Windows)
            lines.push_back('\r');
        lines.push_back(c);
    }
    return lines;
}

std::vector<std::string> ServerCommand(std::vector<std::string> const& arguments) {
    if (Target() == TargetSystem::Linux)
        return Command(TARNEK_SERVER_PATH, arguments);
    return Launched(JoinCommandLine(Command(WindowsPath(WindowsBuildFile("server/tarnek-server.exe")), arguments)));
}

}  // namespace tarnek::test
