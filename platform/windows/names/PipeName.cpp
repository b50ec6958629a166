#include "platform/windows/names/PipeName.h"

#include "platform/PipeNamespace.h"

#include <algorithm>

namespace tarnek {

namespace {
constexpr std::string_view LocalMachine = "\\\\.";
}  // namespace

bool MapPipeName(std::string_view name, WindowsPipeName& mapped) {
    std::string_view const prefix = IsLocalPipeName(name) ? LocalMachine : std::string_view();
    if (prefix.size() + name.size() + 1 > mapped.size())
        return false;
    char* end = std::copy(prefix.begin(), prefix.end(), mapped.data());
    end = std::copy(name.begin(), name.end(), end);
    *end = '\0';
    return true;
}

}  // namespace tarnek
