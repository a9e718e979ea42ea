#include "core/Utf8.h"

namespace quorvel::Utf8 {

namespace {

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

QString decode(const char* bytes, qsizetype size)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    if (size >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF)
        return QString::fromUtf8(bytes, size);
    // No character gives more UTF-16 units than it has bytes.
    QString out(size, Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    qsizetype written = 0;
    for (qsizetype i = 0; i < size;) {
        const unsigned c = in[i];
        // Lead bytes C2…DF: one unsigned comparison for the range.
        if (c - 0xC2u <= 0xDFu - 0xC2u && i + 1 < size && continuation(in[i + 1])) {
            units[written++] = char16_t(((c & 0x1F) << 6) | (in[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0x80) {
            units[written++] = char16_t(c);
            ++i;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < size && continuation(in[i + 1]) && continuation(in[i + 2])) {
            const char16_t unit = char16_t(((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F));
            // An overlong form or a surrogate is a bad sequence.
            if (unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF))
                return QString::fromUtf8(bytes, size);
            units[written++] = unit;
            i += 3;
        } else {
            return QString::fromUtf8(bytes, size);
        }
    }
    out.truncate(written);
    return out;
}

} // namespace quorvel::Utf8
