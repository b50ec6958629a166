#include "server/ServerOptions.h"

#include <optional>

namespace tarnek {

namespace {

constexpr std::string_view ExecOption = "--exec";
constexpr std::string_view TimeoutOption = "--timeout";
constexpr std::string_view MaxPerUserOption = "--max-per-user";
constexpr std::string_view EndOfOptions = "--";

ParsedCommandLine Refuse(std::string text) {
    ParsedCommandLine refused;
    refused.Outcome = ParseOutcome::Usage;
    refused.Error = std::move(text);
    return refused;
}

// A whole number from 1 to `largest`: decimal digits only, no sign.
std::optional<unsigned> ParseWhole(std::string_view text, unsigned largest) {
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > largest)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

// Whether `argument` is `option`, alone or as `option=VALUE`.
bool TakesValue(std::string_view argument, std::string_view option) {
    return argument.starts_with(option) && (argument.size() == option.size() || argument[option.size()] == '=');
}

// The value of the option arguments[i]: after its '=', or the next word
// (then i moves onto it); nothing when the option ends the line.
std::optional<std::string_view> ValueOf(std::span<std::string_view const> arguments, std::size_t& i,
                                        std::string_view option) {
    std::string_view const argument = arguments[i];
    if (argument.size() > option.size())
        return argument.substr(option.size() + 1);
    if (i + 1 == arguments.size())
        return std::nullopt;
    return arguments[++i];
}

}  // namespace

ParsedCommandLine ParseServerOptions(std::span<std::string_view const> arguments) {
    ParsedCommandLine parsed;
    ServerOptions& options = parsed.Options;
    bool haveName = false;
    bool wantHelp = false;
    bool wantVersion = false;
    // Behind "--" the next word is the name, whatever it begins with; after
    // the name only --exec is still read as an option.
    bool optionsEnded = false;
    std::optional<std::string> firstError;
    auto refuseLater = [&](std::string text) {
        if (!firstError)
            firstError = std::move(text);
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i];
        if (argument == ExecOption && (haveName || !optionsEnded)) {
            if (i + 1 == arguments.size()) {
                refuseLater("a program must follow '--exec'");
                break;
            }
            for (std::size_t j = i + 1; j < arguments.size(); ++j)
                options.Program.emplace_back(arguments[j]);
            break;
        }
        if (optionsEnded || !argument.starts_with("-")) {
            if (haveName) {
                refuseLater("only one pipe name may be given, not also '" + std::string(argument) + "'");
            } else {
                options.PipeName = argument;
                haveName = true;
            }
        } else if (argument == EndOfOptions) {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            wantHelp = true;
        } else if (argument == "--version") {
            wantVersion = true;
        } else if (HasStreamOption && argument == "--stream") {
            options.Stream = true;
        } else if (HasRemoteOption && argument == "--remote") {
            options.Remote = true;
        } else if (argument == "--any-user") {
            options.AnyUser = true;
        } else if (TakesValue(argument, TimeoutOption)) {
            std::optional<std::string_view> const value = ValueOf(arguments, i, TimeoutOption);
            if (!value)
                refuseLater("a value must follow '--timeout'");
            else if (std::optional<unsigned> const seconds = ParseWhole(*value, LongestTimeoutSeconds))
                options.TimeoutSeconds = *seconds;
            else
                refuseLater("the timeout is whole seconds from 1 to 86400, not '" + std::string(*value) + "'");
        } else if (HasMaxPerUserOption && TakesValue(argument, MaxPerUserOption)) {
            std::optional<std::string_view> const value = ValueOf(arguments, i, MaxPerUserOption);
            if (!value)
                refuseLater("a value must follow '--max-per-user'");
            else if (std::optional<unsigned> const count = ParseWhole(*value, LargestMaxPerUser))
                options.MaxPerUser = *count;
            else
                refuseLater("the share is whole connections from 1 to 65536, not '" + std::string(*value) + "'");
        } else {
            refuseLater("unknown option '" + std::string(argument) + "'");
        }
    }

    // --help wins over any mistake elsewhere on the line: it is what someone
    // asks for when they are unsure how to write the rest; --version likewise.
    if (wantHelp) {
        parsed.Outcome = ParseOutcome::Help;
        return parsed;
    }
    if (wantVersion) {
        parsed.Outcome = ParseOutcome::Version;
        return parsed;
    }
    if (firstError)
        return Refuse(std::move(*firstError));
    if (!haveName)
        return Refuse("missing pipe name");
    parsed.Outcome = ParseOutcome::Serve;
    return parsed;
}

}  // namespace tarnek
