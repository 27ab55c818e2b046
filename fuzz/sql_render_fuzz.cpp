// The SQL text of the diagnostics: any statement text with any arguments renders without
// fault; text without "$" is left as it is; a password argument never shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/orm/arg.h"

namespace {

constexpr std::string_view kPassword = "pw-Zq7#secret";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input is the statement, then after a NUL byte the text arguments, NUL-separated.
  const size_t end = input.find('\0');
  const std::string_view sql = input.substr(0, end);

  std::vector<platform::orm::Arg> args;
  bool argsHoldPassword = false;
  if (end != std::string_view::npos) {
    std::string_view rest = input.substr(end + 1);
    while (!rest.empty() && args.size() < 12) {
      const size_t next = rest.find('\0');
      const std::string value(rest.substr(0, next));
      argsHoldPassword |= value.find(kPassword) != std::string::npos;
      switch (args.size() % 4) {
        case 0:
          args.push_back(platform::orm::Arg::Text("name", value));
          break;
        case 1:
          args.push_back(platform::orm::Arg::Int64("id", static_cast<int64_t>(value.size()) - 3));
          break;
        case 2:
          args.push_back(platform::orm::Arg::Bytes("token", value));
          break;
        default:
          args.push_back(platform::orm::Arg::Bytes("blob", std::nullopt));
          break;
      }
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
  }
  args.push_back(platform::orm::Arg::Text("password", std::string(kPassword)));

  const std::string rendered = platform::orm::RenderSql(sql, args);
  if (sql.find('$') == std::string_view::npos) {
    fuzz::Require(rendered == sql, "text without placeholders changed");
  }
  if (sql.find(kPassword) == std::string_view::npos && !argsHoldPassword) {
    fuzz::Require(rendered.find(kPassword) == std::string::npos, "the password was rendered");
  }
  return 0;
}
