#include "platform/orm/mapping.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text/ascii.h"

namespace platform::orm {
namespace {

// Initialisms that count as one word, longest first so the longest match wins.
constexpr std::array<std::string_view, 36> kInitialisms = {
    "ASCII", "HTTPS", "GUID", "HTML", "HTTP", "JSON", "SMTP", "UUID", "XMPP", "XSRF", "ACL", "API",
    "CPU",   "CSS",   "DNS",  "EOF",  "LHS",  "QPS",  "RAM",  "RHS",  "RPC",  "SLA",  "SQL", "SSH",
    "TCP",   "TLS",   "TTL",  "UDP",  "UID",  "URI",  "URL",  "XML",  "XSS",  "ID",   "IP",  "UI"};

using text::IsLower;
using text::IsUpper;
using text::ToLower;

// Splits a run of capitals into the initialisms it begins with; what is left is one word.
void SplitCapitals(std::string_view run, std::vector<std::string_view>& words) {
  while (!run.empty()) {
    auto found =
        std::find_if(kInitialisms.begin(), kInitialisms.end(),
                     [&](std::string_view initialism) { return run.starts_with(initialism); });
    size_t length = found == kInitialisms.end() ? run.size() : found->size();
    words.push_back(run.substr(0, length));
    run.remove_prefix(length);
  }
}

std::vector<std::string_view> Words(std::string_view name) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < name.size()) {
    size_t start = i;
    if (IsUpper(name[i])) {
      while (i < name.size() && IsUpper(name[i])) ++i;
      // The last capital of a run begins the next word when a lower-case letter follows it.
      if (i < name.size() && IsLower(name[i]) && i - start > 1) --i;
      if (i - start > 1 || i == name.size() || !IsLower(name[i])) {
        SplitCapitals(name.substr(start, i - start), words);
        continue;
      }
    }
    while (i < name.size() && !IsUpper(name[i])) ++i;
    words.push_back(name.substr(start, i - start));
  }
  return words;
}

bool IsVowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

std::string Plural(std::string word) {
  if (word.ends_with("s") || word.ends_with("x") || word.ends_with("z") || word.ends_with("ch") ||
      word.ends_with("sh")) {
    return word + "es";
  }
  if (word.size() >= 2 && word.back() == 'y' && !IsVowel(word[word.size() - 2])) {
    word.pop_back();
    return word + "ies";
  }
  return word + "s";
}

}  // namespace

std::string SnakeCase(std::string_view name) {
  std::string out;
  for (std::string_view word : Words(name)) {
    if (!out.empty()) out += '_';
    std::transform(word.begin(), word.end(), std::back_inserter(out), ToLower);
  }
  return out;
}

std::string TableName(std::string_view typeName) { return Plural(SnakeCase(typeName)); }

}  // namespace platform::orm
