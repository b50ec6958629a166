#pragma once
// The bytes of one request or one reply that a connection must keep across
// turns of the event loop. A message the size a client sends (up to 255
// bytes) fits the buffer itself, so keeping it allocates nothing. A larger
// one grows on the heap by doubling, and from 16 KiB on in whole pages of
// its own, which go back to the system the moment the buffer is released,
// whatever else the heap holds. So a connection's memory follows what it
// holds, and the large part of it never outlives the connection.

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

namespace tarnek {

class MessageBuffer {
public:
    static constexpr std::size_t InlineCapacity = 256;
    static constexpr std::size_t PagedFrom = 16384;

    MessageBuffer() {}  // user-provided, so that emptying a slot never clears Inline
    MessageBuffer(MessageBuffer&& other) noexcept { Take(other); }
    MessageBuffer& operator=(MessageBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    MessageBuffer(MessageBuffer const&) = delete;
    MessageBuffer& operator=(MessageBuffer const&) = delete;
    ~MessageBuffer() { Release(); }

    std::span<char const> Bytes() const { return {Data(), Size}; }
    std::size_t Length() const { return Size; }
    bool Empty() const { return Size == 0; }

    // Adds the bytes at the end; false, with nothing changed, when the
    // memory for them cannot be had.
    bool Append(std::span<char const> bytes);
    // Empties the buffer and gives back its memory, if it had any of its own.
    void Release() {
        Size = 0;
        if (Outside != nullptr)
            GiveBack();
    }

private:
    char const* Data() const { return Outside != nullptr ? Outside : Inline; }
    bool Reserve(std::size_t size);
    void GiveBack();
    // Takes over what `other` holds and leaves it empty; this one is empty.
    void Take(MessageBuffer& other) noexcept {
        Outside = std::exchange(other.Outside, nullptr);
        Capacity = std::exchange(other.Capacity, 0);
        Size = std::exchange(other.Size, 0);
        if (Outside == nullptr && Size != 0)
            std::memcpy(Inline, other.Inline, Size);
    }

    // Where the bytes are once they outgrow Inline: a heap block while
    // Capacity is below PagedFrom, a mapping of Capacity bytes from there on.
    char* Outside = nullptr;
    std::size_t Capacity = 0;
    std::size_t Size = 0;
    char Inline[InlineCapacity];
};

}  // namespace tarnek
