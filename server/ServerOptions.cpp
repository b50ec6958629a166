#include "server/ServerOptions.h"

#include "platform/PipeNamespace.h"
#include "platform/text/DecimalText.h"
#include "server/ServerError.h"

#include <algorithm>
#include <optional>

namespace tarnek {

namespace {

// A local pipe whose name holds a control byte (ESC, TAB, DEL...) would be
// served, but no person could type its name at a prompt or in most shells.
bool HoldsControlByte(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

ParsedCommandLine Refuse(std::string text) {
    ParsedCommandLine refused;
    refused.Outcome = ParseOutcome::Usage;
    refused.Error = std::move(text);
    return refused;
}

// A whole number from 1 to `largest`: decimal digits only, no sign.
std::optional<unsigned> ParseWhole(std::string_view text, unsigned largest) {
    std::uint64_t value = 0;
    if (!ReadWholeDecimal(text, largest, value) || value == 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

// The option `argument` names (alone, or as --name=VALUE for an option that
// takes a value), or none.
ServerOption const* FindOption(std::string_view argument) {
    for (ServerOption const& option : ServerOptionTable) {
        std::string_view const name = option.Text.Long;
        bool const attached = option.TakesValue && argument.size() > name.size() && argument.starts_with(name) &&
                              argument[name.size()] == '=';
        if (attached || argument == name || (!option.Text.Short.empty() && argument == option.Text.Short))
            return &option;
    }
    return nullptr;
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
        ServerOption const* const option = FindOption(argument);
        if (option != nullptr && option->Id == ServerOptionId::Exec && (haveName || !optionsEnded)) {
            if (i + 1 == arguments.size()) {
                refuseLater("a program must follow '--exec'");
                break;
            }
            for (std::size_t j = i + 1; j < arguments.size(); ++j)
                options.Program.emplace_back(arguments[j]);
            break;
        }
        if (!optionsEnded && !SystemHelpSwitch.empty() && argument == SystemHelpSwitch) {
            wantHelp = true;
            continue;
        }
        if (optionsEnded || !argument.starts_with("-")) {
            if (haveName) {
                refuseLater("only one pipe name may be given, not also '" + std::string(argument) + "'");
            } else {
                options.PipeName = argument;
                haveName = true;
            }
            continue;
        }
        if (option == nullptr) {
            refuseLater("unknown option '" + std::string(argument) + "'");
            continue;
        }
        switch (option->Id) {
        case ServerOptionId::Exec: break;  // taken above, or as the name right after "--"
        case ServerOptionId::EndOfOptions: optionsEnded = true; break;
        case ServerOptionId::Help: wantHelp = true; break;
        case ServerOptionId::Version: wantVersion = true; break;
        case ServerOptionId::Stream: options.Stream = true; break;
        case ServerOptionId::Remote: options.Remote = true; break;
        case ServerOptionId::AnyUser: options.AnyUser = true; break;
        case ServerOptionId::Timeout: {
            std::optional<std::string_view> const value = ValueOf(arguments, i, option->Text.Long);
            if (!value)
                refuseLater("a value must follow '--timeout'");
            else if (std::optional<unsigned> const seconds = ParseWhole(*value, LongestTimeoutSeconds))
                options.TimeoutSeconds = *seconds;
            else
                refuseLater("the timeout is whole seconds from 1 to 86400, not '" + std::string(*value) + "'");
            break;
        }
        case ServerOptionId::MaxPerUser: {
            std::optional<std::string_view> const value = ValueOf(arguments, i, option->Text.Long);
            if (!value)
                refuseLater("a value must follow '--max-per-user'");
            else if (std::optional<unsigned> const count = ParseWhole(*value, LargestMaxPerUser))
                options.MaxPerUser = *count;
            else
                refuseLater("the share is whole connections from 1 to 65536, not '" + std::string(*value) + "'");
            break;
        }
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
    if (IsLocalPipeName(options.PipeName) && HoldsControlByte(options.PipeName))
        return Refuse("the pipe name '" + EscapeControlBytes(options.PipeName) +
                      "' holds a control character, which no client could type: choose one without");
    parsed.Outcome = ParseOutcome::Serve;
    return parsed;
}

namespace {

// Appends a piece of the help with one call: inlined, append's code would
// be copied for every piece of every row.
struct HelpAppender {
    std::string& Text;
    [[gnu::noinline]] void operator()(std::string_view piece) const { Text.append(piece); }
};

}  // namespace

std::string ServerHelpText() {
    std::string text(ServerHelpIntroduction);
    for (ServerOption const& option : ServerOptionTable)
        WriteOptionText(option.Text, ServerHelpColumns, HelpAppender{text});
    return text.append(ServerHelpClosing);
}

}  // namespace tarnek
