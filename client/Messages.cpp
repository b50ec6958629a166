#include "client/Messages.h"

#include "client/HelpText.h"
#include "platform/text/DecimalText.h"
#include "platform/text/EscapedText.h"
#include "platform/text/ProgramPrefix.h"
#include "platform/NamedPipeCall.h"
#include "platform/StandardStreams.h"

#include <array>

namespace tarnek {

namespace {

constexpr std::string_view OtherUserText = "; the server runs as user ";
constexpr std::string_view AnyUserHint = ", not as you: it serves other users only when started with --any-user";
constexpr std::string_view CutLineNotice = "the line is longer than 255 bytes: only its first 255 bytes are sent";

void EndLine(OutputStream& out) {
    WriteText(out, SystemLineEnd, 0);
    EndWrite(out);
}

}  // namespace

void WriteLines(OutputStream& out, std::string_view text) {
    while (!text.empty()) {
        std::size_t const end = text.find('\n');
        WriteText(out, {text.data(), end == std::string_view::npos ? text.size() : end}, 0);
        if (end == std::string_view::npos)
            return;
        EndLine(out);
        text.remove_prefix(end + 1);
    }
}

void WriteEscaped(OutputStream& out, std::string_view text) {
    EscapeForTerminal(text, [&](std::string_view piece) { WriteText(out, piece, 0); });
}

void ExplainFailedExchange(std::string_view pipeName, std::uint32_t result) {
    ReasonPart const reason[]{ReasonPart::Words(PipeFailureReason(pipeName, result))};
    ExplainExchange(pipeName, reason, &result);
}

void ExplainExchange(std::string_view pipeName, std::span<ReasonPart const> reason, std::uint32_t const* result) {
    DecimalRoom digits{};
    WriteText(StandardError, ClientPrefix, 0);
    WriteEscaped(StandardError, pipeName);
    WriteText(StandardError, ": ", 0);
    for (ReasonPart const& part : reason)
        WriteText(StandardError, part.IsNumber ? DecimalText(part.Number, digits) : part.Text, 0);
    if (result != nullptr) {
        WriteText(StandardError, " (result ", 0);
        WriteText(StandardError, DecimalText(*result, digits), 0);
        WriteText(StandardError, ")", 0);
    }
    // A server that serves only its own user closes the connections of
    // everyone else without a reply.
    if (std::string_view const user = OtherServerUser();
        result != nullptr && *result == PipeResult::BrokenPipe && !user.empty()) {
        WriteText(StandardError, OtherUserText, 0);
        WriteEscaped(StandardError, user);
        WriteText(StandardError, AnyUserHint, 0);
    }
    EndLine(StandardError);
}

void ReportCutLine() {
    WriteText(StandardError, ClientPrefix, 0);
    WriteText(StandardError, CutLineNotice, 0);
    EndLine(StandardError);
}

void ReportBadCommandLine(std::string_view problem, std::string_view const* subject) {
    WriteText(StandardError, ClientPrefix, 0);
    WriteText(StandardError, problem, 0);
    if (subject != nullptr) {
        WriteText(StandardError, " '", 0);
        WriteEscaped(StandardError, *subject);
        WriteText(StandardError, "'", 0);
    }
    EndLine(StandardError);
    WriteText(StandardError, UsageLine, 0);
    EndLine(StandardError);
    WriteText(StandardError, HelpPointer, 0);
    EndLine(StandardError);
}

}  // namespace tarnek
