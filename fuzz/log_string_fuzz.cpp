// The log-line string encoding: whatever the key and value bytes, the member makes a line that
// is valid JSON, holds no control byte (so stays one line), and gives back the value when it
// was well-formed UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/logger/encoder.h"
#include "platform/json/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte splits the rest into key and value.
  const size_t keySize = input.empty() ? 0 : static_cast<uint8_t>(input[0]) % 16;
  const std::string_view rest = input.empty() ? input : input.substr(1);
  const std::string_view key = rest.substr(0, keySize);
  const std::string_view value = rest.substr(std::min(keySize, rest.size()));

  logger::encoder::Line event("{");
  event.AppendMember("level", std::string_view("info"));
  event.AppendMember(key, value);
  event.Append("}");
  const std::string_view line = event.View();

  for (const char c : line) {
    const auto byte = static_cast<uint8_t>(c);
    fuzz::Require(byte >= 0x20 && byte != 0x7F, "the line holds a control byte");
  }
  fuzz::Require(fuzz::IsUtf8(line), "the line is not UTF-8");

  // Decoded back under a key that cannot clash: the line must be one complete object.
  std::string decoded;
  const platform::json::TextField fields[] = {{"level", platform::json::TextTarget(decoded)}};
  platform::json::Decoder decoder(fields);
  auto progress = decoder.Feed(line);
  fuzz::Require(progress.has_value(), "the line is not valid JSON");
  fuzz::Require(*progress == platform::json::Decoder::Progress::kComplete,
                "the line is not a complete value");
  fuzz::Require(decoder.Offset() == line.size(), "the line has bytes after its value");

  // The value under its own key, alone, to compare the text.
  logger::encoder::Line memberLine("{");
  memberLine.AppendMember("v", value);
  memberLine.Append("}");
  const std::string_view member = memberLine.View();
  std::string text;
  const platform::json::TextField valueField[] = {{"v", platform::json::TextTarget(text)}};
  platform::json::Decoder valueDecoder(valueField);
  fuzz::Require(valueDecoder.Feed(member).has_value(), "the member is not valid JSON");
  if (fuzz::IsUtf8(value)) fuzz::Require(text == value, "UTF-8 text did not survive");
  return 0;
}
