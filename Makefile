# Build, test and benchmark both packages. Everything a fresh Debian machine
# lacks is installed here: R packages into the project library .lib/, system
# packages with apt-get when run as root.

R        ?= R
RSCRIPT  ?= Rscript
LIB      := $(CURDIR)/.lib
RESULTS  := $(CURDIR)/.test-results
export R_LIBS := $(LIB)
export R_LIBS_USER := $(LIB)
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

PELORIN_SOURCES := $(shell find pelorin/R pelorin/src pelorin/inst pelorin/DESCRIPTION pelorin/NAMESPACE pelorin/man -type f -not -name '*.o' -not -name '*.so')
WENDLE_SOURCES  := $(shell find wendle/R wendle/src wendle/inst wendle/DESCRIPTION wendle/NAMESPACE wendle/man -type f -not -name '*.o' -not -name '*.so')

.PHONY: all demo test test-r test-native deps install check bench bench-stats format \
        bench-speed native-asan native-tsan valgrind clean

all: install

demo: install
	$(RSCRIPT) demo/birthwt.R

## ---- dependencies -----------------------------------------------------------

deps: $(LIB)/.deps

$(LIB)/.deps: tools/install-deps.sh
	@bash tools/install-deps.sh "$(LIB)"
	@touch $@

## ---- packages -----------------------------------------------------------------

install: $(LIB)/wendle/.stamp $(LIB)/pelorin/.stamp

$(LIB)/wendle/.stamp: $(LIB)/.deps $(WENDLE_SOURCES)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-multiarch --preclean -l $(LIB) wendle
	@touch $@

$(LIB)/pelorin/.stamp: $(LIB)/.deps $(LIB)/wendle/.stamp $(PELORIN_SOURCES)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-multiarch --preclean -l $(LIB) pelorin
	@touch $@

## ---- tests --------------------------------------------------------------------

# Runs every suite even when an earlier one fails, then prints one closing
# line with the totals and fails when anything failed.
test: install
	@rm -rf $(RESULTS) && mkdir -p $(RESULTS)
	-@$(MAKE) --no-print-directory test-r
	-@$(MAKE) --no-print-directory test-native
	@bash tools/summarize-tests.sh $(RESULTS)

test-r: install
	@mkdir -p $(RESULTS)
	@status=0; \
	for package in wendle pelorin; do \
	  $(RSCRIPT) tools/run-testthat.R $$package $(RESULTS)/$$package.txt || status=1; \
	done; exit $$status

test-native: install
	@mkdir -p $(RESULTS)
	$(MAKE) --no-print-directory -C pelorin/tests/native -j$(JOBS) FLAVOR=default
	cd pelorin/tests/native && R_LIBS=$(LIB) ./build/default/native-tests --summary=$(RESULTS)/native.txt

# The native tests under the sanitizers (memory and undefined behaviour; data races).
native-asan: install
	$(MAKE) --no-print-directory -C pelorin/tests/native -j$(JOBS) FLAVOR=asan
	cd pelorin/tests/native && R_LIBS=$(LIB) ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ./build/asan/native-tests $(GTEST_ARGS)

native-tsan: install
	$(MAKE) --no-print-directory -C pelorin/tests/native -j$(JOBS) FLAVOR=tsan
	cd pelorin/tests/native && R_LIBS=$(LIB) TSAN_OPTIONS=halt_on_error=1 \
	  setarch $$(uname -m) -R ./build/tsan/native-tests $(GTEST_ARGS)

# The sensitivity tests, and pelorin() on both outcome kinds, in an R that
# runs under valgrind (a few minutes): any memory error or definite leak
# fails the target.
VALGRIND_OPTIONS := --error-exitcode=3 --track-origins=yes --leak-check=full \
                    --errors-for-leak-kinds=definite --num-callers=30
valgrind: install
	@command -v valgrind >/dev/null || { \
	  if [ "$$(id -u)" -eq 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind; \
	  else echo "Please install the Debian package valgrind first" >&2; exit 1; fi; }
	$(R) -d "valgrind $(VALGRIND_OPTIONS)" --vanilla --no-echo -f tools/run-valgrind.R

## ---- checks, benchmarks, formatting -------------------------------------------

check: install
	rm -rf .build/check && mkdir -p .build/check
	cd .build/check && $(R) CMD build ../../wendle && $(R) CMD build ../../pelorin
	cd .build/check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual wendle_*.tar.gz
	cd .build/check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual pelorin_*.tar.gz

# speed.R repeats the others' measurements side by side, so it runs on its own.
bench: install bench-stats
	for script in $(filter-out bench/speed.R,$(wildcard bench/*.R)); do $(RSCRIPT) $$script || exit 1; done

# wendle beside its peers, the analysis on 1-8 threads and the treatment
# model's share of an analysis, in one run.
bench-speed: install
	$(RSCRIPT) bench/speed.R

# Serial and flat-pool statistics against R's mean() and var(), natively.
bench-stats: install
	$(MAKE) --no-print-directory -C bench/stats LIB=$(LIB)
	./bench/stats/build/bench-stats

format:
	find pelorin/src pelorin/inst/include pelorin/tests/native wendle/src wendle/inst/include \
	  \( -name '*.cpp' -o -name '*.h' \) | xargs clang-format -i

clean:
	rm -rf .build $(RESULTS) pelorin/tests/native/build
	find pelorin/src wendle/src -name '*.o' -o -name '*.so' | xargs rm -f
