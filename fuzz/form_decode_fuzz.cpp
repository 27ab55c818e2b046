// The form decoder: the same bytes give the same result, field texts and error, whether they
// arrive whole or in two pieces split anywhere; decoded texts are always UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/json/decode.h"

namespace {

struct Outcome {
  std::string username, password, email;
  bool ok = false;
  std::string error;

  // Compares the texts even when ok is false, so what a failed decode has already written must
  // match too.
  bool operator==(const Outcome&) const = default;
};

// Feeds the pieces in order and stops at the first error or at kComplete, so whatever follows a
// complete value in a later piece is never fed. Finish is reached only when both pieces leave the
// value unfinished, and it then decides the outcome.
Outcome Decode(std::string_view first, std::string_view second, size_t maxDepth) {
  Outcome out;
  const platform::json::TextField fields[] = {
      {"username", platform::json::TextTarget(out.username)},
      {"password", platform::json::TextTarget(out.password)},
      {"email", platform::json::TextTarget(out.email)},
  };
  platform::json::Decoder decoder(fields, maxDepth);
  auto finish = [&](std::expected<void, platform::Error> result) {
    out.ok = result.has_value();
    if (!result) out.error = result.error().Text();
    return out;
  };
  for (const std::string_view piece : {first, second}) {
    auto progress = decoder.Feed(piece);
    if (!progress) return finish(std::unexpected(progress.error()));
    if (*progress == platform::json::Decoder::Progress::kComplete) return finish({});
  }
  return finish(decoder.Finish());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t maxDepth = data[0] % 2 == 0 ? platform::json::Decoder::kDefaultMaxDepth : 4;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The remainder lies between 0 and body.size(), so either piece may be empty: with a 5-byte body
  // and data[1] = 13, 13 % 6 = 1 puts one byte in the first piece and four in the second.
  const size_t split = body.empty() ? 0 : data[1] % (body.size() + 1);

  const Outcome whole = Decode(body, {}, maxDepth);
  const Outcome pieces = Decode(body.substr(0, split), body.substr(split), maxDepth);
  fuzz::Require(whole == pieces, "the result depends on where the stream was split");
  for (const std::string* text : {&whole.username, &whole.password, &whole.email}) {
    fuzz::Require(fuzz::IsUtf8(*text), "a decoded text is not UTF-8");
  }
  return 0;
}
