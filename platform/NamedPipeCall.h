#pragma once
// One synchronous request/reply exchange with the server of a named pipe:
// connect, send the request as one message, receive one reply message,
// disconnect. Result codes are numbered as the named-pipe API numbers them.

#include <cstdint>

namespace tarnek {

namespace PipeResult {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;     // no such pipe, nobody listening
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t GeneralFailure = 31;  // any failure not named here
inline constexpr std::uint32_t BadNetworkPath = 53;  // \\server\... cannot be reached
inline constexpr std::uint32_t BrokenPipe = 109;     // closed or reset without a reply
inline constexpr std::uint32_t InvalidName = 123;
inline constexpr std::uint32_t NameTooLong = 206;
inline constexpr std::uint32_t PipeBusy = 231;       // the server takes no one within the wait time
inline constexpr std::uint32_t MoreData = 234;       // the reply exceeds the capacity
}  // namespace PipeResult

// Sends `requestLength` bytes of `request` to the pipe `name` (NUL-terminated)
// and receives at most `replyCapacity` bytes into `reply`, storing their number
// in `*replyLength`. Waits at most `waitMilliseconds` for the server to take
// the connection, and without limit for the reply. Returns 0 on success.
std::uint32_t DosCallNPipe(char const* name, void const* request, std::uint32_t requestLength, void* reply,
                           std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t waitMilliseconds);

}  // namespace tarnek
