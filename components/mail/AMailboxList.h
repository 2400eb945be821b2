#pragma once
// Mail addresses as users type them into a settings field: one or more, separated by commas,
// each a bare address or a display name with the address in angle brackets
// ("Zeitdienst <kelvane@example.test>", "\"Doe, J\" <j@example.test>", comments in
// parentheses allowed). A mail's envelope takes the address parts, its header the display
// names too. The settings dialog checks the fields with the same parser the service sends by.
#include <string>
#include <vector>

struct TAMailbox {
  std::string DisplayName;  // unquoted, comments left out; empty when none was given
  std::string Address;      // local part "@" domain
};

// A field longer than this is no address list.
inline constexpr size_t MaxMailboxListSize = 16 * 1024;

// The mailboxes of Text, in order. False, with a text for the user in *Error, when the list
// is empty or holds something that is not a mail address.
bool ParseMailboxList(const std::string& Text, std::vector<TAMailbox>& List,
                      std::string* Error = nullptr);
// The originator of a mail: exactly one mailbox (the empty reverse path "<>" is none). The
// settings dialog and the service judge SmtpFrom with this one rule.
bool ParseOriginator(const std::string& Text, TAMailbox& Box, std::string* Error = nullptr);
// The same mailbox: the local parts alike (a quoted string that holds a dot-atom alike with the
// dot-atom alone), the domains alike but for the case of letters.
bool SameMailAddress(const std::string& A, const std::string& B);
// One rule for every address a mail is sent from or to, whichever face sends it: a local
// part that is a dot-atom (no dot at either end, never two in a row) or a quoted string, "@",
// and a domain without a dot at either end. ParseMailboxList holds its addresses to it.
bool IsMailAddress(const std::string& Address);
// A local part as an address writes it: as a quoted string (with "\" before every quote and
// backslash) when it was given as one (Quoted) or holds a character an atom cannot, else as
// it is.
std::string LocalPartText(const std::string& LocalPart, bool Quoted);
// The addresses, each once (SameMailAddress), in the order first given; time in proportion to
// the list (a keyed hash, whatever the addresses).
std::vector<std::string> UniqueAddresses(const std::vector<std::string>& Addresses);
// The address is ASCII only (one with other bytes needs a server that offers SMTPUTF8).
bool IsAsciiAddress(const std::string& Address);
