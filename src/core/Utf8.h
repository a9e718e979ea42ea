#pragma once

// UTF-8 bytes made a QString exactly as QString::fromUtf8 makes them, at a
// fraction of its cost for text that is mostly Arabic: Qt decodes every
// character outside ASCII on its own slow path, and the library's page texts
// are read whole for every search result. Any thread.

#include <QString>

namespace quorvel::Utf8 {

// The text of `size` bytes at `bytes`, unit for unit QString::fromUtf8's:
// well-formed characters of up to three bytes are decoded here; a text
// holding anything else (a four-byte character, a bad sequence, a leading
// byte-order mark, which Qt drops) is handed to Qt whole.
QString decode(const char* bytes, qsizetype size);

} // namespace quorvel::Utf8
