// Requests from files on Windows, under Wine: a byte-mode pipe, as many
// Windows services create, served by the test program, which checks every
// byte it gets against the request pattern. (Packet and stream sockets:
// RequestFileTest.cpp.)

#include "tests/support/ChildProcess.h"
#include "tests/support/RequestPattern.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnek::test {
namespace {

struct SizeCase {
    char const* Name;
    std::size_t Size;
};

void PrintTo(SizeCase const& c, std::ostream* os) {
    *os << c.Name;
}

class WindowsRequestFile : public ::testing::TestWithParam<SizeCase> {
protected:
    TempDirectory dir_;
};

TEST_P(WindowsRequestFile, ReachesABytePipeByteForByte) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::size_t const size = GetParam().Size;
    std::string const name = AbstractName("byte-request");
    ChildOptions serving;
    serving.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" bytepipe-request \\\\." + name + " " +
                                           std::to_string(size));
    ChildProcess server(serving);
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(server.ReadOutputUntil("\n"), "serving\n");

    std::string const file = dir_.File("request.bin");
    WriteWholeFile(file, RequestPattern(size));
    ChildOptions options;
    options.Arguments = ClientCommand({"-t", "10", "-f", WindowsPath(file), name});
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "got " + std::to_string(size) + " same\r\n");
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsRequestFile,
                         ::testing::Values(SizeCase{"Bytes1", 1}, SizeCase{"Bytes255", 255}, SizeCase{"Bytes256", 256},
                                           SizeCase{"Bytes64K", 64 << 10}, SizeCase{"Bytes16M", 16 << 20}),
                         [](auto const& p) { return std::string(p.param.Name); });

// A message-mode pipe (CallNamedPipeA) takes a file's request as one
// message: tarnek-server.exe echoes it, NULs and all, byte for byte.
TEST_P(WindowsRequestFile, ReachesAMessagePipeAsOneMessage) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::size_t const size = GetParam().Size;
    if (size > (64u << 10))
        GTEST_SKIP() << "tarnek-server takes requests of up to 64 KiB here";
    std::string const name = AbstractName("message-request");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::string const file = dir_.File("request.bin");
    std::string const bytes = RequestPattern(size);
    WriteWholeFile(file, bytes);
    ChildOptions options;
    options.Arguments = ClientCommand({"-m", "128K", "--raw", "-f", WindowsPath(file), name});
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output.size(), size);
    EXPECT_TRUE(run.Output == bytes) << "not the request sent";
}

// A file that cannot be read says why in Windows' words, and nothing is
// sent; one over the limit, the same as on Linux.
TEST(WindowsRequestFileRefused, MissingFileAndOneByteOverTheLimit) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    TempDirectory dir;
    std::string const over = dir.File("over.bin");
    WriteWholeFile(over, RequestPattern(1001));
    ChildOptions missing;
    missing.Arguments = ClientCommand({"-f", WindowsPath(dir.File("missing.bin")), "\\PIPE\\NONE"});
    Outcome const notFound = RunChild(missing);
    EXPECT_EQ(notFound.ExitCode, 2);
    EXPECT_TRUE(notFound.Errors.starts_with("tarnek: the request file '" + WindowsPath(dir.File("missing.bin")) +
                                            "' cannot be read: "))
        << notFound.Errors;
    EXPECT_TRUE(notFound.Errors.ends_with("; nothing was sent\r\n")) << notFound.Errors;
    ChildOptions large;
    large.Arguments = ClientCommand({"--max-request", "1000", "-f", WindowsPath(over), "\\PIPE\\NONE"});
    Outcome const tooLarge = RunChild(large);
    EXPECT_EQ(tooLarge.ExitCode, 2);
    EXPECT_EQ(tooLarge.Errors, "tarnek: the request file '" + WindowsPath(over) +
                                   "' holds more than --max-request allows (1000 bytes); nothing was sent\r\n");
}

}  // namespace
}  // namespace tarnek::test
