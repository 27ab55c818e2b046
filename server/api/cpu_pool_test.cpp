/*
 * Checks CpuPool::Run from a coroutine's side: where the work runs, what it captures and how its
 * exception comes back. Each test spawns one coroutine, and io.run() drives it on the test's own
 * thread, so the expectations after it read locals the coroutine has filled.
 */
#include "server/api/cpu_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace api {
namespace {

namespace asio = boost::asio;

TEST(CpuPoolTest, RunsOffTheCallerAndResumesOnIt) {
  CpuPool pool(2);
  asio::io_context io;
  std::thread::id worker;
  std::thread::id resumed;
  int result = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto work = [&] {
          worker = std::this_thread::get_id();
          return 42;
        };
        result = co_await pool.Run(work);
        resumed = std::this_thread::get_id();
      },
      [](std::exception_ptr failure) {
        // Rethrown from the completion handler, a failure leaves io.run() and fails the test.
        if (failure) std::rethrow_exception(failure);
      });
  io.run();
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(resumed, std::this_thread::get_id());
}

TEST(CpuPoolTest, WorkOwnsWhatItCaptures) {
  CpuPool pool(1);
  asio::io_context io;
  std::string result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::string text(1000, 'x');
        // The string moves into the closure, so the work relies on no local of the coroutine; the
        // result has 1001 characters.
        auto work = [text = std::move(text)]() mutable { return text + "y"; };
        result = co_await pool.Run(work);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(result, std::string(1000, 'x') + "y");
}

TEST(CpuPoolTest, AnExceptionReachesTheAwaitingCoroutine) {
  CpuPool pool(1);
  asio::io_context io;
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          // The body only throws, so without the written return type the lambda would return void.
          auto work = []() -> int { throw std::runtime_error("boom"); };
          co_await pool.Run(work);
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "boom");
}

}  // namespace
}  // namespace api
