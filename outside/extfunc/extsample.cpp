// A sample external function library: smooth functions of one to three arguments with value,
// gradient and Hessian, and one that provides its gradient only, so that the caller forms its
// Hessian by differences. Built in several variants by compile definitions, for tests of the
// loader:
//   EXT_NO_LIBINIT    LibInit is missing
//   EXT_INIT_FAILS    LibInit refuses with a message
//   EXT_NO_TRILIN     the entry of trilin is missing
//   EXT_LONG_INIT     LibInit takes the long form
// Entry names are exported in different cases on purpose (the loader tries lower case, as
// written and upper case): "rosen" in lower case and "TRILIN" in upper case.
//
// Functions:
//   softplus(x)       = log(1 + exp(x))                              derivative level 2
//   rosen(x, y)       = (1 - x)^2 + 100 (y - x^2)^2                 derivative level 2
//   trilin(x, y, z)   = x y z + x^2 z                                derivative level 2
//   sqrtexp(x, y)     = sqrt(x) exp(y); x < 0 is a domain error      derivative level 1
//   scaledsq(x, c)    = c x^2, c a constant                          derivative level 2
//   initinfo()        = 1000 * index + (luvo_version of a long LibInit, else 0)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/extfunc_api.h"

#define EXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Instance {
  int index = 0;
  int luvo_version = 0;
  bool initialised = false;
};

[[maybe_unused]] void Put(char* msg, const char* text) { std::snprintf(msg, EXTFUNC_MSG_SIZE, "%s", text); }

}  // namespace

// No exception may leave the library: a failed allocation leaves a null instance.
EXT_EXPORT void XCreate(void** instance) { *instance = new (std::nothrow) Instance; }

EXT_EXPORT void XFree(void** instance) {
  delete static_cast<Instance*>(*instance);
  *instance = nullptr;
}

#if !defined(EXT_NO_LIBINIT)
#if defined(EXT_LONG_INIT)
EXT_EXPORT int LibInit(void* instance, int index, int luvo_version, const char* library_path,
                       const char* function_file, const void*, const void*, const void*, const void*,
                       const void*, char* msg) {
  if (library_path == nullptr || function_file == nullptr) {
    Put(msg, "extsample: LibInit without the paths of the long form");
    return 1;
  }
  auto* inst = static_cast<Instance*>(instance);
  if (inst == nullptr) {
    Put(msg, "extsample: out of memory");
    return 1;
  }
  inst->index = index;
  inst->luvo_version = luvo_version;
  inst->initialised = true;
  return 0;
}
#else
EXT_EXPORT int LibInit(void* instance, int index, char* msg) {
#if defined(EXT_INIT_FAILS)
  (void)instance;
  char text[EXTFUNC_MSG_SIZE];
  std::snprintf(text, sizeof text, "extsample refuses to start as library %d", index);
  Put(msg, text);
  return 1;
#else
  auto* inst = static_cast<Instance*>(instance);
  if (inst == nullptr) {
    Put(msg, "extsample: out of memory");
    return 1;
  }
  inst->index = index;
  inst->initialised = true;
  return 0;
#endif
}
#endif
#endif

EXT_EXPORT int softplus(void*, int mode, int, const double* x, double* f, double* g, double* h, ExtErrorProc,
                        void*) {
  const double s = 1 / (1 + std::exp(-x[0]));
  // log(1 + exp(x)) without overflow for large x
  *f = x[0] > 0 ? x[0] + std::log1p(std::exp(-x[0])) : std::log1p(std::exp(x[0]));
  if (mode >= 1) g[0] = s;
  if (mode >= 2) h[0] = s * (1 - s);
  return 0;
}

EXT_EXPORT int rosen(void*, int mode, int, const double* x, double* f, double* g, double* h, ExtErrorProc,
                     void*) {
  const double a = 1 - x[0], b = x[1] - x[0] * x[0];
  *f = a * a + 100 * b * b;
  if (mode >= 1) {
    g[0] = -2 * a - 400 * x[0] * b;
    g[1] = 200 * b;
  }
  if (mode >= 2) {
    h[0] = 2 - 400 * b + 800 * x[0] * x[0];
    h[1] = h[2] = -400 * x[0];
    h[3] = 200;
  }
  return 0;
}

#if !defined(EXT_NO_TRILIN)
EXT_EXPORT int TRILIN(void*, int mode, int, const double* v, double* f, double* g, double* h, ExtErrorProc,
                      void*) {
  const double x = v[0], y = v[1], z = v[2];
  *f = x * y * z + x * x * z;
  if (mode >= 1) {
    g[0] = y * z + 2 * x * z;
    g[1] = x * z;
    g[2] = x * y + x * x;
  }
  if (mode >= 2) {
    const double hxx = 2 * z, hxy = z, hxz = y + 2 * x, hyz = x;
    const double m[9] = {hxx, hxy, hxz, hxy, 0, hyz, hxz, hyz, 0};
    std::memcpy(h, m, sizeof m);
  }
  return 0;
}
#endif

EXT_EXPORT int sqrtexp(void*, int mode, int, const double* x, double* f, double* g, double*, ExtErrorProc error,
                       void* usrmem) {
  if (x[0] < 0) {
    *f = 0;
    return error(1, 1, "sqrtexp: FUNC DOMAIN: x < 0", usrmem);
  }
  const double r = std::sqrt(x[0]), e = std::exp(x[1]);
  *f = r * e;
  if (mode >= 1) {
    g[0] = r > 0 ? e / (2 * r) : 1e299;
    g[1] = r * e;
  }
  return 0;
}

EXT_EXPORT int scaledsq(void*, int mode, int, const double* x, double* f, double* g, double* h, ExtErrorProc,
                        void*) {
  *f = x[1] * x[0] * x[0];
  if (mode >= 1) g[0] = 2 * x[1] * x[0];  // no derivative for the constant argument
  if (mode >= 2) h[0] = 2 * x[1];
  return 0;
}

EXT_EXPORT int initinfo(void* instance, int, int, const double*, double* f, double*, double*, ExtErrorProc,
                        void*) {
  const auto* inst = static_cast<const Instance*>(instance);
  *f = inst->initialised ? 1000.0 * inst->index + inst->luvo_version : -1;
  return 0;
}
