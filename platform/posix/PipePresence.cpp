#include "platform/PipePresence.h"

#include "platform/posix/ListeningPipe.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"

#include <cerrno>

#include <sys/stat.h>

namespace tarnek {

// A socket file at a path may have been left by a server that is gone, but
// telling that needs a connection: only a path where nothing is counts.
bool NothingServesYet(std::string_view name) {
    PipeAddress address;
    switch (MapPipeName(name, address)) {
    case PipeAddressKind::Abstract:
    case PipeAddressKind::PipeFile: return ListeningPipe(name) == Listening::No;
    case PipeAddressKind::Path: {
        struct stat status {};
        CallResult const found = FileStatus(address.Address.sun_path, status);
        return found.Failed() && found.Error == ENOENT;
    }
    default: return false;
    }
}

}  // namespace tarnek
