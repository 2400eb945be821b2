#pragma once
// The header every DNS message carries (RFC 1035), the codes of types and classes, and the
// name codec. The decoder trusts nothing in a datagram: every read stays inside the message,
// and compressed names cannot loop.
#include <cstddef>
#include <cstdint>
#include <string>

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
