#include "client/ClientOptions.h"

#include "client/ClientBuffers.h"
#include "client/FrameOptions.h"
#include "client/ServiceOptions.h"
#include "platform/FileContents.h"
#include "platform/text/DecimalText.h"

#include <array>
#include <optional>
#include <utility>

namespace tarnek {

namespace {

constexpr std::string_view EndOfOptions = "--";

// Room for a refusal that holds numbers (RequestEndTooLong).
constinit std::array<char, 128> ProblemText{};

// "the request end is N bytes, M more than the 255 it may be", in
// ProblemText.
std::string_view RequestEndTooLong(std::size_t size) {
    std::size_t length = 0;
    auto const append = [&](std::string_view text) {
        std::copy(text.begin(), text.end(), ProblemText.begin() + static_cast<std::ptrdiff_t>(length));
        length += text.size();
    };
    DecimalRoom digits{};
    append("the request end is too long: ");
    append(DecimalText(size, digits));
    append(" bytes, ");
    append(DecimalText(size - LongestRequestEnd, digits));
    append(" more than the 255 it may be");
    return {ProblemText.data(), length};
}

}  // namespace

// A null At stands for a piece not yet begun, as Next leaves it after taking a whole piece, so it
// must be ruled out before the pointer is read. The end itself is found by the NUL there.
bool OptionReader::AtEndOfPiece() const {
    return place_.At != nullptr && *place_.At == '\0';
}

bool OptionReader::TakeValue(std::string_view& value) {
    if (AtEndOfPiece() && place_.Piece + 1 < pieces_.size()) {
        value = pieces_[++place_.Piece];
        place_.At = nullptr;
        ++place_.Piece;
        return true;
    }
    value = TakeWord();
    return !value.empty();
}

OptionReader::Step OptionReader::NextShort(OptionWord& option) {
    char const letter = bundle_.front();
    bundle_.remove_prefix(1);
    for (ClientOption const& spelling : ClientOptionTable) {
        if (spelling.Text.Short.size() != 2 || spelling.Text.Short[1] != letter)
            continue;
        option = {spelling.Id, {}};
        if (!spelling.TakesValue)
            return Step::Option;
        if (!bundle_.empty()) {
            option.Value = bundle_;
            bundle_ = {};
            return Step::Option;
        }
        if (TakeValue(option.Value))
            return Step::Option;
        word_ = spelling.Text.Short;
        return Step::MissingValue;
    }
    bundle_ = {};
    return Step::Unknown;
}

OptionReader::Step OptionReader::Next(OptionWord& option) {
    if (!bundle_.empty())
        return NextShort(option);
    word_ = TakeWord();
    if (word_.empty())
        return Step::End;
    if (!word_.starts_with('-'))
        return Step::Operand;
    if (word_ == EndOfOptions) {
        word_ = TakeWord();
        return Step::End;
    }
    if (!word_.starts_with(EndOfOptions)) {
        // "-version" read as getopt reads it would be -v -e rsion: a long
        // option written with one dash is refused as such instead.
        for (ClientOption const& spelling : ClientOptionTable) {
            std::string_view oneDash = spelling.Text.Long;
            if (oneDash.empty())
                continue;
            oneDash.remove_prefix(1);
            if (word_ == oneDash) {
                option = {spelling.Id, {}};
                return Step::OneDash;
            }
        }
        bundle_ = word_;
        bundle_.remove_prefix(1);
        if (bundle_.empty())
            return Step::Unknown;
        return NextShort(option);
    }

    for (ClientOption const& spelling : ClientOptionTable) {
        if (spelling.Text.Long.empty())
            continue;
        // --name=VALUE. (No substr here or below: its out-of-range check
        // would pull in the C++ run-time library.)
        bool const attached = spelling.TakesValue && word_.size() > spelling.Text.Long.size() &&
                              word_.starts_with(spelling.Text.Long) && word_[spelling.Text.Long.size()] == '=';
        if (attached) {
            std::string_view value = word_;
            value.remove_prefix(spelling.Text.Long.size() + 1);
            option = {spelling.Id, value};
            return Step::Option;
        }
        if (word_ != spelling.Text.Long)
            continue;
        option = {spelling.Id, {}};
        if (spelling.TakesValue && !TakeValue(option.Value))
            return Step::MissingValue;
        return Step::Option;
    }
    return Step::Unknown;
}

std::uint32_t ParseTimeoutMilliseconds(std::string_view seconds) {
    DecimalPrefix const read = ReadDecimal(seconds, LongestReplyTimeoutSeconds);
    if (read.TooLarge)
        return 0;
    std::uint64_t const whole = read.Value;
    std::size_t const i = read.Length;
    // A decimal point, or a comma as Windows writes numbers in many
    // languages; digits on one side of it at least: "5", ".5", "5." and "5.5".
    bool const separator = i < seconds.size() && (seconds[i] == '.' || seconds[i] == ',');
    bool const fractionFollows = separator && i + 1 < seconds.size();
    if (i == 0 && !fractionFollows)
        return 0;
    std::uint64_t milliseconds = whole * 1000;
    if (i < seconds.size()) {
        if (!separator)
            return 0;
        std::string_view fraction = seconds;
        fraction.remove_prefix(i + 1);
        if (fraction.size() > 3)
            return 0;
        std::uint64_t scale = 100;
        for (char const c : fraction) {
            if (c < '0' || c > '9')
                return 0;
            milliseconds += static_cast<std::uint64_t>(c - '0') * scale;
            scale /= 10;
        }
    }
    if (milliseconds > std::uint64_t{LongestReplyTimeoutSeconds} * 1000)
        return 0;
    return static_cast<std::uint32_t>(milliseconds);
}

ClientOptions ParseClientOptions(ArgumentPieces pieces) {
    ClientOptions options;
    auto refuse = [&](std::string_view problem, std::optional<std::string_view> subject) {
        options.Action = ClientAction::BadCommandLine;
        options.Problem = problem;
        options.HasSubject = subject.has_value();
        options.Subject = subject.value_or(std::string_view{});
        return options;
    };

    bool list = false;
    bool anyOption = false;
    bool standardInputFile = false;
    std::string_view name;  // the first word that is no option
    OptionReader reader(pieces);
    OptionWord option{};
    for (;;) {
        OptionReader::Step const step = reader.Next(option);
        if (step == OptionReader::Step::Operand || step == OptionReader::Step::End) {
            if (name.empty())
                name = reader.Word();
            if (step == OptionReader::Step::End)
                break;
            continue;
        }
        if (step == OptionReader::Step::Unknown)
            return refuse("unknown option", reader.Word());
        if (step == OptionReader::Step::MissingValue)
            return refuse("a value must follow", reader.Word());
        if (step == OptionReader::Step::OneDash)
            return refuse("a long option takes two dashes: not", reader.Word());
        anyOption = true;

        switch (option.Id) {
        case OptionId::Help: options.Action = ClientAction::Help; return options;
        case OptionId::Version: options.Action = ClientAction::Version; return options;
        case OptionId::Explain: options.Explain = true; break;
        case OptionId::Quiet: options.Quiet = true; break;
        case OptionId::Status: options.Status = true; break;
        case OptionId::LineFeedEndsLine: options.LineFeedEndsLine = true; break;
        case OptionId::NoEdit: options.NoEdit = true; break;
        case OptionId::NoHistory: options.NoHistory = true; break;
        case OptionId::ReplyTimeout:
            options.ReplyTimeoutMilliseconds = ParseTimeoutMilliseconds(option.Value);
            if (options.ReplyTimeoutMilliseconds == 0)
                return refuse("the reply timeout is seconds from 0.001 to 86400, not", option.Value);
            break;
        case OptionId::ServerUser:
            if (option.Value.empty())
                return refuse("the server's user is a name or a number, not", option.Value);
            options.ServerUser = option.Value;
            break;
        case OptionId::Command:
            if (option.Value.size() > LongestText)
                return refuse("a command given with -c is longer than 255 bytes", std::nullopt);
            ++options.CommandCount;
            options.LastCommand = option.Value;
            break;
        case OptionId::List: list = true; break;
        case OptionId::All: options.ListAll = true; break;
        case OptionId::RequestEnd: {
            std::array<char, LongestRequestEnd> bytes{};
            if (std::optional<std::size_t> const size = RequestEndSize(option.Value); size && *size > bytes.size())
                return refuse(RequestEndTooLong(*size), std::nullopt);
            if (!ParseRequestEnd(option.Value, bytes))
                return refuse("the request end is lf, crlf, nul or bytes with \\n \\r \\t \\0 \\\\ \\xHH, not",
                              option.Value);
            options.RequestEnd = option.Value;
            break;
        }
        case OptionId::MaxReply:
            options.MaxReply = ParseReplyLimit(option.Value);
            if (options.MaxReply == 0)
                return refuse("the largest reply is bytes from 255 to 1024M (K and M multiply by 1024), not",
                              option.Value);
            break;
        case OptionId::Raw: options.Raw = true; break;
        case OptionId::NoReply: options.NoReply = true; break;
        case OptionId::Session: options.Session = true; break;
        case OptionId::Greeting: options.Greeting = true; break;
        case OptionId::ReplyEnd: {
            std::array<char, LongestRequestEnd> bytes{};
            if (!ParseReplyEnd(option.Value, bytes))
                return refuse("the reply end is blank, lf, crlf, nul or bytes with \\n \\r \\t \\0 \\\\ \\xHH, not",
                              option.Value);
            options.ReplyEnd = option.Value;
            break;
        }
        case OptionId::ReplyUntil:
            if (option.Value.empty())
                return refuse("the reply pattern is an extended regular expression, not", option.Value);
            options.ReplyUntil = option.Value;
            break;
        case OptionId::ReplyIdle:
            options.ReplyIdleMilliseconds = ParseReplyIdle(option.Value);
            if (options.ReplyIdleMilliseconds == 0)
                return refuse("the reply idle time is milliseconds from 1 to 86400000, not", option.Value);
            break;
        case OptionId::ReplyLength:
            if (!ParseLengthForm(option.Value))
                return refuse("the reply length is be32, le32 or be16, not", option.Value);
            options.ReplyLength = option.Value;
            break;
        case OptionId::RequestFile:
            // Standard input has one end: a second read of it would send
            // nothing, silently.
            if (option.Value == StandardInputFileName && std::exchange(standardInputFile, true))
                return refuse("standard input can be a request file once only: -f -, twice", std::nullopt);
            ++options.FileCount;
            break;
        case OptionId::MaxRequest:
            options.MaxRequest = ParseRequestLimit(option.Value);
            if (options.MaxRequest == 0)
                return refuse("the largest request is bytes from 1 to 1024M (K and M multiply by 1024), not",
                              option.Value);
            break;
        }
    }
    int const frames = int{!options.ReplyEnd.empty()} + int{!options.ReplyUntil.empty()} + int{!options.ReplyLength.empty()};
    if (frames > 1)
        return refuse("a reply ends in one way: --reply-end, --reply-until or --reply-length, not two", std::nullopt);

    // The list needs no pipe name; a name behind it is not looked at.
    if (list) {
        options.Action = ClientAction::ListPipes;
        return options;
    }
    if (options.ListAll)
        return refuse("--all goes with --list", std::nullopt);
    if (options.Greeting && !options.Session)
        return refuse("--greeting goes with --session", std::nullopt);

    options.PipeName = name;
    // Without options the usage line alone answers, as it always has.
    if (options.PipeName.empty() || options.PipeName.size() > LongestText) {
        options.Action = ClientAction::MissingName;
        if (anyOption)
            options.MissingNameProblem = !options.PipeName.empty()        ? ClientOptions::NameProblem::TooLong
                                         : AnyPieceWithoutAWord(pieces) ? ClientOptions::NameProblem::EmptyArgument
                                                                        : ClientOptions::NameProblem::NoneAfterOptions;
    } else
        options.Action = options.CommandCount + options.FileCount > 0 ? ClientAction::OneShot : ClientAction::Session;
    return options;
}

}  // namespace tarnek
