#include "server/posix/UserShares.h"

#include <algorithm>

namespace tarnek {

void UserShares::SetLimits(std::size_t perUser, std::size_t together) {
    PerUser = std::max<std::size_t>(perUser, 1);
    TogetherLimit = std::max<std::size_t>(together, 1);
}

std::size_t UserShares::TogetherFor(long available, long perConnection) {
    if (available <= 0 || perConnection <= 0)
        return 1;
    // Dividing first keeps the product from overflowing: 1000 available at 4 each gives 750 / 4,
    // so 187.
    auto const room = static_cast<std::size_t>(available / 4 * 3 / perConnection);
    return std::max<std::size_t>(room, 1);
}

UserShares::Verdict UserShares::Arrive(uid_t user) const {
    auto const own = Holders.find(user);
    std::size_t const held = own == Holders.end() ? 0 : own->second.Count;
    Holder const* giver = nullptr;  // whose idle connection makes room
    if (held >= PerUser) {
        // PerUser is at least 1, so held is not zero here and own points at an entry.
        giver = &own->second;
    } else if (Together >= TogetherLimit) {
        // The room of all others is taken: the user who holds the most gives
        // one up, unless that would leave the newcomer's user holding more.
        auto const most = std::max_element(Holders.begin(), Holders.end(), [](auto const& a, auto const& b) {
            return a.second.Count < b.second.Count;
        });
        // A tie goes against the newcomer's user: holding 3 against a top of 5, the top holder
        // gives; at 5 against 5, its own oldest idle connection goes.
        giver = most->second.Count > held ? &most->second : (own == Holders.end() ? nullptr : &own->second);
    } else {
        return {};
    }
    if (giver == nullptr || giver->OldestIdle == NoSlot)
        return {.Admit = false, .Shed = NoSlot};
    return {.Admit = true, .Shed = giver->OldestIdle};
}

void UserShares::Join(Slot slot, uid_t user) {
    if (slot >= Members.size())
        Members.resize(std::size_t{slot} + 1);
    Member& member = Members[slot];
    Holder& holder = Holders[user];
    member = Member{.User = user, .Joined = true};
    Link(slot, member, holder);
    ++holder.Count;
    ++Together;
}

// Makes the member in `slot` idle, the newest of its holder's idle ones.
void UserShares::Link(Slot slot, Member& member, Holder& holder) {
    member.Idle = true;
    member.Older = holder.NewestIdle;
    member.Newer = NoSlot;
    (holder.NewestIdle != NoSlot ? Members[holder.NewestIdle].Newer : holder.OldestIdle) = slot;
    holder.NewestIdle = slot;
}

void UserShares::Unlink(Member& member, Holder& holder) {
    if (!member.Idle)
        return;
    (member.Older != NoSlot ? Members[member.Older].Newer : holder.OldestIdle) = member.Newer;
    (member.Newer != NoSlot ? Members[member.Newer].Older : holder.NewestIdle) = member.Older;
    member.Older = NoSlot;
    member.Newer = NoSlot;
    member.Idle = false;
}

void UserShares::Heard(Slot slot) {
    if (slot >= Members.size() || !Members[slot].Joined)
        return;
    Member& member = Members[slot];
    Unlink(member, Holders[member.User]);
}

void UserShares::Rest(Slot slot) {
    if (slot >= Members.size() || !Members[slot].Joined || Members[slot].Idle)
        return;
    Member& member = Members[slot];
    Link(slot, member, Holders[member.User]);
}

void UserShares::Leave(Slot slot) {
    if (slot >= Members.size() || !Members[slot].Joined)
        return;
    Member& member = Members[slot];
    auto const holder = Holders.find(member.User);
    // Must come before the erase: Unlink still writes to the holder's list ends.
    Unlink(member, holder->second);
    if (--holder->second.Count == 0)
        Holders.erase(holder);
    member = Member{};
    --Together;
}

void UserShares::ReleaseIdle() {
    // Swapping with an empty vector frees the storage; clear() would keep the capacity.
    if (Together == 0 && !Members.empty())
        decltype(Members)().swap(Members);
}

std::size_t UserShares::Held(uid_t user) const {
    auto const found = Holders.find(user);
    return found == Holders.end() ? 0 : found->second.Count;
}

}  // namespace tarnek
