/*
 * Checks that encoding reads the whole stream whatever its position, while decoding writes at the
 * position, and both leave it at 0.
 */
#include "office/memory_stream.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

TEST(Base64, StreamsEncodeFromStartAndDecodeAtPosition) {
  TMemoryStream stream(std::string("foobar"));
  stream.SetPosition(3);
  EXPECT_EQ(StreamToBase64(stream), "Zm9vYmFy");
  EXPECT_EQ(stream.Position(), 0u);

  stream.SetPosition(stream.Size());
  Base64ToStream("YWJj\r\n", stream);
  EXPECT_EQ(stream.Bytes(), "foobarabc");
  EXPECT_EQ(stream.Position(), 0u);

  // Position 1 keeps the f; nine bytes from there reach size 10.
  stream.SetPosition(1);
  Base64ToStream("WFhYWFhYWFhY", stream);  // nine X: overwrites, then extends
  EXPECT_EQ(stream.Bytes(), "fXXXXXXXXX");
  EXPECT_EQ(stream.Position(), 0u);
}
}  // namespace
}  // namespace brulon
