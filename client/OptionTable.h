#pragma once
// The client's options, each once: how it is spelt, whether a value
// follows, and how --help shows it. The command line is read with this
// table and the help's rows are laid out from it (in its order), so that
// the help shows exactly the options the client reads; a test holds the
// manual page, the README and the bash completion to it as well.

#include "platform/text/OptionHelp.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

enum class OptionId : std::uint8_t {
    Help,
    Version,
    Explain,
    Quiet,
    Status,
    ReplyTimeout,
    LineFeedEndsLine,
    ServerUser,
    NoEdit,
    NoHistory,
    Command,
    List,
    All,
    RequestEnd,
    MaxReply,
    Raw,
    NoReply,
    Session,
    Greeting,
    ReplyEnd,
    ReplyUntil,
    ReplyIdle,
    ReplyLength,
    RequestFile,
    MaxRequest,
};

struct ClientOption {
    OptionText Text;  // Long: a value may also follow as --name=VALUE
    OptionId Id;
    bool TakesValue;
    // The help instead where the platform lacks what the option needs
    // (ServerUserCheckAvailable, or DatagramSocketsAvailable where
    // NeedsDatagramSockets); empty: the option needs nothing.
    std::string_view HelpUnavailable = {};
    bool NeedsDatagramSockets = false;
};

// The help's rows begin in this column; a long option without a short one
// stands where it would after "-x, ".
inline constexpr HelpColumns ClientHelpColumns{24, 4};

// Defined once (OptionTable.cpp), so that its texts are in the program once.
extern std::span<ClientOption const> const ClientOptionTable;

}  // namespace tarnek
