#pragma once
// Which build the end-to-end runs start: the Linux programs of this build,
// or the Windows programs of a cross build under Wine. One table of cases
// serves both; the environment of the test run chooses:
//
//   TARNEK_WINDOWS_BUILD  the folder of a Windows build (client/tarnek.exe,
//                         server/tarnek-server.exe and
//                         tests/windows/tarnek-test-program.exe in it);
//                         unset or empty: the Linux programs
//   TARNEK_WINE           the wine program (default: "wine" in PATH)
//
// Every Windows program is started through tarnek-test-program.exe's
// "launch" mode with the exact command line a test means: Wine would
// otherwise write a command line of its own from Unix arguments.

#include <string>
#include <string_view>
#include <vector>

namespace tarnek::test {

enum class TargetSystem { Linux, Windows };

TargetSystem Target();

// Skips the running test when the target system lacks what it needs.
#define TARNEK_SKIP_UNLESS_LINUX(why) \
    if (::tarnek::test::Target() != ::tarnek::test::TargetSystem::Linux) GTEST_SKIP() << (why)
#define TARNEK_SKIP_UNLESS_WINDOWS() \
    if (::tarnek::test::Target() != ::tarnek::test::TargetSystem::Windows) GTEST_SKIP() << "Windows only"
// Skips the running test in a build without a capability it needs (a
// TARNEK_HAVE_ macro of cmake/Capabilities.cmake), and says which and why.
#define TARNEK_SKIP_WITHOUT(capability, why) \
    if (!(capability)) GTEST_SKIP() << "this build lacks " #capability ": " << (why)

// The whole command to start the client with these argument pieces. On
// Windows the pieces are joined by one blank into the argument text behind
// the quoted program path, which is what Linux's pieces stand for too; once
// a piece begins with '-', each is quoted by Windows' rules, which the
// client then reads its words by.
std::vector<std::string> ClientCommand(std::vector<std::string> const& arguments);

// A Windows program started with exactly this command line (Windows only).
// With a `faultTrigger`, the program is made to fault (an access violation
// in a thread of its own) once that file exists.
std::vector<std::string> WindowsCommandLine(std::string_view commandLine, std::string const& faultTrigger = {});

// The whole command to start the server with these arguments; on Windows
// each is quoted by the rules that CommandLineToArgvW reads back.
std::vector<std::string> ServerCommand(std::vector<std::string> const& arguments);

// The server's lines as the target system ends them: '\n' in `text`
// becomes CR LF on Windows.
std::string ServerLines(std::string_view text);

// Where a Windows program finds a file of the Linux file system.
std::string WindowsPath(std::string_view path);

// A file of the Windows build, as a Linux path.
std::string WindowsBuildFile(std::string_view relative);

// The Windows client and the test program, as Windows paths.
std::string WindowsClientPath();
std::string TestProgramPath();

// The bytes as hexadecimal digits, as the test program's modes take them.
std::string Hex(std::string_view bytes);

}  // namespace tarnek::test
