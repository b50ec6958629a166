#include "client/FrameOptions.h"

#include "client/ServiceOptions.h"

#include <array>

namespace tarnek {

namespace {

struct NamedForm {
    std::string_view Name;
    LengthForm Form;
};

constexpr std::array NamedForms{
    NamedForm{"be32", LengthForm::BigEndian32},
    NamedForm{"le32", LengthForm::LittleEndian32},
    NamedForm{"be16", LengthForm::BigEndian16},
};

}  // namespace

std::optional<ReplyEndValue> ParseReplyEnd(std::string_view text, std::span<char> bytes) {
    if (SameWord(text, "blank"))
        return ReplyEndValue{.Blank = true};
    std::optional<std::size_t> const length = ParseRequestEnd(text, bytes);
    // No bytes would end every reply before it began.
    if (!length || *length == 0)
        return std::nullopt;
    return ReplyEndValue{.Length = *length};
}

std::uint32_t ParseReplyIdle(std::string_view text) {
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > LongestReplyIdle)
            return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<LengthForm> ParseLengthForm(std::string_view text) {
    for (NamedForm const& named : NamedForms)
        if (SameWord(text, named.Name))
            return named.Form;
    return std::nullopt;
}

}  // namespace tarnek
