// The messenger's frames, read once for the notification server's connection and each
// chat's: every conversation gives the same frames, and is refused at the same frame, however
// the reads cut it (whole, a byte at a time, and split in two at every byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/messenger/AIMProtocol.h"
#include "components/messenger/detail/FrameReader.h"

namespace {

using imtext::FrameReader;

struct Outcome {
  std::vector<std::string> frames;  // "line|payload"
  bool refused = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds the pieces one after the other, taking every whole frame after each.
Outcome Read(const std::vector<std::string>& pieces) {
  FrameReader reader;
  Outcome out;
  std::string line, payload;
  for (const std::string& piece : pieces) {
    reader.Add(piece);
    FrameReader::Next next;
    while ((next = reader.Take(line, payload)) == FrameReader::Next::Frame)
      out.frames.push_back(line + "|" + payload);
    if (next == FrameReader::Next::Fault) {
      out.refused = true;
      break;
    }
  }
  return out;
}

std::string Msg(const std::string& payload) {
  return "MSG a@x.test Alice " + std::to_string(payload.size()) + "\r\n" + payload;
}

TEST(FrameReader, EveryCutOfAConversationReadsTheSame) {
  const std::string longest(kMaxIMLine, 'x');
  const std::string fullPayload(kMaxIMPayload, 'p');
  struct Case {
    const char* name;
    std::string text;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"lines", "USR 1 OK a@x.test Me\r\nACK 2\r\n", {{"USR 1 OK a@x.test Me|", "ACK 2|"}}},
      // A payload is bytes, not lines: its CR LF and its "MSG" are not read as frames.
      {"a payload holding lines",
       Msg("ab\r\nMSG x y 99\r\n") + "ACK 3\r\n",
       {{"MSG a@x.test Alice 16|ab\r\nMSG x y 99\r\n", "ACK 3|"}}},
      {"an empty payload", "MSG a b 0\r\nACK 4\r\n", {{"MSG a b 0|", "ACK 4|"}}},
      {"a length that is no number is none", "MSG a b x\r\nACK 5\r\n", {{"MSG a b x|", "ACK 5|"}}},
      {"a payload whose end has not come", "ACK 1\r\n" + Msg("hello").substr(0, 25), {{"ACK 1|"}}},
      {"a line whose end has not come", "ACK 1\r\nACK", {{"ACK 1|"}}},
      // Refused where the frame that cannot be stands, whatever came before it.
      {"a negative length", "ACK 1\r\nMSG a b -1\r\nACK 2\r\n", {{"ACK 1|"}, true}},
      {"a length beyond a payload",
       "ACK 1\r\nMSG a b " + std::to_string(kMaxIMPayload + 1) + "\r\n",
       {{"ACK 1|"}, true}},
      {"the longest payload", Msg(fullPayload), {{"MSG a@x.test Alice 65536|" + fullPayload}}},
      {"the longest line, and its CR without its LF",
       longest + "\r\n" + longest + "\r",
       {{longest + "|"}}},
      {"a line longer than a line may be, with its end",
       "ACK 1\r\n" + longest + "y\r\n",
       {{"ACK 1|"}, true}},
      {"a line longer than a line may be, without its end",
       "ACK 1\r\n" + longest + "yy",
       {{"ACK 1|"}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read({c.text}), c.want);
    std::vector<std::string> bytes;
    for (char b : c.text) bytes.emplace_back(1, b);
    EXPECT_EQ(Read(bytes), c.want);
    // Every cut in two, where the conversation is short enough to walk.
    if (c.text.size() > 512) continue;
    for (size_t cut = 1; cut < c.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(Read({c.text.substr(0, cut), c.text.substr(cut)}), c.want);
    }
  }
}

// A new connection starts from nothing: what the last one left half is forgotten.
TEST(FrameReader, ClearForgetsAHalfFrame) {
  FrameReader reader;
  std::string line, payload;
  reader.Add("MSG a b 10\r\nabc");
  EXPECT_EQ(reader.Take(line, payload), FrameReader::Next::More);
  reader.Clear();
  reader.Add("ACK 1\r\n");
  ASSERT_EQ(reader.Take(line, payload), FrameReader::Next::Frame);
  EXPECT_EQ(line, "ACK 1");
  EXPECT_EQ(payload, "");
}

}  // namespace
