/* The interface between LUVO's external function libraries and the programs that load them.
 *
 * A library exports, under any of the spellings lower case, as written here, or upper case:
 *
 *   void XCreate(void** instance)     creates the library's instance (state of one user)
 *   void XFree(void** instance)       frees it and sets the handle to null
 *   int  LibInit(...)                 initialises the instance; 0 on success, otherwise a
 *                                     message of at most 255 characters in `msg`
 *
 * and one entry per function, named like the function (again in any of the three spellings).
 *
 * LibInit comes in two forms; the External Function File says which one a library has:
 *
 *   short: int LibInit(void* instance, int index, char* msg)
 *   long:  int LibInit(void* instance, int index, int luvo_version, const char* library_path,
 *                      const char* function_file, const void* reserved4, const void* reserved5,
 *                      const void* reserved6, const void* reserved7, const void* reserved8,
 *                      char* msg)
 *
 * `index` is the library's number in the modeling system's list. The long form receives the
 * modeling system's release number, the path of its own external function library and the name
 * of the External Function File; the reserved values are null.
 *
 * A function entry:
 *
 *   int f(void* instance, int mode, int nargs, const double* x, double* f, double* g,
 *         double* h, ExtErrorProc error, void* usrmem)
 *
 * evaluates at x[0 .. nargs-1]: the value into *f; when mode >= 1 the gradient into
 * g[0 .. nargs-1]; when mode == 2 the Hessian into h, dense and row-major (h[i*nargs + k]).
 * The caller has cleared those locations. A function never sees a mode above the derivative
 * level the External Function File declares for it. Errors are reported through
 * error(result_code, exception_code, text, usrmem), whose answer the function returns;
 * the codes are those of the modeling system's function library (result codes 1 value,
 * 2 gradient, 3 Hessian, 4 system; exception codes 0 error, 1 domain, 2 singular, 3 overflow,
 * 4 loss of significance). A function without errors returns 0.
 */
#ifndef LUVO_EXTFUNC_API_H
#define LUVO_EXTFUNC_API_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ExtErrorProc)(int result_code, int exception_code, const char* text, void* usrmem);

typedef void (*ExtCreateEntry)(void** instance);
typedef void (*ExtFreeEntry)(void** instance);
typedef int (*ExtShortInitEntry)(void* instance, int index, char* msg);
typedef int (*ExtLongInitEntry)(void* instance, int index, int luvo_version,
                                const char* library_path, const char* function_file,
                                const void* reserved4, const void* reserved5,
                                const void* reserved6, const void* reserved7,
                                const void* reserved8, char* msg);
typedef int (*ExtFunctionEntry)(void* instance, int mode, int nargs, const double* x, double* f,
                                double* g, double* h, ExtErrorProc error, void* usrmem);

/* Size of the message buffer LibInit receives, terminating zero included. */
#define EXTFUNC_MSG_SIZE 256

#ifdef __cplusplus
}
#endif

#endif
