#include "internal/models/secret.h"

namespace models {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
  }
  return *this;
}

void SecretText::Wipe() {
  // The capacity covers the short-string buffer inside the object as well as a heap block.
  sodium_memzero(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace models
