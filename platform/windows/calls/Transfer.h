#pragma once
// Moving whole texts through handles. Header-only: the client (no C
// run-time) and the server include it alike.

#include "platform/windows/calls/SystemCall.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <windows.h>

namespace tarnek {

// Writes all of `bytes` to a handle opened for synchronous transfers,
// continuing after partial writes (and in pieces that a DWORD can count).
// ERROR_SUCCESS, or why a write failed; one
// that moves nothing ends it with ERROR_WRITE_FAULT, since trying again
// could spin forever.
inline DWORD WriteAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        auto const piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(handle, bytes.data(), piece, &put, nullptr))
            return LastError();
        if (put == 0)
            return ERROR_WRITE_FAULT;
        bytes.remove_prefix(put);
    }
    return ERROR_SUCCESS;
}

}  // namespace tarnek
