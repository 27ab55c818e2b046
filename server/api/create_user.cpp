// The creation of a user: the form decoded from the body, the user stored, the answer given.
#include <sodium.h>

#include <array>
#include <expected>
#include <string_view>

#include "internal/models/user.h"
#include "internal/queries/queries.h"
#include "platform/json/decode.h"
#include "server/api/api.h"
#include "server/api/cpu_pool.h"

namespace api {
namespace {

namespace http = platform::http;
using platform::Error;

// Bytes asked of the body per read.
constexpr size_t kReadSize = 16 * 1024;

constexpr std::string_view kDecodingFailure = R"({"error": "form decoding failure"})";
constexpr std::string_view kHashingFailure = R"({"error": "password hashing failure"})";
constexpr std::string_view kCreationFailure = R"({"error": "data creation failure"})";

// The body holds the plain password, so its read buffer is wiped however decoding ends.
struct ReadBuffer {
  ~ReadBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
  std::array<char, kReadSize> bytes;
};

// Decodes the first JSON value of `body` into `form`, reading no further than its end.
boost::asio::awaitable<std::expected<void, Error>> DecodeForm(http::Body& body,
                                                              models::CreateUserForm& form) {
  const std::array<platform::json::TextField, 2> fields = form.JSONFields();
  platform::json::Decoder decoder(fields);
  ReadBuffer buffer;
  for (;;) {
    std::expected<size_t, Error> read = co_await body.Read(buffer.bytes);
    if (!read) {
      if (read.error().Is(platform::ErrorKind::kEndOfStream)) co_return decoder.Finish();
      co_return std::unexpected(read.error());
    }
    std::expected<platform::json::Decoder::Progress, Error> progress =
        decoder.Feed(std::string_view(buffer.bytes.data(), *read));
    if (!progress) co_return std::unexpected(progress.error());
    if (*progress == platform::json::Decoder::Progress::kComplete) {
      co_return std::expected<void, Error>{};
    }
  }
}

// The warn line of a failed step, then its status and body. A client that went away changes
// nothing, so the result of the write is not looked at.
boost::asio::awaitable<void> Fail(const logger::Logger& log, http::ResponseWriter& w,
                                  const Error& error, int status, std::string_view body) {
  log.Warn().AddError(error).Emit("");
  w.WriteHeader(status);
  [[maybe_unused]] auto written = co_await w.Write(body);
}

}  // namespace

boost::asio::awaitable<void> App::HandleCreateUser(http::ResponseWriter& w,
                                                   http::Request& r) const {
  models::CreateUserForm form;
  std::expected<void, Error> decoded = co_await DecodeForm(r.Body(), form);
  if (!decoded) co_return co_await Fail(logger_, w, decoded.error(), 422, kDecodingFailure);

  // Hashing takes tens of milliseconds of CPU: it must not hold up an I/O thread.
  auto hash = [&form] { return form.ToUser(); };
  std::expected<models::User, Error> user = co_await SharedCpuPool().Run(hash);
  if (!user) co_return co_await Fail(logger_, w, user.error(), 500, kHashingFailure);

  std::expected<models::User*, Error> created = co_await queries::CreateUser(*db_, *user);
  if (!created) co_return co_await Fail(logger_, w, created.error(), 500, kCreationFailure);

  logger_.Info().Emitf("New user created: %d", (*created)->ID);
  w.WriteHeader(201);
}

}  // namespace api
