/*
 * Reads and writes the binary language profile: a fixed header, a parameter text, then fixed-size
 * records, each followed by its own variable-length data. Every field sits at a constant offset in
 * the header or in a record, and the platform record helpers read and write it. Read and Write
 * share these constants, so what one writes the other reads back. Read bounds every stored length
 * by the bytes actually left.
 */
#include "components/language/detail/BinaryProfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/files/recordfields.h"

namespace alang {
namespace {

namespace record = platform::record;

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordSize = 512;
// The format mark: the IEEE 754 double 2.0, little-endian.
constexpr char kFormatMark[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};

// A fixed field's byte offset and width within the header or a record.
struct Field {
  std::size_t at, size;
};
// Header layout: the mark in bytes 0–7, the language in 8–19, the parameter length in 20–23;
// together they fill the 24 bytes.
constexpr Field kLanguageField{8, 12};
constexpr std::size_t kParamLengthAt = 20;
// The record texts end at byte 508 (hint 250 + 258), and the data length fills 508–511, which
// makes exactly 512 bytes.
constexpr Field kAppField{0, 50}, kFormField{50, 50}, kClassField{100, 50}, kCaptionField{150, 100},
    kHintField{250, 258};
constexpr std::size_t kDataLengthAt = 508;

// Up to length bytes from pos, as far as the data goes; pos moves past them.
std::string take(const std::string& data, std::size_t& pos, int32_t length) {
  // In Read, pos never exceeds the data size, so this difference is the number of bytes left. A
  // length of 100 with only 40 bytes left takes those 40 and leaves pos at the end.
  const std::size_t n = std::min<std::size_t>(std::size_t(length), data.size() - pos);
  std::string part = data.substr(pos, n);
  pos += n;
  return part;
}

}  // namespace

TBinaryProfile TBinaryProfile::Read(const std::string& Data) {
  TBinaryProfile profile;
  if (Data.size() < kHeaderSize) return profile;
  profile.Language = record::GetText(Data, kLanguageField.at, kLanguageField.size);
  std::size_t pos = kHeaderSize;
  const int32_t paramLength = record::GetInt32(Data, kParamLengthAt);
  if (paramLength > 0) profile.Parameters = take(Data, pos, paramLength);
  // Only a whole record is read: with 300 bytes left the loop stops.
  while (pos < Data.size() && Data.size() - pos >= kRecordSize) {
    const int32_t length = record::GetInt32(Data, pos + kDataLengthAt);
    if (length < 0) break;
    TProfileForm f;
    f.App = record::GetText(Data, pos + kAppField.at, kAppField.size);
    f.Form = record::GetText(Data, pos + kFormField.at, kFormField.size);
    f.Class = record::GetText(Data, pos + kClassField.at, kClassField.size);
    f.Caption = record::GetText(Data, pos + kCaptionField.at, kCaptionField.size);
    f.Hint = record::GetText(Data, pos + kHintField.at, kHintField.size);
    pos += kRecordSize;
    // A record's data follows it directly, so pos must first move past the 512 bytes.
    f.Data = take(Data, pos, length);
    profile.Forms.push_back(std::move(f));
  }
  return profile;
}

std::string TBinaryProfile::Write() const {
  // Zero-filling leaves unused header bytes zero.
  std::string out(kHeaderSize, '\0');
  std::memcpy(out.data(), kFormatMark, sizeof kFormatMark);
  record::PutText(out, kLanguageField.at, kLanguageField.size, Language);
  record::PutInt32(out, kParamLengthAt, int32_t(Parameters.size()));
  out += Parameters;
  for (const TProfileForm& f : Forms) {
    std::string rec(kRecordSize, '\0');
    record::PutText(rec, kAppField.at, kAppField.size, f.App);
    record::PutText(rec, kFormField.at, kFormField.size, f.Form);
    record::PutText(rec, kClassField.at, kClassField.size, f.Class);
    record::PutText(rec, kCaptionField.at, kCaptionField.size, f.Caption);
    record::PutText(rec, kHintField.at, kHintField.size, f.Hint);
    record::PutInt32(rec, kDataLengthAt, int32_t(f.Data.size()));
    out += rec;
    out += f.Data;
  }
  return out;
}

}  // namespace alang
