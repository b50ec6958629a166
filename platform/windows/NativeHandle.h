#pragma once
// A handle of the Windows API (HANDLE), named without including windows.h
// so that the OS-neutral stream code never sees the system's headers.

namespace tarnek {

using NativeHandle = void*;

}  // namespace tarnek
