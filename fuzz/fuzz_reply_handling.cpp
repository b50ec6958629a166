// Fuzzes the client's pipe transaction and DosCallNPipe over a stand-in for
// the system's side of the exchange (CallPipeInto, the one symbol this
// target supplies). The transaction runs through its real signature, over
// buffers and an exchange this target owns. The stand-in checks what it is
// handed (the pipe name, measured, with its NUL behind it; the request as
// the command's bytes before its first NUL; a reply area over ReplyBuffer
// with room left for the NUL, which cannot grow; the exchange's own rules
// and notes) and answers as the fuzz data says: success with a reply of up
// to the capacity, or a nonzero result after scribbling over the reply
// area. After each
// transaction the buffers are checked: on success ReplyBuffer holds the
// reply and a NUL right behind it, and the text the command loop writes (up
// to the first NUL) is a prefix of the reply; on failure the result is the
// one the call gave. Several transactions run per input, so that a short
// reply follows a longer one.
//
// Fuzz data, repeated: [result] [reply length] [command length] [command...] [reply...]
//   result below 0xA0 is success; above, one of the nonzero results.

#include "client/ClientBuffers.h"
#include "client/PipeTransaction.h"
#include "fuzz/FuzzSupport.h"
#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"

#include <cstring>
#include <string>

namespace tarnek::fuzz {
namespace {

constexpr std::string_view FuzzPipeName = "\\PIPE\\FUZZ";
constexpr std::uint8_t FirstFailureMark = 0xA0;
constexpr std::uint32_t FailureResults[] = {
    PipeResult::FileNotFound, PipeResult::AccessDenied, PipeResult::GeneralFailure, PipeResult::BadNetworkPath,
    PipeResult::BrokenPipe,   PipeResult::InvalidName,  PipeResult::NameTooLong,    PipeResult::PipeBusy,
    PipeResult::MoreData,     0xFFFFFFFFu};
constexpr std::size_t MostTransactions = 64;

// What the stand-in is to answer, and what it saw.
struct Exchange {
    std::uint32_t Result = 0;
    std::string_view Reply;     // success: at most the capacity is delivered
    std::string Request;        // the request as the command loop means it
    std::size_t Calls = 0;
    std::size_t Delivered = 0;  // reply bytes the stand-in stored
};
Exchange Current;

// The buffers of the run, as the start-up would define them.
constinit ClientBuffers Buffers{};
// The exchange the transaction is given; the stand-in checks that it gets
// this exchange's rules and notes.
PipeExchange const* CurrentExchange = nullptr;

}  // namespace
}  // namespace tarnek::fuzz

namespace tarnek {

// The system's side of the exchange. Without the options for services the
// transaction goes through DosCallNPipe, whose area is the fixed
// ReplyBuffer and never grows.
std::uint32_t CallPipeInto(std::string_view name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t, ExchangeRules const& rules, ExchangeNotes& notes) {
    using namespace tarnek::fuzz;
    ++Current.Calls;
    Require(name == FuzzPipeName && name.data()[name.size()] == '\0', "the pipe name handed over is wrong");
    Require(&rules == &CurrentExchange->Rules && &notes == &CurrentExchange->Notes,
            "the pipe call does not get the exchange's own rules and notes");
    Require(requestLength <= LongestText, "the request is longer than 255 bytes");
    if (requestLength != Current.Request.size() ||
        std::memcmp(request, Current.Request.data(), Current.Request.size()) != 0) {
        PrintBytes("expected request", Current.Request);
        PrintBytes("request", std::string_view(static_cast<char const*>(request), requestLength));
        Fail("the request is not the command's bytes before its first NUL");
    }
    Require(!reply.CanGrow(), "the default exchange took the way of the service options");
    reply.Clear();
    std::span<char> const room = reply.Room();
    Require(room.data() == Buffers.ReplyBuffer.data(), "the reply does not go to ReplyBuffer");
    Require(room.size() <= LongestText, "the reply capacity leaves no room for the NUL");

    if (Current.Result == PipeResult::Success) {
        Current.Delivered = std::min<std::size_t>(Current.Reply.size(), room.size());
        std::memcpy(room.data(), Current.Reply.data(), Current.Delivered);
        reply.Commit(static_cast<std::uint32_t>(Current.Delivered));
        return PipeResult::Success;
    }
    // A failed call promises nothing about the reply area.
    std::memset(room.data(), '#', room.size());
    reply.Commit(static_cast<std::uint32_t>(room.size()));
    return Current.Result;
}

}  // namespace tarnek

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnek;
    using namespace tarnek::fuzz;

    std::memcpy(Buffers.PipeName.data(), FuzzPipeName.data(), FuzzPipeName.size());
    Buffers.PipeName[FuzzPipeName.size()] = '\0';
    PipeExchange exchange(Buffers, FuzzPipeName.size());
    CurrentExchange = &exchange;

    FuzzData fuzz(data, size);
    for (std::size_t n = 0; n < MostTransactions && !fuzz.Empty(); ++n) {
        std::uint8_t const resultByte = fuzz.Byte(0);
        std::uint8_t const replyLength = fuzz.Byte(0);
        std::uint8_t const commandLength = fuzz.Byte(0);
        std::string_view const command = fuzz.Take(std::min<std::size_t>(commandLength, LongestText));
        std::string_view const reply = fuzz.Take(replyLength);

        // The command as the reader leaves it: its bytes and a NUL, then
        // whatever an earlier, longer command left behind.
        Buffers.CommandBuffer.fill('S');
        std::memcpy(Buffers.CommandBuffer.data(), command.data(), command.size());
        Buffers.CommandBuffer[command.size()] = '\0';
        TextBuffer const commandBefore = Buffers.CommandBuffer;

        Current = {};
        Current.Result = resultByte < FirstFailureMark
                             ? PipeResult::Success
                             : FailureResults[(resultByte - FirstFailureMark) % std::size(FailureResults)];
        Current.Reply = reply;
        Current.Request.assign(command.substr(0, command.find('\0')));

        std::uint32_t const result = PipeTransaction(exchange, Buffers.CommandBuffer);

        Require(Current.Calls == 1, "the transaction did not make exactly one pipe call");
        Require(Buffers.CommandBuffer == commandBefore, "the transaction changed the command");
        Require(std::string_view(Buffers.PipeName.data()) == FuzzPipeName, "the transaction changed the pipe name");
        Require(result == Current.Result, "the transaction's result is not the pipe call's");
        Require(exchange.LastPipeResult == Current.Result, "LastPipeResult is not the pipe call's result");
        if (result != PipeResult::Success)
            continue;

        std::string_view const delivered = reply.substr(0, Current.Delivered);
        Require(exchange.ReplyLength == delivered.size(), "ReplyLength is not the length delivered");
        if (std::memcmp(Buffers.ReplyBuffer.data(), delivered.data(), delivered.size()) != 0) {
            PrintBytes("reply", delivered);
            PrintBytes("ReplyBuffer", std::string_view(Buffers.ReplyBuffer.data(), delivered.size()));
            Fail("ReplyBuffer does not hold the reply");
        }
        Require(Buffers.ReplyBuffer[delivered.size()] == '\0', "no NUL right behind the reply");
        std::string_view const written(Buffers.ReplyBuffer.data());
        Require(written.size() <= delivered.size() && delivered.substr(0, written.size()) == written,
                "the text the loop writes is not a prefix of the reply");
    }
    CurrentExchange = nullptr;
    return 0;
}
