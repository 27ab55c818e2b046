#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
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
  // the result; an exception `work` throws is rethrown to the awaiting coroutine. `work`, and
  // what it refers to, must outlive the co_await. It must be a named object: GCC 12 destroys
  // a temporary with captures inside a co_await expression twice, so temporaries do not bind.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> Run(Work& work) {
    std::optional<std::invoke_result_t<Work&>> result;
    std::exception_ptr failure;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [&](auto resume) {
          boost::asio::post(pool_, [&, resume = std::move(resume)]() mutable {
            try {
              result.emplace(work());
            } catch (...) {
              failure = std::current_exception();  // rethrown below, on the caller's side
            }
            auto executor = boost::asio::get_associated_executor(resume);
            boost::asio::post(executor, std::move(resume));
          });
        },
        boost::asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }

 private:
  boost::asio::thread_pool pool_;
};

// The process's pool: a quarter of the cores, at least one and at most eight threads, which
// also bounds the memory that concurrent hashes take. Made on first use.
CpuPool& SharedCpuPool();

}  // namespace api
