// The standard-normal draw of every kind, each taking its uniforms from the
// generator's own stream in R's order, so that R's state gives R's numbers.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <Rmath.h>

#include "ahrens_dieter_tables.h"
#include "ext_messages.h"
#include "ext_rng.h"

using namespace ext_rng_detail;

namespace {

inline double uniform(ext_rng_t* generator) {
  return ext_rng_simulateContinuousUniform(generator);
}

// ---- Kinderman and Ramage (1976) ----------------------------------------------------

constexpr double kinderA = 2.216035867166471;
constexpr double kinderASquared = kinderA * kinderA;

inline double kinderG(double x) {
  constexpr double c1 = 0.398942280401433, c2 = 0.180025191068563;
  return c1 * std::exp(-x * x / 2.0) - c2 * (kinderA - x);
}

// The sign of a region's deviate is the order of its two uniforms.
inline double signedByOrder(double tt, double u2, double u3) {
  return u2 < u3 ? tt : -tt;
}

// fixedCentre selects R's corrected version (kind 5); kind 0 keeps the
// original's wrong coefficient and its unrejected centre region.
double drawKindermanRamage(ext_rng_t* generator, bool fixedCentre) {
  double u1 = uniform(generator);
  if (u1 < 0.884070402298758) {
    double u2 = uniform(generator);
    double slope = fixedCentre ? 1.13113163544418 : 1.1311316354418;
    return kinderA * (slope * u1 + u2 - 1);
  }
  if (u1 >= 0.973310954173898) {  // tail
    for (;;) {
      double u2 = uniform(generator);
      double u3 = uniform(generator);
      double tt = kinderASquared - 2 * std::log(u3);
      if (u2 * u2 < kinderASquared / tt)
        return u1 < 0.986655477086949 ? std::sqrt(tt) : -std::sqrt(tt);
    }
  }
  if (u1 >= 0.958720824790463) {
    for (;;) {
      double u2 = uniform(generator);
      double u3 = uniform(generator);
      double tt = kinderA - 0.63083480192196 * std::min(u2, u3);
      if (std::max(u2, u3) <= 0.755591531667601) return signedByOrder(tt, u2, u3);
      if (0.034240503750111 * std::fabs(u2 - u3) <= kinderG(tt)) return signedByOrder(tt, u2, u3);
    }
  }
  if (u1 >= 0.911312780288703) {
    for (;;) {
      double u2 = uniform(generator);
      double u3 = uniform(generator);
      double tt = 0.479727404222441 + 1.10547366102207 * std::min(u2, u3);
      if (std::max(u2, u3) <= 0.87283497667179) return signedByOrder(tt, u2, u3);
      if (0.049264496373128 * std::fabs(u2 - u3) <= kinderG(tt)) return signedByOrder(tt, u2, u3);
    }
  }
  if (!fixedCentre) {
    double u2, u3;
    do {
      u2 = uniform(generator);
      u3 = uniform(generator);
    } while (std::max(u2, u3) > 0.805577924423817);
    return signedByOrder(0.479727404222441 - 0.59550713801594 * std::min(u2, u3), u2, u3);
  }
  for (;;) {
    double u2 = uniform(generator);
    double u3 = uniform(generator);
    double tt = 0.479727404222441 - 0.59550713801594 * std::min(u2, u3);
    if (tt < 0.0) continue;
    if (std::max(u2, u3) <= 0.805577924423817) return signedByOrder(tt, u2, u3);
    if (0.053377549506886 * std::fabs(u2 - u3) <= kinderG(tt)) return signedByOrder(tt, u2, u3);
  }
}

// ---- Ahrens and Dieter (1973) -----------------------------------------------------------

// Forsythe's comparison chain: starting from the exponent drop tt of a trial
// point and the uniform u2, true when the point is accepted. Draws until the
// chain decides.
inline bool forsytheAccepts(ext_rng_t* generator, double u2, double tt) {
  for (;;) {
    if (u2 > tt) return true;
    double u1 = uniform(generator);
    if (u2 < u1) return false;
    tt = u1;
    u2 = uniform(generator);
  }
}

double drawAhrensDieter(ext_rng_t* generator) {
  constexpr int numCentre = 32, lastTail = 31;
  const double* a = ahrensDieterA;
  const double* d = ahrensDieterD;
  const double* t = ahrensDieterT;
  const double* h = ahrensDieterH;

  double u1 = uniform(generator);
  bool negative = u1 > 0.5;
  u1 = (u1 + u1 - (negative ? 1.0 : 0.0)) * numCentre;
  int i = static_cast<int>(u1);
  if (i == numCentre) i = numCentre - 1;

  double aa, w;
  if (i != 0) {
    // Centre interval i: a u2 above t[i-1] maps straight onto the interval;
    // below it, Forsythe's method accepts or rejects a trial point.
    double u2 = u1 - i;
    aa = a[i - 1];
    for (;;) {
      if (u2 > t[i - 1]) {
        w = (u2 - t[i - 1]) * h[i - 1];
        break;
      }
      w = uniform(generator) * (a[i] - aa);
      if (forsytheAccepts(generator, u2, (w * 0.5 + aa) * w)) break;
      u2 = uniform(generator);
    }
  } else {
    // Tail: each doubling that stays below 1 moves one interval further out.
    // The table ends after 26 such intervals; beyond them, reached only when
    // the first uniform lies within 2^-32 of 0 or 1/2, the last width is
    // reused rather than read past the table.
    i = 6;
    aa = a[numCentre - 1];
    for (;;) {
      u1 += u1;
      if (u1 >= 1.0) break;
      aa += d[i - 1];
      if (i < lastTail) ++i;
    }
    u1 -= 1.0;
    for (;;) {
      w = u1 * d[i - 1];
      if (forsytheAccepts(generator, uniform(generator), (w * 0.5 + aa) * w)) break;
      u1 = uniform(generator);
    }
  }
  double y = aa + w;
  return negative ? -y : y;
}

// ---- Box and Muller, inversion, user function ------------------------------------------

double drawBoxMuller(ext_rng_t* generator) {
  double& saved = generator->standardNormalParameters.boxMullerSavedValue;
  if (saved != 0.0) {  // NaN counts as saved
    double value = saved;
    saved = 0.0;
    return value;
  }
  double theta = 6.283185307179586 * uniform(generator);
  // The offset, ten times the smallest normal double, keeps r away from 0.
  double r = std::sqrt(-2.0 * std::log(uniform(generator))) + 2.2250738585072014e-307;
  saved = r * std::sin(theta);
  return r * std::cos(theta);
}

double drawByInversion(ext_rng_t* generator) {
  // The first uniform gives the top 27 bits of the probability and the second
  // the fraction below them.
  constexpr double scale = 134217728.0;  // 2^27
  double u = uniform(generator);
  u = static_cast<int>(scale * u) + uniform(generator);
  double p = u * 7.450580596923828e-09;
  // Two uniforms both within about 2^-27 of 1 make the sum round up to 2^27;
  // the largest probability below 1 keeps that deviate finite.
  if (p >= 1.0) p = 1.0 - 0x1p-53;
  return Rf_qnorm5(p, 0.0, 1.0, 1, 0);
}

double drawUserNormal(ext_rng_t* generator) {
  const ext_rng_userFunction& user = generator->standardNormalParameters.userStandardNormal;
  return user.function(user.data != nullptr ? user.data : generator);
}

}  // namespace

extern "C" EXT_EXPORT double ext_rng_simulateStandardNormal(ext_rng_t* generator) {
  if (generator == nullptr) {
    errno = EXT_ERROR_NULL_HANDLE;
    return std::numeric_limits<double>::quiet_NaN();
  }
  switch (generator->standardNormalType) {
    case EXT_RNG_STANDARD_NORMAL_BUGGY_KINDERMAN_RAMAGE:
      return drawKindermanRamage(generator, false);
    case EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER:
      return drawAhrensDieter(generator);
    case EXT_RNG_STANDARD_NORMAL_BOX_MULLER:
      return drawBoxMuller(generator);
    case EXT_RNG_STANDARD_NORMAL_USER_NORM:
      return drawUserNormal(generator);
    case EXT_RNG_STANDARD_NORMAL_INVERSION:
      return drawByInversion(generator);
    case EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE:
      return drawKindermanRamage(generator, true);
    case EXT_RNG_STANDARD_NORMAL_INVALID:
      ext_throwError("unsupported standard normal generator type");
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}
