#include <ext_messages.h>
#include <norvel_messages.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <R_ext/Print.h>
#include <R_ext/Error.h>
#include <R.h>

namespace {

// The redirect in force on this thread, if any. It is the only per-thread
// state of the library: it lives exactly as long as the redirect object that
// a caller keeps on its own stack.
thread_local norvel::CollectedMessages* redirectedTo = nullptr;

constexpr std::size_t messageBufferSize = 8192;

// What an error or a warning given a null format says (see ext_messages.h).
constexpr const char* nullFormatText = "no message (null format)";

// Formats into buffer and adds a trailing newline unless the text fills it.
void formatMessage(char* buffer, const char* format, std::va_list arguments) {
  if (format == nullptr) {
    std::snprintf(buffer, messageBufferSize, "%s", nullFormatText);
  } else {
    std::vsnprintf(buffer, messageBufferSize, format, arguments);
  }
  std::size_t length = std::strlen(buffer);
  if (length < messageBufferSize - 1) {
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
  }
}

}  // namespace

// The variable arguments can only be opened in the variadic function itself.
#define FORMAT_MESSAGE(buffer, format)        \
  do {                                        \
    std::va_list arguments;                   \
    va_start(arguments, format);              \
    formatMessage(buffer, format, arguments); \
    va_end(arguments);                        \
  } while (false)

namespace norvel {

ScopedMessageRedirect::ScopedMessageRedirect(CollectedMessages* collector)
    : previous_(redirectedTo) {
  redirectedTo = collector;
}

ScopedMessageRedirect::~ScopedMessageRedirect() {
  redirectedTo = previous_;
}

}  // namespace norvel

extern "C" {

void ext_throwError(const char* format, ...) {
  char buffer[messageBufferSize];
  FORMAT_MESSAGE(buffer, format);
  if (redirectedTo != nullptr) {
    if (!redirectedTo->hasError) {
      redirectedTo->hasError = true;
      redirectedTo->error = buffer;
    }
    throw norvel::RedirectedError();
  }
  Rf_error("%s", buffer);
}

void ext_printMessage(const char* format, ...) {
  if (format == nullptr) return;
  char buffer[messageBufferSize];
  FORMAT_MESSAGE(buffer, format);
  if (redirectedTo != nullptr) {
    redirectedTo->console += buffer;
    return;
  }
  Rprintf("%s", buffer);
}

void ext_issueWarning(const char* format, ...) {
  char buffer[messageBufferSize];
  FORMAT_MESSAGE(buffer, format);
  if (redirectedTo != nullptr) {
    redirectedTo->warnings += buffer;
    return;
  }
  Rf_warning("%s", buffer);
}

void ext_printText(const char* text) {
  if (redirectedTo != nullptr) {
    redirectedTo->console += text;
    return;
  }
  Rprintf("%s", text);
}

void ext_flushConsole(void) {
  if (redirectedTo == nullptr) R_FlushConsole();
}

}  // extern "C"
