/*
 * Turns a result code into its text through a switch whose cases come from the EXT_RESULT_CODES
 * list.
 */
#include <ext_errors.h>

extern "C" EXT_EXPORT const char* ext_describeError(int code) {
  switch (code) {
#define EXT_RESULT_CODE_TEXT(name, value, text) \
  case name:                                    \
    return text;
    EXT_RESULT_CODES(EXT_RESULT_CODE_TEXT)
#undef EXT_RESULT_CODE_TEXT
    default:
      return "unrecognised error";
  }
}
