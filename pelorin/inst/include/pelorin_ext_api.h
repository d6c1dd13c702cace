#ifndef PELORIN_EXT_API_H
#define PELORIN_EXT_API_H

// The support library of pelorin for other packages' C++ code. Such a
// package declares "LinkingTo: pelorin" and "Imports: pelorin" (so that
// pelorin's library is loaded first), includes this header, and fills one
// table on R's thread:
//
//   ext_api api;
//   ext_loadAPI(&api);   // an R error if pelorin is not loaded
//   ext_rng_t* rng = api.ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr);
//
// Every member has the name and the type of the function of the module
// headers below, whose descriptions hold for it. The table is plain data: once
// filled it may be copied and read from any thread, and nothing is cached
// behind the caller's back. Functions that the module headers say talk to R
// still must run on R's thread only.

#include <R_ext/Rdynload.h>

#include "ext_art.h"
#include "ext_bio.h"
#include "ext_errors.h"
#include "ext_htm.h"
#include "ext_linalg.h"
#include "ext_messages.h"
#include "ext_mt.h"
#include "ext_rng.h"
#include "ext_stats.h"
#include "ext_str.h"

struct ext_api {
#define EXT_CALLABLE(name) decltype(&::name) name;
#include "ext_callables.h"
#undef EXT_CALLABLE
};

// R hands out every callable under one type; each goes back to its own
// through void (*)(), the type that stands for any function.
inline void ext_loadAPI(ext_api* api) {
#define EXT_CALLABLE(name)                         \
  api->name = reinterpret_cast<decltype(&::name)>( \
      reinterpret_cast<void (*)()>(R_GetCCallable("pelorin", #name)));
#include "ext_callables.h"
#undef EXT_CALLABLE
}

#endif
