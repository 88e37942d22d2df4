// The decompressor's plain file handles against the real API: the table
// that every host answers (tests/support/file_handle_cases.h).
#include <gtest/gtest.h>

#include "tests/support/file_handle_cases.h"
#include "tests/win32/test_support.h"

namespace {

TEST(FileHandlesTest, AnswerAsEveryHostDoes) {
  file_handle_cases::ExpectEveryCase(win32_test::ScratchHostFolder::Fresh,
                                     /*shares_nothing=*/true);
}

}  // namespace
