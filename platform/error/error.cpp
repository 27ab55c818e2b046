/*
 * Builds the joined error as a new value, leaving `later` unchanged.
 */
#include "platform/error/error.h"

namespace platform {

Error Join(Error first, const Error& later) {
  return Error(first.Text() + "; " + later.Text(), first.Kind());
}

}  // namespace platform
