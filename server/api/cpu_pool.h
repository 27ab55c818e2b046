#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

// A small pool of threads for CPU-heavy work (password hashing), so that I/O threads never
// run it.
namespace api {

// Threads that run submitted functions in the order they arrive. Safe for concurrent use;
// the destructor waits for the work already submitted.
class CpuPool {
 public:
  explicit CpuPool(size_t threads) : pool_(threads) {}
  ~CpuPool() { pool_.join(); }
  CpuPool(const CpuPool&) = delete;
  CpuPool& operator=(const CpuPool&) = delete;

  // Runs `work` on a pool thread and resumes the awaiting coroutine on its own executor with
  // the result; an exception `work` throws is rethrown to the awaiting coroutine. Whatever
  // `work` refers to must stay alive until the result is back.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> Run(Work work) {
    co_return co_await boost::asio::co_spawn(
        pool_,
        [work = std::move(work)]() mutable -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
          co_return work();
        },
        boost::asio::use_awaitable);
  }

 private:
  boost::asio::thread_pool pool_;
};

// The process's pool: a quarter of the cores, at least one and at most eight threads, which
// also bounds the memory that concurrent hashes take. Made on first use.
CpuPool& SharedCpuPool();

}  // namespace api
