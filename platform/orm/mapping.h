#pragma once

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// How a record type maps to its table, for code that writes statements. A record is a struct
// described with BOOST_DESCRIBE_STRUCT (its bases named there too) that declares its name as
// `static constexpr std::string_view kRecordName`. Its table is named from kRecordName, and it
// has one column per public field in declaration order, base fields first; a field that holds
// a list of other records (a std::vector) has no column.
namespace platform::orm {

// The snake_case form of a CamelCase name: words split where a capital follows a lower-case
// letter or digit, and before the last capital of a run of capitals that a lower-case letter
// follows; a run of capitals is further split into the common initialisms it is made of
// (ID, URL, API, ...). "ID" gives "id", "UserID" "user_id", "RawKubeConfig"
// "raw_kube_config", "HTTPServer" "http_server", "UserIDAPIKey" "user_id_api_key".
std::string SnakeCase(std::string_view name);

// The table of a record type: its snake_case name with the last word made plural by the
// usual English rules. "User" gives "users", "ClusterConfig" "cluster_configs".
std::string TableName(std::string_view typeName);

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

// The columns of Record in declaration order, each the snake_case name of its field.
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

}  // namespace platform::orm
