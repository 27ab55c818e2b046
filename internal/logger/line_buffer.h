#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace logger {

// The bytes of one JSON log line under construction, from its opening "{". Writers take the
// raw write position with room reserved after it, write, and commit the new end; the held
// string is never resized on that path, since all of its size is writable room and the line is
// what lies before the position. A buffer moved from, or whose storage was taken, holds
// nothing and may only be assigned to or destroyed.
class LineBuffer {
 public:
  // Takes `storage`'s memory, grown to at least `minRoom` bytes (one or more), and writes the
  // "{".
  LineBuffer(std::string&& storage, size_t minRoom);
  LineBuffer(LineBuffer&& other) noexcept;
  LineBuffer& operator=(LineBuffer&& other) noexcept;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Whether `size` bytes can be written at Position(); MakeRoom makes it so.
  bool HasRoom(size_t size) const { return size <= static_cast<size_t>(end_ - pos_); }
  void MakeRoom(size_t size);
  char* Position() const { return pos_; }
  // Position() with room for at least `size` bytes after it.
  char* Reserve(size_t size) {
    if (!HasRoom(size)) [[unlikely]] {
      MakeRoom(size);
    }
    return pos_;
  }
  // Ends the line at `end`, the end of what was written from the position.
  void Commit(char* end) { pos_ = end; }

  // Whether a member follows the "{", so that the next one needs a comma first.
  bool HasMember() const { return pos_[-1] != '{'; }

  void Append(std::string_view bytes) {
    char* out = Reserve(bytes.size());
    std::memcpy(out, bytes.data(), bytes.size());
    Commit(out + bytes.size());
  }

  // Calls `append` with the line as a string, for writers that reserve their own room in
  // steps (a long text escaped in slices).
  template <class Append>
  void AppendTo(Append&& append) {
    storage_.resize(static_cast<size_t>(pos_ - storage_.data()));
    append(storage_);
    ExposeRoom();
  }

  std::string_view Line() const { return {storage_.data(), pos_}; }

  // The bytes of memory held, line included.
  size_t Capacity() const { return storage_.size(); }

  // Gives up the memory, for the next buffer to take; this buffer then holds nothing.
  std::string TakeStorage() &&;

 private:
  // Makes the string's whole capacity writable room after the line it holds.
  void ExposeRoom();

  std::string storage_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace logger
