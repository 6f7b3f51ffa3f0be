/* The one C library header zarnlib.h includes besides stdint.h. The Microsoft-ABI test host
 * is built without any C runtime or SDK, and needs nothing from it: wchar_t is a C++ keyword. */
#pragma once
