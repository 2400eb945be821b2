#pragma once
// The version information of a program file. Our build writes it into every program as an ELF
// note (cmake/VersionNote.cmake): owner "Kelvane", type 1, and a descriptor of NUL-ended name
// and value texts ("FileVersion", "1.0.0", "ProductName", "Kelvane", ...). The pair
// "Translation" carries the language identifier and the code page as 8 hexadecimal digits
// ("040904E4"), as a version resource's translation table does; a note without it holds no
// version information.
//
// Any file may be handed in, so the file is outside input: every offset and size is checked
// against the file before it is used, the reading is bounded (the header tables, then note
// sections of at most 64 KiB, at most 1 MiB of them in all), and a file that breaks a rule is
// refused as having no version information.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "components/system/AVersionNote.h"

// The version note of an ELF file (32 or 64 bits, either byte order); none when the file is no
// ELF file, carries no such note, or breaks the format anywhere on the way to it.
std::optional<TAVersionNote> ReadVersionNote(const std::string& fileName);

// Decodes a note's descriptor; none when it is malformed or lacks the translation.
std::optional<TAVersionNote> ParseVersionNote(const unsigned char* data, size_t size);
