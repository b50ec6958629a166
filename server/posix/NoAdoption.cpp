// Adoption where the system cannot make the server a child subreaper:
// nothing is ever adopted, so there is nothing to end or reap here. What a
// program leaves outside its process group goes to init, as it would
// without the server (server/linux/Adoptees.cpp adopts it where the kernel can).

#include "server/posix/Adoptees.h"

namespace tarnek {

void Adoptees::Enable() {}

bool Adoptees::Sweep(std::span<pid_t const>, std::span<std::uint64_t const>) {
    return false;
}

}  // namespace tarnek
