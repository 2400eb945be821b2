#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/flatindex.h"

using platform::FlatIndex;

// Names of a few hashes only, so entries share runs of slots, runs wrap round the end of
// the table and an erase has entries to move back; every name must still be found, and a
// removed one no more, after each step.
TEST(FlatIndex, AgreesWithAMapThroughInsertsAndErasesOfCollidingNames) {
  std::mt19937 random(7);
  std::vector<std::string> names;  // item -> name
  std::map<std::string, uint32_t> expected;
  FlatIndex index;
  const auto hashOf = [](const std::string& name) {
    // Hashes near the top of the table as well as at its start.
    return uint32_t(name.size() % 5) * 0x3fffffffu + uint32_t(name[0] % 3);
  };
  const auto find = [&](const std::string& name) {
    return index.find(hashOf(name), [&](uint32_t item) { return names[item] == name; });
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string name(1 + random() % 12, char('a' + random() % 6));
    if (random() % 3 != 0) {
      const auto [item, added] = index.insert(hashOf(name), uint32_t(names.size()),
                                              [&](uint32_t i) { return names[i] == name; });
      EXPECT_EQ(added, !expected.count(name));
      if (added) {
        names.push_back(name);
        expected[name] = item;
      }
      EXPECT_EQ(item, expected[name]);
    } else {
      const bool erased = index.erase(hashOf(name), [&](uint32_t i) { return names[i] == name; });
      EXPECT_EQ(erased, expected.erase(name) == 1);
    }
    ASSERT_EQ(index.size(), expected.size());
    if (step % 97 == 0) {
      for (const auto& [n, item] : expected) ASSERT_EQ(find(n), item) << n;
    }
  }
  for (const auto& [n, item] : expected) EXPECT_EQ(find(n), item) << n;
  for (char c = 'a'; c <= 'f'; ++c) EXPECT_EQ(find(std::string(13, c)), FlatIndex::kNone);
}

TEST(FlatIndex, RenumberingAndReplacingKeepEveryEntryWhereItIsFound) {
  FlatIndex index;
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    names.push_back("n" + std::to_string(i));
    index.insert(uint32_t(i % 37), uint32_t(i), [](uint32_t) { return false; });
  }
  // The list moves each name to the place 1000 - i, as a copy of it without gaps would.
  std::vector<std::string> moved(1001);
  for (int i = 0; i < 1000; ++i) moved[size_t(1000 - i)] = names[size_t(i)];
  index.renumber([](uint32_t item) { return 1000 - item; });
  for (int i = 0; i < 1000; ++i) {
    const std::string& name = names[size_t(i)];
    EXPECT_EQ(index.find(uint32_t(i % 37), [&](uint32_t item) { return moved[item] == name; }),
              uint32_t(1000 - i));
  }
  EXPECT_TRUE(index.replace(
      5, [&](uint32_t item) { return moved[item] == "n5"; }, 7));
  EXPECT_EQ(index.find(5, [](uint32_t item) { return item == 7; }), 7u);
  EXPECT_FALSE(index.replace(
      5, [&](uint32_t item) { return moved[item] == "none"; }, 9));
}
