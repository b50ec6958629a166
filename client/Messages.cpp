#include "client/Messages.h"

#include "client/HelpText.h"
#include "platform/NamedPipeCall.h"
#include "platform/StandardStreams.h"

#include <array>

namespace tarnek {

namespace {

constexpr std::string_view MessagePrefix = "tarnek: ";

void EndLine(OutputStream& out) {
    WriteText(out, SystemLineEnd, 0);
    EndWrite(out);
}

// The decimal digits of `value`, in `digits`.
std::string_view Decimal(std::uint64_t value, std::array<char, 20>& digits) {
    std::size_t first = digits.size();
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {digits.data() + first, digits.size() - first};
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
    constexpr std::string_view Hex = "0123456789abcdef";
    while (!text.empty()) {
        std::size_t plain = 0;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 && text[plain] != 0x7F)
            ++plain;
        WriteText(out, {text.data(), plain}, 0);
        if (plain == text.size())
            return;
        auto const byte = static_cast<unsigned char>(text[plain]);
        std::array<char, 4> const shown{'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
        WriteText(out, {shown.data(), shown.size()}, 0);
        text.remove_prefix(plain + 1);
    }
}

void ExplainFailedExchange(std::string_view pipeName, std::uint32_t result) {
    ReasonPart const reason[]{ReasonPart::Words(PipeResultReason(result))};
    ExplainExchange(pipeName, reason, &result);
}

void ExplainExchange(std::string_view pipeName, std::span<ReasonPart const> reason, std::uint32_t const* result) {
    std::array<char, 20> digits{};
    WriteText(StandardError, MessagePrefix, 0);
    WriteEscaped(StandardError, pipeName);
    WriteText(StandardError, ": ", 0);
    for (ReasonPart const& part : reason)
        WriteText(StandardError, part.IsNumber ? Decimal(part.Number, digits) : part.Text, 0);
    if (result != nullptr) {
        WriteText(StandardError, " (result ", 0);
        WriteText(StandardError, Decimal(*result, digits), 0);
        WriteText(StandardError, ")", 0);
    }
    EndLine(StandardError);
}

void ReportBadCommandLine(std::string_view problem, std::string_view const* subject) {
    WriteText(StandardError, MessagePrefix, 0);
    WriteText(StandardError, problem, 0);
    if (subject != nullptr) {
        WriteText(StandardError, " '", 0);
        WriteEscaped(StandardError, *subject);
        WriteText(StandardError, "'", 0);
    }
    EndLine(StandardError);
    WriteText(StandardError, UsageLine, 0);
    EndLine(StandardError);
}

}  // namespace tarnek
