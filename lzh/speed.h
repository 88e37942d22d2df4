// Speed over size for the decoder's hot code.
//
// The Windows build optimises for size (-Os), which keeps the launcher small
// but leaves the decoder's small functions out of line and its loops
// unaligned: the decode then runs at about two thirds of its speed at -O2.
// The decoder's headers put their code between LZH_SPEED_BEGIN and
// LZH_SPEED_END, so that it is compiled at -O2 wherever it is instantiated
// (the file decompressor, the tools, the launcher), while everything else
// keeps the build's setting. A build at -O2 or -O3 is left as it is; clang
// (the sanitizer build) has no such pragma and keeps its own level.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE_SIZE__)
#define LZH_SPEED_BEGIN _Pragma("GCC push_options") _Pragma("GCC optimize(\"O2\")")
#define LZH_SPEED_END _Pragma("GCC pop_options")
#else
#define LZH_SPEED_BEGIN
#define LZH_SPEED_END
#endif
