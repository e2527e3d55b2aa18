// The framework's counted-string routines.
#include "support.h"

namespace {

using Strings = drivertest::FrameworkTest;

TEST_F(Strings, InitAppendAndConcat) {
  std::string text;
  EXPECT_EQ(engine::initString("\\Device\\", &text), STATUS_SUCCESS);  // terminated
  EXPECT_EQ(text, "\\Device\\");
  USHORT maximum = 0;
  EXPECT_EQ(engine::appendString("\\Device\\", "COM7", &text, &maximum), STATUS_SUCCESS);
  EXPECT_EQ(text, "\\Device\\COM7");
  EXPECT_EQ(maximum, 13 * 2);  // grown to the text and its terminator
  EXPECT_EQ(engine::concatStrings("ab", "cd", false, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "abcd");
  EXPECT_EQ(engine::concatStrings("ab", "cd", true, &text), STATUS_SUCCESS);  // into its own first part
  EXPECT_EQ(text, "abcd");
}

TEST_F(Strings, FindForwardAndBackward) {
  const char* name = "\\Device\\COM7";
  EXPECT_EQ(engine::find(name, "\\", 0, false), 0);
  EXPECT_EQ(engine::find(name, "\\", 1, false), 7);
  EXPECT_EQ(engine::find(name, "\\", -1, false), 7);   // backward from the last character
  EXPECT_EQ(engine::find(name, "\\", -6, false), 0);   // from index 6, before the second backslash
  EXPECT_EQ(engine::find(name, "\\", -1, true), -5);   // counted from the end
  EXPECT_EQ(engine::find(name, "COM", 0, false), 8);
  EXPECT_EQ(engine::find(name, "COM", -1, false), 8);  // a match may not run past the end
  EXPECT_EQ(engine::find(name, "LON", 0, false), -1);
  EXPECT_EQ(engine::find("ab", "abc", 0, false), -1);
}

TEST_F(Strings, SubstringsOutsideTheTextFail) {
  std::string text = "unchanged";
  EXPECT_EQ(engine::substring("COM7", 0, 3, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "COM7");
  EXPECT_EQ(engine::substring("COM7", 3, 3, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "7");
  for (auto range : {std::pair<LONG, LONG>{0, 4}, {4, 4}, {-1, 2}, {2, 1}}) {
    EXPECT_EQ(engine::substring("COM7", range.first, range.second, &text), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(text, "");
  }
}

TEST_F(Strings, AllocationFailuresLeaveAnEmptyString) {
  std::string text = "x";
  kmodel::failPoolAllocations(0, 1);
  EXPECT_EQ(engine::initString("abc", &text), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(text, "");
  USHORT maximum = 1;
  kmodel::failPoolAllocations(1, 1);  // the first string comes, the grown one not
  EXPECT_EQ(engine::appendString("ab", "cd", &text, &maximum), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(maximum, 0);
  kmodel::failPoolAllocations(0, 0);
}

}  // namespace
