#include "platform/ReplyArea.h"

#include <algorithm>

namespace tarnek {

namespace {
// The first mapping, and the least it grows by: few enough steps for a
// large reply, little memory for a small one.
constexpr std::uint32_t FirstMapping = 64 * 1024;
}  // namespace

std::span<char> ReplyArea::Room() {
    std::uint32_t const allowed = limit_ - drained_;
    if (length_ >= allowed)
        return {};
    if (length_ == Held()) {
        std::uint64_t const wanted = std::max<std::uint64_t>(FirstMapping, std::uint64_t{Held()} * 2);
        if (!Grow(static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, allowed))))
            return {};
    }
    std::uint32_t const end = std::min(Held(), allowed);
    return {Data() + length_, end - length_};
}

bool ReplyArea::MakeRoom(std::uint32_t total) {
    if (total > limit_)
        return false;
    return total <= Held() || Grow(total);
}

}  // namespace tarnek
