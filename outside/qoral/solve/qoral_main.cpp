// The `qoral` program in its solving form: qoral <problem file>.
#include <cstdio>
#include <exception>

#include "qentry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qoral <problem file>\n");
    return 2;
  }
  try {
    return qsolve::RunSolvingForm(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "*** qoral: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "*** qoral: unexpected error\n");
  }
  return 1;
}
