#include "platform/posix/UserNames.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"
#include "platform/text/DecimalText.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <pwd.h>

namespace tarnek {

namespace {

// A user number, when the text is all digits and fits.
std::optional<uid_t> UserNumber(std::string_view text) {
    // At most ten digits; (uid_t)-1 means "no user" to the kernel.
    std::uint64_t value = 0;
    if (text.size() > 10 || !ReadWholeDecimal(text, static_cast<uid_t>(-1) - 1U, value))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// Room for the user database's answer, static like every buffer here.
constinit std::array<char, 256> UserName{};
constinit std::array<char, 16384> UserRecordSpace{};

// "NUMBER (NAME)" for OtherServerUser. The name comes from /etc/passwd,
// read here with the buffers above rather than through the C library's
// user database, which may allocate and may ask the network.
constinit std::array<char, 10 + 3 + 256> ServerUserText{};

// Appends `text` to ServerUserText from `length` on; the new length.
std::size_t AppendUserText(std::size_t length, std::string_view text) {
    std::size_t const room = ServerUserText.size() - length;
    std::size_t const taken = std::min(room, text.size());
    std::copy_n(text.data(), taken, ServerUserText.data() + length);
    return length + taken;
}

// The name of `user` in a line "name:password:number:..." of /etc/passwd.
std::string_view NameInLine(std::string_view line, std::string_view number) {
    std::size_t const nameEnd = line.find(':');
    if (nameEnd == std::string_view::npos)
        return {};
    std::size_t const numberStart = line.find(':', nameEnd + 1);
    if (numberStart == std::string_view::npos)
        return {};
    // Positions found above, so no bounds to check (string_view's own
    // checks would throw, and the client has no exceptions).
    std::string_view const rest(line.data() + numberStart + 1, line.size() - numberStart - 1);
    if (!rest.starts_with(number) || rest.size() <= number.size() || rest[number.size()] != ':')
        return {};
    return {line.data(), nameEnd};
}

// The name /etc/passwd gives `number`, copied after "NUMBER (" into
// ServerUserText; the new length, or `length` unchanged when none is found.
std::size_t AppendLocalUserName(std::size_t length, std::string_view number) {
    UniqueFd file;
    (void)OpenExisting("/etc/passwd", O_RDONLY | O_NONBLOCK, file);
    if (!file.IsOpen())
        return length;
    // Lines gather in UserRecordSpace; one longer than it is skipped.
    std::size_t held = 0;
    bool skipping = false;
    for (;;) {
        CallResult const got = Read(file.Get(), UserRecordSpace.data() + held, UserRecordSpace.size() - held);
        if (got.Failed() || got.Value == 0)
            return length;
        std::string_view text(UserRecordSpace.data(), held + static_cast<std::size_t>(got.Value));
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
            if (!skipping)
                if (std::string_view const name = NameInLine({text.data(), end}, number); !name.empty())
                    return AppendUserText(AppendUserText(AppendUserText(length, " ("), name), ")");
            skipping = false;
        }
        if (text.size() == UserRecordSpace.size()) {
            skipping = true;
            text = {};
        }
        std::copy(text.begin(), text.end(), UserRecordSpace.begin());
        held = text.size();
    }
}

}  // namespace

std::optional<uid_t> UserNumberOf(std::string_view user) {
    if (std::optional<uid_t> const number = UserNumber(user))
        return number;
    if (user.empty() || user.size() >= UserName.size() || user.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::copy(user.begin(), user.end(), UserName.begin());
    UserName[user.size()] = '\0';
    passwd record{};
    passwd* found = nullptr;
    if (::getpwnam_r(UserName.data(), &record, UserRecordSpace.data(), UserRecordSpace.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

std::string_view UserWords(uid_t user) {
    DecimalRoom digits{};
    std::string_view const number = DecimalText(user, digits);
    std::size_t const length = AppendLocalUserName(AppendUserText(0, number), number);
    return {ServerUserText.data(), length};
}

}  // namespace tarnek
