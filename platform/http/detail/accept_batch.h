#pragma once

// A fast path: connections waiting to be accepted are taken in a batch. Accepted one per turn of
// the scheduler, each of a burst of them would wait behind every request then in progress.
// (Taken 64 a turn, 4,096 connections made at once put the 99th percentile of an 8-second load
// at 190 to 580 ms, against 60 ms in the steady state and for nginx.) One accept and hand-out
// takes a few microseconds, so a full batch holds up the requests already in progress for a few
// milliseconds.

#include <sys/socket.h>

namespace platform::http::detail {

// Connections accepted in one turn at most: as many as the backlog holds, so that a burst of new
// connections waits no more than one turn of the acceptor's thread, which with thousands of busy
// connections takes tens of milliseconds.
inline constexpr int kAcceptBatch = SOMAXCONN;

}  // namespace platform::http::detail
