#ifndef PELORIN_NATIVE_TEST_HARNESS_H
#define PELORIN_NATIVE_TEST_HARNESS_H

// Helpers for native tests that talk to the embedded R session that main()
// starts. Call them only from the test's main thread.

#include <functional>
#include <string>
#include <vector>

#include <Rinternals.h>

namespace harness {

// Evaluates R code in the global environment; an R error fails the test and
// yields R's NULL. The result is unprotected: keep it in a Protected.
SEXP evalR(const std::string& code);

// Runs R code for its effect.
void runR(const std::string& code);

// Shorthands for code whose value is a numeric (or coercible) vector.
std::vector<double> doublesR(const std::string& code);
double doubleR(const std::string& code);
std::vector<int> integersR(const std::string& code);

// Binds a vector to a name in R's global environment.
void assignR(const std::string& name, const std::vector<double>& values);

// Runs body at R's top level. Returns the text of the R error it raised, with
// R's "Error: " prefix and trailing newline removed, or "" when none was raised.
std::string rErrorOf(const std::function<void()>& body);

// Captures what body prints to R's console (warnings excluded).
std::string consoleOutputOf(const std::function<void()>& body);

// Keeps an R object alive for the lifetime of the holder.
class Protected {
 public:
  explicit Protected(SEXP object) : object_(object) { R_PreserveObject(object_); }
  ~Protected() { R_ReleaseObject(object_); }
  Protected(const Protected&) = delete;
  Protected& operator=(const Protected&) = delete;
  SEXP get() const { return object_; }

 private:
  SEXP object_;
};

}  // namespace harness

#endif
