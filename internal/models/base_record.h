#pragma once

#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

namespace models {

// A point in time with nanosecond resolution. The zero value, Timestamp{}, means unset.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

inline bool IsSet(Timestamp time) { return time != Timestamp{}; }

// The fields every stored record begins with; they map to the first four columns of the
// record's table.
struct BaseRecord {
  uint64_t ID = 0;        // primary key; 0 until the record is stored
  Timestamp CreatedAt{};  // moment of insertion; an unset one is filled in by the insert
  Timestamp UpdatedAt{};  // likewise, with the same instant
  std::optional<Timestamp> DeletedAt;  // carries no behaviour; stored as NULL when absent
};
BOOST_DESCRIBE_STRUCT(BaseRecord, (), (ID, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace models
