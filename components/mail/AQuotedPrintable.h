#pragma once
// Quoted-printable for a whole text with CR LF line ends (RFC 2045 section 6.7): what any mail
// server takes, whatever bytes the text holds and however long its lines are.
#include <string>

// Printable characters and line ends as they are; every other byte, "=" and a blank or tab at
// a line's end as "=" and two hex digits; a soft break "=" CR LF keeps every line within 76
// characters, or within MaxLine when that is shorter.
std::string EncodeQuotedPrintable(const std::string& Text, size_t MaxLine = 76);
