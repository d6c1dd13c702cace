#ifndef NORVEL_MESSAGES_H
#define NORVEL_MESSAGES_H

#include <exception>
#include <string>

#include "ext_export.h"

namespace norvel {

// What code running under a redirect (see below) sent through the ext_ message
// functions: the first error, and the console text and warnings in order.
struct CollectedMessages {
  bool hasError = false;
  std::string error;
  std::string console;
  std::string warnings;
};

// Thrown by ext_throwError on a thread whose messages are redirected. The text
// is already in the collector; whoever installed the redirect catches this.
class RedirectedError : public std::exception {
 public:
  const char* what() const noexcept override { return "error collected for R's thread"; }
};

// While an instance lives, the ext_ message functions called on the thread that
// made it stop calling R: ext_printMessage and ext_issueWarning append to the
// collector, and ext_throwError records its text (the first one wins) and
// throws RedirectedError. This is how worker threads, which must never enter R,
// hand their errors and messages to R's thread, which reports them once the
// workers are done. Redirects nest; the innermost one is in force.
class EXT_EXPORT ScopedMessageRedirect {
 public:
  explicit ScopedMessageRedirect(CollectedMessages* collector);
  ~ScopedMessageRedirect();
  ScopedMessageRedirect(const ScopedMessageRedirect&) = delete;
  ScopedMessageRedirect& operator=(const ScopedMessageRedirect&) = delete;

 private:
  CollectedMessages* previous_;
};

}  // namespace norvel

#endif
