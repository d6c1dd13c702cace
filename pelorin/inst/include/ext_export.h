#ifndef EXT_EXPORT_H
#define EXT_EXPORT_H

// The library is built with hidden visibility; only what carries this mark is
// part of its exported interface.
#if defined(_WIN32)
#define EXT_EXPORT __declspec(dllexport)
#else
#define EXT_EXPORT __attribute__((visibility("default")))
#endif

#endif
