#pragma once
// Lines the client writes about itself and about failed exchanges, as
// opposed to the dialogue. They end with the system's own line end.

#include "client/ClientOptions.h"
#include "platform/ConsoleStream.h"
#include "platform/NamedPipeCall.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

// Writes `text`, whose lines end in '\n', with the system's line ends.
void WriteLines(OutputStream& out, std::string_view text);

// Writes `text` as a terminal is to show it (platform/text/EscapedText.h).
void WriteEscaped(OutputStream& out, std::string_view text);

// "tarnek: PIPE: REASON (result N)" on `err` (standard error); `notes` tell
// what else the exchange saw.
void ExplainFailedExchange(OutputStream& err, std::string_view pipeName, std::uint32_t result,
                           ExchangeNotes const& notes);

// On `err`, for a run without a usable pipe name after options: what
// became of it (a -c that took it as its command, a name too long);
// nothing when the command line held no option.
void ReportMissingName(OutputStream& err, ClientOptions const& options);

// On `err`: a line of input was longer than a command may be.
void ReportCutLine(OutputStream& err);

// On `err`: a command holds an LF, so its input has Unix line ends.
void ReportLineFeedInput(OutputStream& err);

// On `err`, as a session starts: nothing listens at the name yet.
void ReportNothingServes(OutputStream& err, std::string_view pipeName);

// One piece of a reason: words, or a number written in decimal.
struct ReasonPart {
    std::string_view Text;
    std::uint64_t Number = 0;
    bool IsNumber = false;

    static constexpr ReasonPart Words(std::string_view text) { return {text, 0, false}; }
    static constexpr ReasonPart Count(std::uint64_t number) { return {{}, number, true}; }
};

// As ExplainFailedExchange, with the reason in pieces; without a result
// code (null) for what is not a failure.
void ExplainExchange(OutputStream& err, std::string_view pipeName, std::span<ReasonPart const> reason,
                     std::uint32_t const* result, ExchangeNotes const& notes);

// "tarnek: PROBLEM 'SUBJECT'" (or just the problem) on `err`, followed by
// the usage line and where to read more.
void ReportBadCommandLine(OutputStream& err, std::string_view problem, std::string_view const* subject);

}  // namespace tarnek
