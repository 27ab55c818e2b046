#pragma once

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/models/naming.h"

// The table mapping of a described record (BOOST_DESCRIBE_STRUCT with its bases), for code
// that writes statements: the table name, and one column per field in declaration order,
// base fields first. A field that holds a list of other records (a std::vector) has no
// column. Column and table names follow naming.h.
namespace models {

template <class T>
inline constexpr bool kIsRecordList = false;
template <class T, class Allocator>
inline constexpr bool kIsRecordList<std::vector<T, Allocator>> = true;

template <class Record>
using ColumnDescriptors =
    boost::describe::describe_members<Record,
                                      boost::describe::mod_public | boost::describe::mod_inherited>;

// The table of Record, named from Record::kRecordName.
template <class Record>
const std::string& Table() {
  static const std::string table = TableName(Record::kRecordName);
  return table;
}

// The column of an owned record's table that holds the key of its Owner: the owner's name
// followed by the name of its key field, ID ("User" + "ID" gives "user_id").
template <class Owner>
const std::string& LinkColumn() {
  static const std::string column = SnakeCase(std::string(Owner::kRecordName) + "ID");
  return column;
}

// The columns of Record in declaration order.
template <class Record>
const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names;
    boost::mp11::mp_for_each<ColumnDescriptors<Record>>([&](auto field) {
      using Value = std::remove_cvref_t<decltype(std::declval<Record&>().*field.pointer)>;
      if constexpr (!kIsRecordList<Value>) names.push_back(SnakeCase(field.name));
    });
    return names;
  }();
  return columns;
}

// Calls visit(column, field) for each column of `record` in the order of Columns<Record>(),
// with `field` a reference to the record's member (const when `record` is).
template <class Record, class Visit>
void ForEachColumn(Record& record, Visit&& visit) {
  using Plain = std::remove_const_t<Record>;
  const std::vector<std::string>& columns = Columns<Plain>();
  size_t index = 0;
  boost::mp11::mp_for_each<ColumnDescriptors<Plain>>([&](auto field) {
    auto& value = record.*field.pointer;
    if constexpr (!kIsRecordList<std::remove_cvref_t<decltype(value)>>) {
      visit(std::string_view(columns[index++]), value);
    }
  });
}

}  // namespace models
