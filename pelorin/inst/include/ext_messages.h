#ifndef EXT_MESSAGES_H
#define EXT_MESSAGES_H

#include "ext_export.h"

// Messages to R. Each formats its arguments printf-style into 8192 bytes,
// appends a newline when there is room, and hands the text to R verbatim.
// All three call R: use them only on the thread on which R called the library.
// A null format prints nothing; an error or a warning given one is still
// raised, with the text "no message (null format)".

#ifdef __cplusplus
extern "C" {
#endif

EXT_EXPORT __attribute__((noreturn, format(printf, 1, 2))) void ext_throwError(const char* format,
                                                                               ...);
EXT_EXPORT __attribute__((format(printf, 1, 2))) void ext_printMessage(const char* format, ...);
EXT_EXPORT __attribute__((format(printf, 1, 2))) void ext_issueWarning(const char* format, ...);

// The console itself: text written as it stands (no formatting, no newline
// added), and a flush. Same thread rule.
EXT_EXPORT void ext_printText(const char* text);
EXT_EXPORT void ext_flushConsole(void);

#ifdef __cplusplus
}
#endif

#endif
