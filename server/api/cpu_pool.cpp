/*
 * Makes the shared pool once; an unknown core count (0) gives one thread.
 */
#include "server/api/cpu_pool.h"

#include <algorithm>
#include <thread>

namespace api {

CpuPool& SharedCpuPool() {
  static CpuPool pool(std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, 8));
  return pool;
}

}  // namespace api
