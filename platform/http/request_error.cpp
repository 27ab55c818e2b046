// The one place where a refused request's error becomes the status it is answered with.
#include "platform/http/request_error.h"

#include <array>
#include <cstddef>

namespace platform::http {
namespace {

// The status of each error, in the order of the enumeration.
constexpr std::array<int, 6> kStatus = {400, 414, 431, 501, 505, 503};
static_assert(static_cast<size_t>(RequestError::kHeadBudgetSpent) + 1 == kStatus.size(),
              "kStatus has a status for every error");

}  // namespace

int StatusOf(RequestError error) { return kStatus[static_cast<size_t>(error)]; }

}  // namespace platform::http
