// tarnek-server: serves one pipe, answering each request with the request
// itself or with what a program makes of it. See tarnek-server --help.
// The same on every system; server/<os>/ does the serving.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "server/ServerPlatform.h"

namespace {

constexpr int FailureExitCode = 1;

constexpr std::string_view VersionLine = "tarnek-server " TARNEK_VERSION "\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnek;
    std::vector<std::string> const words = CommandLineArguments(argc, argv);
    std::vector<std::string_view> const arguments(words.begin(), words.end());
    ParsedCommandLine const parsed = ParseServerOptions(arguments);
    switch (parsed.Outcome) {
    case ParseOutcome::Help:
        return WriteStandardOutput(ServerHelpText()) ? 0 : FailureExitCode;
    case ParseOutcome::Version:
        return WriteStandardOutput(VersionLine) ? 0 : FailureExitCode;
    case ParseOutcome::Usage:
        Report(ServerError{parsed.Error});
        (void)WriteStandardError(ServerHelpPointer);
        return UsageExitCode;
    case ParseOutcome::Serve:
        break;
    }
    if (std::optional<ServerError> const failure = Serve(parsed.Options)) {
        Report(*failure);
        return FailureExitCode;
    }
    return 0;
}
