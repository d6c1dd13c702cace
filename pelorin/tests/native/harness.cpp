// Starts one embedded R session for all native tests and runs them.

#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

// Both macros must precede Rinterface.h: the first exposes the console callback pointers, the
// second R_CStackLimit.
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <Rembedded.h>
#include <Rinterface.h>
#include <R_ext/Parse.h>

namespace harness {
namespace {

// Set only while consoleOutputOf runs its body; it points to a string on that function's stack.
std::string* captureBuffer = nullptr;
std::thread::id rThread;

// Type 0 is ordinary output. Other types, such as warnings, go to stderr even during a capture.
void writeConsole(const char* text, int length, int outputType) {
  // R's console belongs to R's thread; whatever code under test prints
  // elsewhere would race with R.
  if (std::this_thread::get_id() != rThread) {
    ADD_FAILURE() << "R's console written from another thread: "
                  << std::string(text, static_cast<std::size_t>(length));
    return;
  }
  if (outputType == 0 && captureBuffer != nullptr) {
    captureBuffer->append(text, static_cast<std::size_t>(length));
    return;
  }
  std::fwrite(text, 1, static_cast<std::size_t>(length), outputType == 0 ? stdout : stderr);
}

// Evaluates the parsed expressions in turn, stopping at the first error, and returns the last
// value. Code without expressions gives R's NULL and counts as success. Only the text and the
// parsed expressions are protected here, so the returned value is not.
SEXP parseAndEval(const std::string& code, int* failed) {
  ParseStatus status;
  SEXP text = PROTECT(Rf_mkString(code.c_str()));
  SEXP expressions = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK) {
    UNPROTECT(2);
    *failed = 1;
    return R_NilValue;
  }
  SEXP value = R_NilValue;
  *failed = 0;
  for (R_xlen_t i = 0; i < XLENGTH(expressions) && !*failed; ++i) {
    value = R_tryEval(VECTOR_ELT(expressions, i), R_GlobalEnv, failed);
  }
  UNPROTECT(2);
  // R_tryEval returns a null pointer on an error, which is replaced by R's NULL so that callers
  // get a valid object.
  return *failed ? R_NilValue : value;
}

std::string lastErrorMessage() {
  int failed = 0;
  // Goes through parseAndEval because evalR calls this function when it fails, and could recurse.
  SEXP message = parseAndEval("geterrmessage()", &failed);
  if (failed || TYPEOF(message) != STRSXP || XLENGTH(message) < 1) return "<unknown error>";
  std::string text = CHAR(STRING_ELT(message, 0));
  // Strips R's prefix, with or without a call: "Error in f(1) : boom" becomes "boom".
  if (text.rfind("Error: ", 0) == 0) {
    text.erase(0, 7);
  } else if (text.rfind("Error in ", 0) == 0) {
    std::size_t colon = text.find(" : ");
    if (colon != std::string::npos) text.erase(0, colon + 3);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

SEXP evalR(const std::string& code) {
  int failed = 0;
  SEXP value = parseAndEval(code, &failed);
  if (failed) ADD_FAILURE() << "R code failed: " << code << "\n" << lastErrorMessage();
  return value;
}

void runR(const std::string& code) {
  evalR(code);
}

std::vector<double> doublesR(const std::string& code) {
  // Failed code arrives as R's NULL and coerces to an empty vector. The holder keeps the coerced
  // object alive until its values are copied out.
  Protected value(Rf_coerceVector(evalR(code), REALSXP));
  const double* values = REAL(value.get());
  return std::vector<double>(values, values + XLENGTH(value.get()));
}

double doubleR(const std::string& code) {
  std::vector<double> values = doublesR(code);
  EXPECT_EQ(values.size(), 1u) << code;
  // An empty result becomes NA after the failed expectation; a longer one fails too but yields its
  // first value.
  return values.empty() ? NA_REAL : values[0];
}

std::vector<int> integersR(const std::string& code) {
  Protected value(Rf_coerceVector(evalR(code), INTSXP));
  const int* values = INTEGER(value.get());
  return std::vector<int>(values, values + XLENGTH(value.get()));
}

void assignR(const std::string& name, const std::vector<double>& values) {
  SEXP vector = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size())));
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!values.empty()) std::memcpy(REAL(vector), values.data(), values.size() * sizeof(double));
  Rf_defineVar(Rf_install(name.c_str()), vector, R_GlobalEnv);
  UNPROTECT(1);
}

std::string rErrorOf(const std::function<void()>& body) {
  // R_ToplevelExec takes a plain function pointer and a void*, so the lambda captures nothing and
  // the body travels as data. The copy is there because the address of a const object does not
  // convert to void*.
  auto run = [](void* data) { (*static_cast<const std::function<void()>*>(data))(); };
  std::function<void()> copy = body;
  // A false return means that an R error jumped out of the body; its text is then read back from
  // R.
  if (R_ToplevelExec(run, &copy)) return "";
  return lastErrorMessage();
}

std::string consoleOutputOf(const std::function<void()>& body) {
  std::string output;
  captureBuffer = &output;
  body();
  captureBuffer = nullptr;
  return output;
}

}  // namespace harness

namespace {

void startR() {
  harness::rThread = std::this_thread::get_id();
  // The final 0 keeps an R_HOME already in the environment. It has to be set before R starts.
  setenv("R_HOME", PELORIN_TEST_R_HOME, 0);
  const char* arguments[] = {"native-tests", "--vanilla", "--silent", "--no-save"};
  Rf_initEmbeddedR(4, const_cast<char**>(arguments));
  // The largest value turns off R's C stack check. It is assigned after initialization, which sets
  // a limit of its own.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  // R calls the Ex callback, which also receives the output type, only when the plain callback and
  // both file pointers are null.
  R_Outputfile = nullptr;
  R_Consolefile = nullptr;
  ptr_R_WriteConsole = nullptr;
  ptr_R_WriteConsoleEx = harness::writeConsole;
  // Errors are kept off the console because tests read them through geterrmessage(); warn = 1
  // prints warnings as they occur.
  harness::runR("options(show.error.messages = FALSE, warn = 1)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string summaryFile;
  for (int i = 1; i < argc; ++i) {
    // The prefix is 10 characters long, and the last such argument wins.
    if (std::strncmp(argv[i], "--summary=", 10) == 0) summaryFile = argv[i] + 10;
  }
  testing::InitGoogleTest(&argc, argv);
  startR();
  int status = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  // Writes the passed and failed counts, such as "12 0", before R is shut down.
  if (!summaryFile.empty()) {
    std::ofstream(summaryFile) << unit.successful_test_count() << ' ' << unit.failed_test_count()
                               << '\n';
  }
  Rf_endEmbeddedR(0);
  return status;
}
