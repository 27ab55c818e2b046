#include "platform/http/request_error.h"

namespace platform::http {

int StatusOf(RequestError error) {
  switch (error) {
    case RequestError::kBadRequest:
      return 400;
    case RequestError::kURITooLong:
      return 414;
    case RequestError::kHeaderTooLarge:
      return 431;
    case RequestError::kUnknownCoding:
      return 501;
    case RequestError::kBadVersion:
      return 505;
    case RequestError::kHeadBudgetSpent:
      return 503;
  }
  return 400;
}

}  // namespace platform::http
