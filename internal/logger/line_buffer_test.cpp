/*
 * Exercises the line buffer through growth, reserve and commit, moves and the reuse of storage,
 * checking the visible line after each sequence.
 */
#include "internal/logger/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace logger {
namespace {

TEST(LineBufferTest, GrowsPastItsRoomKeepingTheLine) {
  // The pieces add 1090 bytes to a buffer asked for only 8, so it must grow repeatedly without
  // losing earlier bytes.
  LineBuffer buf(std::string(), 8);
  std::string expected = "{";
  for (int i = 0; i < 300; ++i) {
    std::string piece = std::to_string(i) + ",";
    buf.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(buf.Line(), expected);
}

TEST(LineBufferTest, ReservedRoomIsWritableAndOnlyCommittedBytesCount) {
  LineBuffer buf(std::string(), 4);
  char* out = buf.Reserve(1000);
  std::string text(1000, 'x');
  text.copy(out, text.size());
  // Of the 1000 bytes written, three are committed; the rest stay spare room.
  buf.Commit(out + 3);
  EXPECT_EQ(buf.Line(), "{xxx");
  EXPECT_TRUE(buf.HasMember());
}

TEST(LineBufferTest, MoveAndAppendToKeepThePosition) {
  LineBuffer first(std::string(), 16);
  EXPECT_FALSE(first.HasMember());
  first.Append("\"a\":1");
  LineBuffer second = std::move(first);
  // The long text outgrows the moved string, so the position must be set anew before the final
  // "}".
  second.AppendTo([](std::string& line) { line += ",\"b\":" + std::string(5000, '2'); });
  second.Append("}");
  EXPECT_EQ(second.Line(), "{\"a\":1,\"b\":" + std::string(5000, '2') + "}");
}

TEST(LineBufferTest, TakenStorageStartsTheNextLineAfresh) {
  LineBuffer first(std::string(), 16);
  first.Append("\"old\":true");
  std::string storage = std::move(first).TakeStorage();
  LineBuffer next(std::move(storage), 16);
  EXPECT_EQ(next.Line(), "{");
  EXPECT_FALSE(next.HasMember());
}

}  // namespace
}  // namespace logger
