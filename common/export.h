// The host's calling convention: C linkage, exported by name; on 32-bit
// Windows the stdcall convention (the callee removes its arguments).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define HOST_CALL __stdcall
#define HOST_EXPORT extern "C"  // exported through the library's .def file
#else
#define HOST_CALL
#define HOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Element k of a host array, counted from 1 as the host counts.
template <class T>
inline T& el(T* array, int k)
{
    return array[k - 1];
}
