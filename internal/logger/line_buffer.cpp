#include "internal/logger/line_buffer.h"

#include <utility>

namespace logger {

LineBuffer::LineBuffer(std::string&& storage, size_t minRoom) : storage_(std::move(storage)) {
  if (storage_.size() < minRoom) [[unlikely]] {
    storage_.clear();
    storage_.reserve(minRoom);
    ExposeRoom();
  }
  pos_ = storage_.data();
  end_ = pos_ + storage_.size();
  *pos_++ = '{';
}

LineBuffer::LineBuffer(LineBuffer&& other) noexcept { *this = std::move(other); }

LineBuffer& LineBuffer::operator=(LineBuffer&& other) noexcept {
  if (this == &other) return *this;
  // The positions are offsets into the string, which a move may relocate.
  bool holds = other.pos_ != nullptr;
  size_t used = holds ? static_cast<size_t>(other.pos_ - other.storage_.data()) : 0;
  storage_ = std::move(other.storage_);
  pos_ = holds ? storage_.data() + used : nullptr;
  end_ = holds ? storage_.data() + storage_.size() : nullptr;
  other.pos_ = other.end_ = nullptr;
  return *this;
}

std::string LineBuffer::TakeStorage() && {
  pos_ = end_ = nullptr;
  return std::move(storage_);
}

void LineBuffer::MakeRoom(size_t size) {
  AppendTo([size](std::string& line) { line.reserve(line.size() + size); });
}

void LineBuffer::ExposeRoom() {
  size_t used = storage_.size();
  // Fills the new room, so every byte of the string has a value; taken only when memory was
  // added, never per event.
  storage_.resize(storage_.capacity());
  pos_ = storage_.data() + used;
  end_ = storage_.data() + storage_.size();
}

}  // namespace logger
