#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvel;

namespace {

// Qt's decoding is the reference for every text, well formed or not.
void expectAsQt(const std::string& bytes)
{
    const QString qt = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const QString ours = Utf8::decode(bytes.data(), qsizetype(bytes.size()));
    EXPECT_EQ(ours, qt) << "bytes: " << QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}

} // namespace

TEST(Utf8, decodesEveryShortSequenceAsQtDoes)
{
    // Each byte and each pair alone, after a letter and before one, and each
    // three-byte lead with both continuation bytes at every class boundary.
    const std::string letter = "\xD8\xB9"; // ع
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string pair{char(a), char(b)};
            expectAsQt(pair);
            expectAsQt(letter + pair + "a");
            if (HasFailure())
                return;
        }
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int a = 0xE0; a <= 0xF4; ++a)
        for (const int b : edges)
            for (const int c : edges) {
                expectAsQt(std::string{char(a), char(b), char(c)});
                expectAsQt(letter + std::string{char(a), char(b), char(c)} + letter);
                for (const int d : edges)
                    expectAsQt(std::string{char(a), char(b), char(c), char(d)} + "a");
                if (HasFailure())
                    return;
            }
}

TEST(Utf8, decodesWholeTextsAsQtDoes)
{
    for (const std::string& text : {
             std::string(),
             std::string("\xEF\xBB\xBF" "abc"),                  // a leading byte-order mark, which Qt drops
             std::string("ab\xEF\xBB\xBF" "c"),                  // one inside the text, which it keeps
             std::string("\xEF\xBB"),                            // a cut mark
             std::string("\xD9\x82\xD8\xA7\xD9\x84 \xEF\xB7\xB2 \xF0\x9F\x93\x96"), // Arabic, a ligature, a 4-byte sign
             std::string("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90"), // noncharacters
             std::string("a\0b", 3),
             std::string("\xED\xA0\x80\xED\xB0\x80"),            // an encoded surrogate pair
             std::string("\xE0\x80\xAF \xC1\xBF"),               // overlong forms
             std::string("\xD8"),                                 // a lead at the end
         })
        expectAsQt(text);
}
