// Bytes in memory up to a bound, then in an unlinked file whose space a budget bounds.
#include "platform/spill_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/spool_budget.h"
#include "support/temp_dir.h"

namespace pagewick::platform {
namespace {

TEST(SpillBuffer, KeepsSmallInMemoryAndLargeInAnUnlinkedFile) {
  SpillBuffer small(8);
  ASSERT_TRUE(small.append("1234"));
  ASSERT_TRUE(small.append("5678"));
  EXPECT_FALSE(small.inFile());
  EXPECT_EQ(small.takeMemory(), "12345678");

  SpillBuffer large(8);
  ASSERT_TRUE(large.append("12345"));
  ASSERT_TRUE(large.append("67890"));
  ASSERT_TRUE(large.append("abc"));
  EXPECT_TRUE(large.inFile());
  EXPECT_EQ(large.size(), 13u);
  const UniqueFd file = large.takeFile();
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::readToEnd(file.get()), "1234567890abc");  // rewound to its start
}

TEST(SpillBuffer, FilesShareTheBudgetAndGiveItBack) {
  SpoolBudget budget(20);
  SpoolBudget::Share first(budget);
  SpoolBudget::Share second(budget);
  {
    SpillBuffer a(4, &first);
    ASSERT_TRUE(a.append(std::string(12, 'a')));  // 12 of 20 in a file
    EXPECT_EQ(budget.inUse(), 12u);
    SpillBuffer b(4, &second);
    EXPECT_TRUE(b.append(std::string(8, 'b')));   // 20 of 20
    EXPECT_FALSE(b.append("c"));                  // past the budget
    EXPECT_TRUE(b.overBudget());
    EXPECT_FALSE(b.neverFits());  // room comes back when the others let go
    EXPECT_FALSE(a.overBudget());
    // Memory is not the budget's: below its bound a buffer takes none.
    SpillBuffer c(4, &second);
    EXPECT_TRUE(c.append("cccc"));
  }
  // The files are gone, but the shares hold the space until they let go.
  EXPECT_EQ(budget.inUse(), 20u);
  first.release();
  EXPECT_EQ(budget.inUse(), 8u);
  {
    SpoolBudget::Share moved = std::move(second);
    EXPECT_EQ(budget.inUse(), 8u);
  }
  EXPECT_EQ(budget.inUse(), 0u);
}

TEST(SpillBuffer, BytesPastTheNarrowerBudgetNeverFit) {
  SpoolBudget all(100);
  SpoolBudget oneAddress(10);
  SpoolBudget::Share share(all, &oneAddress);
  SpillBuffer buffer(4, &share);
  EXPECT_TRUE(buffer.append(std::string(10, 'a')));
  EXPECT_FALSE(buffer.append("b"));
  EXPECT_TRUE(buffer.overBudget());
  EXPECT_TRUE(buffer.neverFits());
  EXPECT_EQ(all.inUse(), 10u);
}

}  // namespace
}  // namespace pagewick::platform
