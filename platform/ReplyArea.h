#pragma once
// Where one reply is received: the caller's fixed buffer, and, for a reply
// that outgrows it under a larger limit, memory mapped from the system when
// the first byte beyond needs it, grown with the reply and given back by
// Release. Without a larger limit nothing is ever mapped, so the default
// exchange keeps to its static buffer. Mapping is the platform's part
// (platform/<os>/ReplyArea.cpp); the rest is the same everywhere.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

class ReplyArea {
public:
    // `fixed` holds the first bytes of every reply; its last byte is kept
    // free, so that a reply that fits can be ended with a NUL.
    constexpr explicit ReplyArea(std::span<char> fixed) : fixed_(fixed), limit_(Capacity(fixed)) {}
    ReplyArea(ReplyArea const&) = delete;
    ReplyArea& operator=(ReplyArea const&) = delete;

    // The most reply bytes accepted; below the fixed buffer's room it is
    // that room.
    void SetLimit(std::uint32_t limit) { limit_ = limit > Capacity(fixed_) ? limit : Capacity(fixed_); }
    std::uint32_t Limit() const { return limit_; }
    // Whether a reply may outgrow the fixed buffer.
    bool CanGrow() const { return limit_ > Capacity(fixed_); }

    // Empties the area for a new reply; a mapping is kept until Release.
    void Clear() {
        length_ = 0;
        drained_ = 0;
        seen_ = 0;
        outOfMemory_ = false;
    }

    // Room behind the bytes held: up to the limit (less the bytes drained),
    // at least one byte while
    // the limit is not reached; grows the mapping when the bytes held fill
    // it. Empty at the limit, or when the system gives no more memory
    // (then OutOfMemory()).
    std::span<char> Room();

    // Room for `total` bytes in all, for a reply whose size is known before
    // it is received. False when `total` is over the limit or the memory
    // cannot be had.
    bool MakeRoom(std::uint32_t total);

    // `count` bytes were received into Room().
    void Commit(std::uint32_t count) {
        length_ += count;
        seen_ += count;
    }

    // Bytes that came for a reply that went over the limit and were not
    // kept: they count only towards Seen().
    void Discard(std::uint64_t count) { seen_ += count; }

    // The bytes held have been written elsewhere (a reply written as it
    // arrives): the room they took serves the rest of the reply, and they
    // still count towards the limit and Kept().
    void Drain() {
        drained_ += length_;
        length_ = 0;
    }

    std::string_view Bytes() const { return {Data(), length_}; }
    // Every byte of the current reply kept so far: those held and those
    // drained.
    std::uint32_t Kept() const { return drained_ + length_; }
    std::uint32_t Length() const { return length_; }
    // Every byte the current reply brought, kept or not.
    std::uint64_t Seen() const { return seen_; }
    bool OutOfMemory() const { return outOfMemory_; }
    bool InFixedBuffer() const { return mapped_ == nullptr; }

    // Gives a mapping back to the system; the area is empty afterwards,
    // and Seen() still tells what the last reply brought.
    // Nothing gives it back on its own: the area serves every reply of a
    // run, and its owner releases it once the reply is written.
    void Release();

private:
    static constexpr std::uint32_t Capacity(std::span<char> fixed) {
        return fixed.empty() ? 0 : static_cast<std::uint32_t>(fixed.size() - 1);
    }
    char* Data() const { return mapped_ != nullptr ? mapped_ : fixed_.data(); }
    std::uint32_t Held() const { return mapped_ != nullptr ? mappedSize_ : Capacity(fixed_); }
    // Makes the area hold at least `total` bytes (at most the limit);
    // the system's part.
    bool Grow(std::uint32_t total);

    std::span<char> fixed_;
    std::uint32_t limit_;
    std::uint32_t length_ = 0;
    std::uint32_t drained_ = 0;
    std::uint64_t seen_ = 0;
    char* mapped_ = nullptr;
    std::uint32_t mappedSize_ = 0;  // bytes usable in the mapping, a whole number of pages
    bool outOfMemory_ = false;
};

// The largest limit an option may ask for.
inline constexpr std::uint32_t LargestReplyLimit = 1024u * 1024u * 1024u;

}  // namespace tarnek
