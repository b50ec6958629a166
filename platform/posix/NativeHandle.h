#pragma once
// What a console stream holds to reach the system: on Linux, a file
// descriptor.

namespace tarnek {

using NativeHandle = int;

}  // namespace tarnek
