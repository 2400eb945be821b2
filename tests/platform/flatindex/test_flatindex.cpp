#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/flatindex/flatindex.h"
#include "tests/harness/colliding_names.h"
#include "tests/harness/fuzz.h"

using platform::FlatIndex;
using platform::TextHash;

namespace {

uint64_t SipHash(const TextHash::Key& key, const std::string& bytes) {
  TextHash h(key);
  for (unsigned char c : bytes) h.add(c);
  return h.finish();
}

uint64_t SodiumShortHash(const TextHash::Key& key, const std::string& bytes) {
  unsigned char k[crypto_shorthash_KEYBYTES], out[crypto_shorthash_BYTES];
  static_assert(sizeof k == 16 && sizeof out == 8);
  std::memcpy(k, &key.k0, 8);
  std::memcpy(k + 8, &key.k1, 8);
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), k);
  uint64_t v;
  std::memcpy(&v, out, 8);
  return v;
}

}  // namespace

// The reference vectors (key 00 01 .. 0f, messages 00 01 .. of every length from 0 to 63)
// against libsodium's SipHash-2-4, two of them as the authors print them, and random keys
// and texts, fed byte by byte as the index feeds its names.
TEST(TextHash, IsSipHash24) {
  TextHash::Key reference;
  unsigned char kb[16];
  for (int i = 0; i < 16; ++i) kb[i] = static_cast<unsigned char>(i);
  std::memcpy(&reference.k0, kb, 8);
  std::memcpy(&reference.k1, kb + 8, 8);
  std::string message;
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(SipHash(reference, message), SodiumShortHash(reference, message)) << n;
    message += static_cast<char>(n);
  }
  EXPECT_EQ(SipHash(reference, ""), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(SipHash(reference, message.substr(0, 15)), 0xa129ca6149be45e5ull);
  std::mt19937_64 random(11);
  for (int i = 0; i < 200; ++i) {
    const TextHash::Key key{random(), random()};
    std::string text(random() % 300, '\0');
    for (char& c : text) c = static_cast<char>(random());
    EXPECT_EQ(SipHash(key, text), SodiumShortHash(key, text)) << i;
  }
}

// Names built to collide under the former hash whatever its seed do collide there, and are
// spread by this one like any names: an index of them costs time in proportion.
TEST(TextHash, NamesBuiltToCollideDoNot) {
  const std::vector<std::string> names = kvtest::CollidingNames(1 << 16);
  for (const uint64_t seed : {0x6a09e667f3bcc909ull, 0x123456789abcdefull}) {
    const uint64_t state = kvtest::FormerTextHashState(names[0], seed);
    for (size_t i = 1; i < names.size(); i += 997)
      ASSERT_EQ(kvtest::FormerTextHashState(names[i], seed), state) << i;
  }
  std::map<uint32_t, int> hashes;
  for (const std::string& name : names) {
    TextHash h;
    for (unsigned char c : name) h.add(c);
    ++hashes[h.value()];
  }
  // 65,536 names in 2^32 hashes: a few pairs at most share one.
  EXPECT_GT(hashes.size(), names.size() - 8);

  FlatIndex index;
  const auto hashOf = [](const std::string& name) {
    TextHash h;
    for (unsigned char c : name) h.add(c);
    return h.value();
  };
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  kvtest::ExpectBoundedWork("indexing the names", bytes, [&] {
    for (uint32_t i = 0; i < names.size(); ++i)
      index.insert(hashOf(names[i]), i, [&](uint32_t item) { return names[item] == names[i]; });
    for (uint32_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(
          index.find(hashOf(names[i]), [&](uint32_t item) { return names[item] == names[i]; }), i);
  });
}

// Each process draws a key of its own: names that collide in one need not in another.
TEST(TextHash, KeyIsDrawnForEachProcess) {
  const auto hashInChild = [] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // A process started afresh, as a second run of the program is.
      dup2(fds[1], 1);
      execl("/proc/self/exe", "test_flatindex", "--gtest_filter=TextHash.PrintsAHash", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = out.find("hash=");
    return at == std::string::npos ? std::string() : out.substr(at, 25);
  };
  const std::string a = hashInChild(), b = hashInChild();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
}

TEST(TextHash, PrintsAHash) {
  TextHash h;
  for (char c : std::string("kelvane")) h.add(static_cast<unsigned char>(c));
  std::printf("hash=%016llx\n", static_cast<unsigned long long>(h.finish()));
}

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
    names.push_back('n' + std::to_string(i));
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
