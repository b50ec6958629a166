/*
 * Moves whole texts out and takes single messages in, making each system call through Call so that
 * an interrupted one is repeated. WriteAll and SendAll differ only in the call they hand to one
 * shared loop. On the receiving side ReceiveFromSender builds on ReceiveWithAddress, which builds
 * on ReceiveMessage.
 */
#include "platform/posix/calls/Transfer.h"

#include <sys/un.h>
#include <unistd.h>

namespace tarnek {

namespace {

// `transfer(data, size)` is one write-like call; it is made until every byte
// has gone or it fails.
template <typename Transfer>
CallResult TransferAll(CallName name, std::string_view bytes, Transfer transfer) {
    long done = 0;
    // Empty input makes no call and succeeds with Value 0.
    while (!bytes.empty()) {
        CallResult const put = Call(name, [&] { return transfer(bytes.data(), bytes.size()); });
        // Value stays the count already moved, not -1: if 4 of 10 bytes went before the failure,
        // it is 4 with Error set.
        if (put.Failed())
            return {done, put.Error, name};
        if (put.Value == 0)
            return {done, EIO, name};
        bytes.remove_prefix(static_cast<std::size_t>(put.Value));
        done += put.Value;
    }
    return {done, 0, name};
}

}  // namespace

CallResult WriteAll(int fd, std::string_view bytes) {
    return TransferAll("write", bytes, [fd](char const* data, std::size_t size) { return ::write(fd, data, size); });
}

CallResult SendAll(int fd, std::string_view bytes) {
    return TransferAll("send", bytes, [fd](char const* data, std::size_t size) {
        return ::send(fd, data, size, MSG_NOSIGNAL);
    });
}

CallResult ReceiveMessage(int fd, msghdr& message, int flags) {
    return Call("recvmsg", [&] { return ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC); });
}

CallResult ReceiveWithAddress(int fd, void* buffer, std::size_t capacity, void* address, socklen_t& addressLength,
                              int& flags) {
    iovec space{buffer, capacity};
    msghdr message{};
    message.msg_name = address;
    message.msg_namelen = addressLength;
    message.msg_iov = &space;
    message.msg_iovlen = 1;
    CallResult const received = ReceiveMessage(fd, message, 0);
    // Zero on failure, since the caller's room would otherwise still stand there and
    // ReceiveFromSender would read it as a sender's address.
    addressLength = received.Ok() ? message.msg_namelen : 0;
    flags = received.Ok() ? message.msg_flags : 0;
    return received;
}

ReceivedMessage ReceiveFromSender(int fd, void* buffer, std::size_t capacity) {
    sockaddr_un sender{};
    socklen_t senderLength = sizeof sender;
    int flags = 0;
    CallResult const received = ReceiveWithAddress(fd, buffer, capacity, &sender, senderLength, flags);
    return {received, senderLength > 0, (flags & MSG_TRUNC) != 0};
}

}  // namespace tarnek
