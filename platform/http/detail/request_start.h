#pragma once

// A fast path: the read of a request's first bytes. A client sends its next request once it has
// read the last answer, and a new client once its connection is set up, so a read tried at once
// would mostly find nothing and cost a system call for it. Tried after the work already waiting
// on the thread, it usually finds the request there, and the request is served without a round
// through the reactor. Only when nothing is there yet does the connection wait for it.
//
// A connection waiting in the reactor is picked up with at most 128 others in a turn of its
// thread, while every connection with a request ready is served in the same turn. A burst of new
// connections that all waited there would be served over many turns, the last of them long
// after the others, so a new connection looks for its first request on each of its first few
// turns. (4,096 connections made at once: the 99th percentile of an 8-second load 64 to 121 ms
// with one look, 49 to 61 ms with these, nginx's 44 to 58 ms; a connection found nothing on 2.7
// of its looks, on average.)

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <cstddef>
#include <new>
#include <utility>

namespace platform::http::detail {

// The turns on which a new connection looks for its first request; a kept-alive connection
// looks on one.
inline constexpr int kFirstRequestLooks = 8;

// True when a non-blocking operation failed only because the socket was not ready.
inline bool WouldBlock(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// The operation of AsyncReadRequestStart: one look a turn, then the wait. Memory that runs out
// for the next step completes it with no_memory: the handler it holds must not be dropped,
// since a dropped coroutine handler's clean-up needs memory too.
template <typename Socket, typename Wait, typename Handler>
struct RequestStartOp {
  Socket& socket;
  boost::asio::mutable_buffer space;
  int looks;
  Wait wait;
  Handler handler;

  // The end of the wait in the reactor.
  struct Waited {
    RequestStartOp op;
    void operator()(const boost::system::error_code& ec, size_t n) {
      op.wait.End();
      std::move(op.handler)(ec, n);
    }
  };

  void operator()() {
    boost::system::error_code ec;
    size_t n = socket.read_some(space, ec);
    if (!WouldBlock(ec)) return std::move(handler)(ec, n);
    try {
      if (--looks > 0) return boost::asio::defer(socket.get_executor(), std::move(*this));
      if (!wait.Begin()) return std::move(handler)(boost::asio::error::operation_aborted, 0);
    } catch (const std::bad_alloc&) {
      // (An operation's memory is taken before its handler is moved into it.)
      wait.End();
      return std::move(handler)(boost::asio::error::no_memory, 0);
    }
    boost::asio::mutable_buffer into = space;
    Waited waited{std::move(*this)};
    try {
      socket.async_read_some(into, std::move(waited));
    } catch (const std::bad_alloc&) {
      waited(boost::asio::error::no_memory, 0);
    }
  }
};

// Reads the first bytes of a request into `space` (a non-blocking socket's): tried on each of the
// thread's next `looks` turns, and waited for in the reactor when none of them found any. Before
// that wait `wait.Begin()` is called, which starts what watches it or returns false to end the
// read with operation_aborted; after it, `wait.End()`. Completes with (error, bytes read), never
// inside this call; with no_memory when memory ran out for a step.
template <typename Socket, typename Wait, typename Token>
auto AsyncReadRequestStart(Socket& socket, boost::asio::mutable_buffer space, int looks, Wait wait,
                           Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
      [&socket, space, looks, wait](auto handler) {
        boost::asio::defer(socket.get_executor(),
                           RequestStartOp<Socket, Wait, decltype(handler)>{
                               socket, space, looks, wait, std::move(handler)});
      },
      token);
}

}  // namespace platform::http::detail
