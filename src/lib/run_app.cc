#include "lib/run_app.h"

#include <cstdio>

namespace tr {

int run_app(int, char**) {
  std::puts("tredaction 0.1.0");
  return 0;
}

}  // namespace tr
