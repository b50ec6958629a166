#pragma once
// Why a Windows call failed, learned one way. GetLastError is read in
// LastError and nowhere else in the project. Header-only: the client (no C
// run-time, no exceptions) and the server include it alike.

#include <windows.h>

namespace tarnek {

// The error code of the call that has just failed on this thread. Never
// ERROR_SUCCESS: a call that fails without saying why reads as
// ERROR_GEN_FAILURE, so that no failure can pass for success.
inline DWORD LastError() {
    DWORD const error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

}  // namespace tarnek
