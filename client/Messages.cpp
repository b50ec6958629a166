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
constexpr std::string_view RefusedUserText = "; it runs as user ";
constexpr std::string_view RefusedUserEnd = ", not the one --server-user names";
constexpr std::string_view AnyUserHint = ", not as you: it serves other users only when started with --any-user";
constexpr std::string_view CutLineNotice = "the line is longer than 255 bytes: only its first 255 bytes are sent";
constexpr std::string_view LineFeedNotice =
    "the command holds an LF, which is an ordinary byte here: a line ends at CR (or CR LF); "
    "for input with Unix line ends give --lf";

void EndLine(OutputStream& out) {
    WriteText(out, SystemLineEnd, 0);
    EndWrite(out);
}

// "tarnek: NOTICE" and a line end.
void WriteNotice(OutputStream& err, std::string_view notice) {
    WriteText(err, ClientPrefix, 0);
    WriteText(err, notice, 0);
    EndLine(err);
}

}  // namespace

// "a\nb" gives "a", a line end, then "b" with neither line end nor EndWrite, so the caller's next
// text continues that line. A final '\n' leaves `text` empty and stops the loop; an empty line in
// the middle still gets its line end.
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

void ExplainFailedExchange(OutputStream& err, std::string_view pipeName, std::uint32_t result,
                           ExchangeNotes const& notes) {
    ReasonPart const reason[]{ReasonPart::Words(notes.Why.empty() ? PipeFailureReason(pipeName, result) : notes.Why)};
    ExplainExchange(err, pipeName, reason, &result, notes);
}

void ExplainExchange(OutputStream& err, std::string_view pipeName, std::span<ReasonPart const> reason,
                     std::uint32_t const* result, ExchangeNotes const& notes) {
    DecimalRoom digits{};
    WriteText(err, ClientPrefix, 0);
    WriteEscaped(err, pipeName);
    WriteText(err, ": ", 0);
    for (ReasonPart const& part : reason)
        WriteText(err, part.IsNumber ? DecimalText(part.Number, digits) : part.Text, 0);
    // --server-user refused the server: whom it runs as instead.
    if (std::string_view const user = ServerUserWords(notes);
        result != nullptr && *result == PipeResult::AccessDenied && notes.ServerUserRefused && !user.empty()) {
        WriteText(err, RefusedUserText, 0);
        WriteEscaped(err, user);
        WriteText(err, RefusedUserEnd, 0);
    }
    if (result != nullptr) {
        WriteText(err, " (result ", 0);
        WriteText(err, DecimalText(*result, digits), 0);
        WriteText(err, ")", 0);
    }
    // A server that serves only its own user closes the connections of
    // everyone else without a reply.
    if (std::string_view const user = OtherServerUser(notes);
        result != nullptr && *result == PipeResult::BrokenPipe && !user.empty()) {
        WriteText(err, OtherUserText, 0);
        WriteEscaped(err, user);
        WriteText(err, AnyUserHint, 0);
    }
    EndLine(err);
}

void ReportCutLine(OutputStream& err) {
    WriteNotice(err, CutLineNotice);
}

void ReportLineFeedInput(OutputStream& err) {
    WriteNotice(err, LineFeedNotice);
}

void ReportNothingServes(OutputStream& err, std::string_view pipeName) {
    ReasonPart const reason[]{ReasonPart::Words(
        "nothing listens at this name yet: each command will be answered Broken pipe until a server does")};
    ExplainExchange(err, pipeName, reason, nullptr, {});
}

void ReportMissingName(OutputStream& err, ClientOptions const& options) {
    using Problem = ClientOptions::NameProblem;
    if (options.MissingNameProblem == Problem::None)
        return;
    WriteText(err, ClientPrefix, 0);
    if (options.MissingNameProblem == Problem::TooLong) {
        WriteText(err, "the pipe name is longer than 255 bytes", 0);
    } else if (options.MissingNameProblem == Problem::EmptyArgument) {
        WriteText(err, "no pipe name: an argument is empty where it would be (a variable that is not set?)", 0);
    } else if (options.CommandCount > 0) {
        WriteText(err, "no pipe name: -c took '", 0);
        WriteEscaped(err, options.LastCommand);
        WriteText(err, "' as the command to send; the name goes after it: tarnek -c COMMAND PIPE_NAME", 0);
    } else {
        WriteText(err, "no pipe name after the options", 0);
    }
    EndLine(err);
}

void ReportBadCommandLine(OutputStream& err, std::string_view problem, std::string_view const* subject) {
    WriteText(err, ClientPrefix, 0);
    WriteText(err, problem, 0);
    // Null means there is no subject; an empty subject is still shown, as ''.
    if (subject != nullptr) {
        WriteText(err, " '", 0);
        WriteEscaped(err, *subject);
        WriteText(err, "'", 0);
    }
    EndLine(err);
    WriteText(err, UsageLine, 0);
    EndLine(err);
    WriteText(err, HelpPointer, 0);
    EndLine(err);
}

}  // namespace tarnek
