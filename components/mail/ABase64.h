#pragma once
// Base64 with the alphabet and the "=" fill of RFC 2045 / RFC 4648, as the SMTP
// authentication dialogue and message bodies need it.
#include <string>

// The Base64 text of the first count bytes of data: a CR LF after every 76 characters and
// after a "="-filled last group. A count of 0 or below gives empty text; one beyond the
// data encodes the data whole.
std::string EncodeBase64(const std::string& data, int count);

// The bytes encoded in text, exactly: a group filled with "=" gives only the bytes it holds.
// CR, LF and any other character outside the alphabet are skipped; a last group of fewer
// than four characters is ignored; text after a filled group is decoded too.
std::string DecodeBase64(const std::string& text);
