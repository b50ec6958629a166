#include "server/ServerOptions.h"

#include <optional>

namespace tarnek {

namespace {

constexpr std::string_view ExecOption = "--exec";
constexpr std::string_view TimeoutOption = "--timeout";
constexpr std::string_view MaxPerUserOption = "--max-per-user";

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
    std::optional<std::string> firstError;
    auto refuseLater = [&](std::string text) {
        if (!firstError)
            firstError = std::move(text);
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i];
        if (argument == ExecOption) {
            if (i + 1 == arguments.size()) {
                refuseLater("--exec needs a program to run");
                break;
            }
            for (std::size_t j = i + 1; j < arguments.size(); ++j)
                options.Program.emplace_back(arguments[j]);
            break;
        }
        if (argument == "--help" || argument == "-h") {
            wantHelp = true;
        } else if (HasStreamOption && argument == "--stream") {
            options.Stream = true;
        } else if (HasRemoteOption && argument == "--remote") {
            options.Remote = true;
        } else if (argument == "--any-user") {
            options.AnyUser = true;
        } else if (TakesValue(argument, TimeoutOption)) {
            std::optional<std::string_view> const value = ValueOf(arguments, i, TimeoutOption);
            if (!value)
                refuseLater("--timeout needs a number of seconds");
            else if (std::optional<unsigned> const seconds = ParseWhole(*value, LongestTimeoutSeconds))
                options.TimeoutSeconds = *seconds;
            else
                refuseLater("--timeout takes a whole number of seconds from 1 to 86400, not '" +
                            std::string(*value) + "'");
        } else if (HasMaxPerUserOption && TakesValue(argument, MaxPerUserOption)) {
            std::optional<std::string_view> const value = ValueOf(arguments, i, MaxPerUserOption);
            if (!value)
                refuseLater("--max-per-user needs a number of connections");
            else if (std::optional<unsigned> const count = ParseWhole(*value, LargestMaxPerUser))
                options.MaxPerUser = *count;
            else
                refuseLater("--max-per-user takes a whole number from 1 to 65536, not '" + std::string(*value) + "'");
        } else if (argument.starts_with("-")) {
            refuseLater("unknown option '" + std::string(argument) + "'");
        } else if (haveName) {
            refuseLater("only one pipe name may be given, not also '" + std::string(argument) + "'");
        } else {
            options.PipeName = argument;
            haveName = true;
        }
    }

    // --help wins over any mistake elsewhere on the line: it is what someone
    // asks for when they are unsure how to write the rest.
    if (wantHelp) {
        parsed.Outcome = ParseOutcome::Help;
        return parsed;
    }
    if (firstError)
        return Refuse(std::move(*firstError));
    if (!haveName)
        return Refuse("missing pipe name (see --help)");
    parsed.Outcome = ParseOutcome::Serve;
    return parsed;
}

}  // namespace tarnek
