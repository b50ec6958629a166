#pragma once
// The options of the client's command line. Options are words (split by the
// same rule as the pipe name) that begin with '-', wherever they stand
// before "--"; the first word that is not an option is the pipe name, and
// the other words that are not options are ignored. Behind "--" nothing is
// an option: its first word is the pipe name when none came before. The
// same words give the same options wherever the argument text comes from:
// in pieces (Linux's argv) or whole (Windows).
//
// An option's value is the next word; but where the option ends its piece
// and another piece follows, it is that whole piece, so that on Linux
// `-c 'set a b'` sends "set a b". A value may also follow a long option
// after '=' (--reply-timeout=2). Short options bundle as getopt bundles
// them: `-vc hi` is -v then -c hi, and an option that takes a value takes
// the rest of its word when there is one (`-t2`, `-m1K`, `-cstatus`).
//
// Parsing allocates nothing: every text it yields is a view into the pieces.
// It knows no operating system; where an option needs a platform service
// (the server's user), the caller asks the platform once parsing is done.

#include "client/OptionTable.h"
#include "platform/ArgumentText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnek {

// One option as it stood on the command line.
struct OptionWord {
    OptionId Id;
    std::string_view Value;  // for options that take one
};

// Walks the options of the pieces from the first on.
class OptionReader {
public:
    enum class Step : std::uint8_t {
        Option,        // *option is filled
        Operand,       // Word() is no option (the first one is the pipe name)
        End,           // no more options: the words ran out, or "--" came;
                       // Word() is the word behind "--" (empty: none)
        Unknown,       // Word() is no option of ours, or holds a letter that is none
        MissingValue,  // Word() takes a value, and none follows
        OneDash,       // Word() is a long option with one dash: *option is it
    };

    explicit OptionReader(ArgumentPieces pieces) : pieces_(pieces) {}

    Step Next(OptionWord& option);

    // The word that the last step was about.
    std::string_view Word() const { return word_; }

private:
    // The next word from the position on (TakeWord, the one splitter).
    std::string_view TakeWord() { return tarnek::TakeWord(pieces_, place_); }
    // True when the position is at the end of its piece.
    bool AtEndOfPiece() const;
    // The option of the first letter of bundle_, which moves past it (and
    // past the value it takes).
    Step NextShort(OptionWord& option);
    // The value of an option that ends its word: the next piece or word.
    bool TakeValue(std::string_view& value);

    ArgumentPieces pieces_;
    ArgumentPlace place_;  // the position in the pieces
    std::string_view word_;
    std::string_view bundle_;  // the letters of word_ not yet read as short options
};

enum class ClientAction : std::uint8_t {
    Session,         // the dialogue with the pipe
    OneShot,         // the -c commands, then the end
    Help,            // the help text, exit 0
    Version,         // the version line, exit 0
    MissingName,     // the usage line, exit 1 (NameProblem: what went wrong)
    ListPipes,       // the list of pipes (ListAll: every socket), instead of a session
    BadCommandLine,  // Problem and Subject say what; exit 2
};

struct ClientOptions {
    ClientAction Action = ClientAction::Session;
    std::string_view PipeName;
    bool Explain = false;
    bool Quiet = false;  // no reason for a failed exchange unless Explain
    bool Status = false;
    bool LineFeedEndsLine = false;
    bool NoEdit = false;
    bool NoHistory = false;
    std::uint32_t ReplyTimeoutMilliseconds = 0;  // 0: no limit
    std::string_view ServerUser;                 // empty: any server
    std::size_t CommandCount = 0;                // -c options given
    std::size_t FileCount = 0;                   // -f options given
    std::uint32_t MaxRequest = 0;                // 0: DefaultRequestLimit
    bool ListAll = false;                        // --all, which goes with --list
    std::string_view RequestEnd;                 // as given (ParseRequestEnd); empty: none
    std::uint32_t MaxReply = 0;                  // 0: the fixed 255 bytes
    bool Raw = false;                            // replies written exactly as received
    bool NoReply = false;                        // a datagram socket's exchange ends once sent
    bool Session = false;                        // one connection for the run (client/Session.h)
    bool Greeting = false;                       // ... whose server speaks first
    // Where a reply ends over a stream (FrameOptions.h), as given; at most
    // one of end, pattern and length form. Empty, 0: not given.
    std::string_view ReplyEnd;
    std::string_view ReplyUntil;
    std::string_view ReplyLength;
    std::uint32_t ReplyIdleMilliseconds = 0;
    // For MissingName after options, which say more than the usage line:
    // the options came without a name (LastCommand: the last -c's value,
    // which a forgotten command makes the name), an argument was empty
    // where the name would be, or the name is too long.
    enum class NameProblem : std::uint8_t {
        None,
        NoneAfterOptions,
        EmptyArgument,
        TooLong
    } MissingNameProblem = NameProblem::None;
    std::string_view LastCommand;
    // For BadCommandLine: a fixed text, and, when HasSubject, the piece it
    // is about.
    std::string_view Problem;
    std::string_view Subject;
    bool HasSubject = false;
};

// A reply timeout in seconds, with up to three decimals after a point or
// a comma, from 0.001 to 86400 (".5", "5." and "2,5" as people write them);
// 0 when the text is not one.
std::uint32_t ParseTimeoutMilliseconds(std::string_view seconds);

inline constexpr std::uint32_t LongestReplyTimeoutSeconds = 86400;

// Reads the options and the pipe name among them. The first option that
// decides the run (help, version, a fault) ends the reading; later pieces
// are not looked at.
ClientOptions ParseClientOptions(ArgumentPieces pieces);

// Calls visit(option) for each -c command and -f file, in the order given:
// the requests of a one-shot run. Only for pieces that ParseClientOptions
// accepted.
template <typename Visit>
void ForEachRequestOption(ArgumentPieces pieces, Visit visit) {
    OptionReader reader(pieces);
    OptionWord option{};
    for (;;) {
        OptionReader::Step const step = reader.Next(option);
        if (step == OptionReader::Step::Option &&
            (option.Id == OptionId::Command || option.Id == OptionId::RequestFile))
            visit(option);
        else if (step != OptionReader::Step::Option && step != OptionReader::Step::Operand)
            return;
    }
}

// Calls visit(command) for each -c command, in the order given. Only for
// pieces that ParseClientOptions accepted.
template <typename Visit>
void ForEachCommandOption(ArgumentPieces pieces, Visit visit) {
    ForEachRequestOption(pieces, [&](OptionWord const& option) {
        if (option.Id == OptionId::Command)
            visit(option.Value);
    });
}

}  // namespace tarnek
