#include <ext_messages.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <R_ext/Print.h>
#include <R_ext/Error.h>

namespace {

constexpr std::size_t messageBufferSize = 8192;

// Formats into buffer and adds a trailing newline unless the text fills it.
void formatMessage(char* buffer, const char* format, std::va_list arguments) {
  std::vsnprintf(buffer, messageBufferSize, format, arguments);
  std::size_t length = std::strlen(buffer);
  if (length < messageBufferSize - 1) {
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
  }
}

}  // namespace

extern "C" {

void ext_throwError(const char* format, ...) {
  char buffer[messageBufferSize];
  std::va_list arguments;
  va_start(arguments, format);
  formatMessage(buffer, format, arguments);
  va_end(arguments);
  Rf_error("%s", buffer);
}

void ext_printMessage(const char* format, ...) {
  char buffer[messageBufferSize];
  std::va_list arguments;
  va_start(arguments, format);
  formatMessage(buffer, format, arguments);
  va_end(arguments);
  Rprintf("%s", buffer);
}

void ext_issueWarning(const char* format, ...) {
  char buffer[messageBufferSize];
  std::va_list arguments;
  va_start(arguments, format);
  formatMessage(buffer, format, arguments);
  va_end(arguments);
  Rf_warning("%s", buffer);
}

}  // extern "C"
