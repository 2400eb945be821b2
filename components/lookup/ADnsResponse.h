#pragma once
// The DNS message as it comes back (RFC 1035): the header every message carries with the
// name codec, the records with their data as text by type, and the response that holds the
// first question and every counted record. The decoders trust nothing in a datagram: every
// read stays inside the message, and compressed names cannot loop. Nothing is thrown: a
// message that does not decode answers false or -1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TADnsQueryType : uint8_t {
  dqtAll = 0,
  dqtAddress,
  dqtNameServer,
  dqtMailDestination,
  dqtMailForwarder,
  dqtCanonical,
  dtqStartOfAuthority,
  dqtMailbox,
  dqtMailgroup,
  dqtMailRename,
  dqtNull,
  dqtWellKnownService,
  dqtPointer,
  dqtHostInfo,
  dqtMailboxInfo,
  dqtMailExchange,
  dqtText,
  dqtPersons,
  dqtX25,
  dqtRoute,
  dqtGeoPos,
  dqtLocation,
  dqtIsdn,
  dqtIpV6,
  dqtAtm,
  dqtAndrewFileSystem,
};

enum TADnsClassType : uint8_t { dctAny = 0, dctInternet, dctCsNet };

// RCODE 0..5 have names; a server's RCODE 6..15 is kept as its number.
enum TADnsResponseCode : uint8_t {
  drcNoError = 0,
  drcFormatError,
  drcServerFailure,
  drcNameError,
  drcNotImplemented,
  drcRefused,
};

class TADnsHeader {
 public:
  TADnsHeader();
  virtual ~TADnsHeader();

  uint16_t Id = 0;
  uint16_t NumQuestions = 0, NumAnswers = 0, NumRecords = 0, NumAdditionals = 0;
  bool Inverse = false, Answer = false, AuthAnswer = false, Truncation = false, RecDesired = false,
       RecAvail = false;
  TADnsResponseCode ResponseCode = drcNoError;

  // A fresh random identifier; counts, flags and the response code cleared.
  void Clear();

  static uint16_t TypeToCode(TADnsQueryType Type);
  static TADnsQueryType CodeToType(uint16_t Code);
  static uint16_t ClassToCode(TADnsClassType Class);
  static TADnsClassType CodeToClass(uint16_t Code);

  // Writes Name as length-prefixed labels (Name.size() + 1 bytes) when Size allows it.
  // Returns the bytes written, or -1 (nothing written) when the buffer is too small.
  static int EncodeName(const std::string& Name, uint8_t* Buffer, size_t Size);
  // Reads the (possibly compressed) name at Offset into Name and returns the bytes it
  // occupies there. Never reads at or past Length; a compression pointer must point before
  // the start of the labels it ends, so a chain always ends. Budget, when given, is what is
  // left of the label bytes one message may walk (it decreases); once it is spent, pointers
  // are no longer followed. Without it the call has a budget of its own.
  static int DecodeName(const uint8_t* Message, int Offset, std::string& Name, int Length,
                        long* Budget = nullptr);
};

class TADnsRecord : public TADnsHeader {
 public:
  TADnsRecord();
  ~TADnsRecord() override;

  std::string Name;  // the owner name
  std::string Data;  // the record data as text, by Type
  int32_t TTL = 0;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;

  // Reads the record at Offset; returns the bytes it occupies (owner name + 10 + RDLENGTH),
  // whatever its data reader used.
  // Budget as for DecodeName, shared by the record's names.
  int Decode(const uint8_t* Message, int Offset, int Length, long* Budget = nullptr);
};

// The records of a response, in message order. The list frees no record itself; the
// response frees them (FreeRecords).
class TADnsRecordList {
 public:
  TADnsRecordList() = default;
  ~TADnsRecordList() = default;
  TADnsRecordList(const TADnsRecordList&) = delete;
  TADnsRecordList& operator=(const TADnsRecordList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // nullptr outside 0..Count-1.
  TADnsRecord* Record(int Index) const;
  // Ignored outside 0..Count-1; the record it replaces is not freed.
  void SetRecord(int Index, TADnsRecord* Value);
  TADnsRecord* AddRecord();
  void FreeRecords();

 private:
  std::vector<TADnsRecord*> items_;
};

class TADnsResponse : public TADnsHeader {
 public:
  TADnsResponse();
  ~TADnsResponse() override;

  std::string Name;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;
  TADnsRecordList& Records() { return records_; }
  const TADnsRecordList& Records() const { return records_; }

  // False (only Id changed) when the message's identifier is not ExpectedId; else decodes
  // the header, the first question and every counted record the message holds. The names
  // of one message share one budget of label bytes, a multiple of its length.
  bool Decode(uint16_t ExpectedId, const uint8_t* Message, int Length);

 private:
  TADnsRecordList records_;
};
