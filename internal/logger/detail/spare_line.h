#pragma once

// The memory of one line per thread, kept between events, so that an event normally takes no
// allocation: it saves a malloc, a free and the filling of fresh room per event. A request-log
// event takes 1353 instructions without it, 1055 with it (callgrind,
// bench/logger/logger_emit_events).

#include <string>
#include <string_view>
#include <utility>

#include "internal/logger/encoder.h"

namespace logger::detail {

// Empty while the thread keeps no memory (before its first event, or while two are open).
inline thread_local std::string spareStorage;

// The memory the thread keeps, for a line to take; the thread then keeps none.
inline std::string&& TakeSpareStorage() { return std::move(spareStorage); }

// Keeps the memory of `line`, which then holds nothing, unless it grew too far or the thread
// keeps other memory already (that of an event finished while this one was open).
inline void KeepSpareStorage(encoder::Line& line) {
  constexpr size_t kMaxKeptRoom = 64 * 1024;
  if (line.Capacity() <= kMaxKeptRoom && spareStorage.size() < encoder::Line::kInitialRoom) {
    spareStorage = std::move(line).TakeStorage();
  }
}

}  // namespace logger::detail
