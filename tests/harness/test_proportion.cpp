// The check of work over names built to collide: a table that is not keyed fails both of its
// bounds, in every round it is measured again.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "tests/harness/proportion.h"

TEST(CollidingNames, ATableOfTheStandardHashFailsEveryRound) {
  int runs = 0;
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter catching(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    kvtest::ExpectCollidingNamesInProportion("the standard set", 300,
                                             [&](const std::vector<std::string>& names) {
                                               ++runs;
                                               std::unordered_set<std::string> set;
                                               for (const std::string& name : names)
                                                 set.insert(name);
                                             });
  }
  ASSERT_EQ(failures.size(), 2) << "against 10 times the names and against ordinary names";
  for (int i = 0; i < failures.size(); ++i) {
    EXPECT_TRUE(failures.GetTestPartResult(i).nonfatally_failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(i).message()).find("the standard set"),
              std::string::npos);
  }
  // Three runs of each of the three sizes in a round, four rounds.
  EXPECT_EQ(runs, 4 * 3 * 3);
}
