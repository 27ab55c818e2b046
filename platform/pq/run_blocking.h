#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

namespace platform::pq {

// Runs `work` to its end on a private io_context on the calling thread and returns its result;
// an exception it throws is rethrown here. For start-up and tests, before or outside any
// server's I/O threads: it blocks the caller.
template <class T>
T RunBlocking(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  std::optional<T> result;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  context.run();
  return std::move(*result);
}

}  // namespace platform::pq
