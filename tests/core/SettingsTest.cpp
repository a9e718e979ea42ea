/*
 * Tests the reader settings layer and the storage under it. Settings getters and setters go
 * through the process-wide Preferences store, which keeps JSON values in a file and can be
 * overlaid with command-line arguments. AtomicFile replaces files so that a failed write leaves
 * the old content in place. Json provides strict typed reads and a compact writer, checked here
 * against the JSON library's own dump. The Settings tests share the standard store, so each one
 * deletes its file and reloads it before and after running; the Preferences tests build their own
 * stores in temporary directories.
 */
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Notifier.h"
#include "core/Preferences.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace quorvel;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Deleting the file alone would leave the standard store's in-memory copy holding the previous
    // test's values; reload makes it match the now-empty disk.
    void SetUp() override
    {
        QFile::remove(Preferences::standard().filePath());
        Preferences::standard().reload();
    }
    // The same reset after each test keeps the standard store's file from outliving the suite.
    void TearDown() override { SetUp(); }

    // Writes straight to the store without going through a Settings setter, so tests can plant
    // values of the wrong JSON type.
    static void store(const char* key, const Json::Value& v) { Preferences::standard().set(key, v); }

    // Alpha is checked too: the colour must be opaque even when parsed from eight hex digits such
    // as fff1ead7 or ff000000.
    static void expectRgb(const QColor& c, int r, int g, int b)
    {
        EXPECT_EQ(c.red(), r);
        EXPECT_EQ(c.green(), g);
        EXPECT_EQ(c.blue(), b);
        EXPECT_EQ(c.alpha(), 255);
    }
};

} // namespace

// Each default comes from Settings itself; the file check at the end shows that getters fall back
// without writing the default.
TEST_F(SettingsTest, freshStoreGivesDefaults)
{
    EXPECT_EQ(Settings::readerFont(), "Amiri");
    EXPECT_EQ(Settings::readerSize(), 23);
    EXPECT_EQ(Settings::lineSpacing(), 10);
    EXPECT_TRUE(Settings::indicDigits());
    EXPECT_FALSE(Settings::nightReading());
    EXPECT_TRUE(Settings::quranUthmani());
    EXPECT_TRUE(Settings::restoreSession());
    EXPECT_TRUE(Settings::checkUpdates());
    EXPECT_EQ(Settings::skippedBuild(), 0);
    EXPECT_FALSE(Settings::copyNoTashkeel());
    EXPECT_FALSE(Settings::copyNoFootnoteRefs());
    EXPECT_TRUE(Settings::showTashkeel());
    expectRgb(Settings::paperColor(), 241, 234, 215);
    // Reading defaults never writes them.
    EXPECT_FALSE(QFile::exists(Preferences::standard().filePath()));
}

// Non-positive sizes fall back to the default, so 0 reads as 23 and -4 reads as 10. A positive
// fraction such as 31.5 is kept, and removing the key brings back 23.
TEST_F(SettingsTest, sizesAtOrBelowZeroReadAsDefault)
{
    Settings::setReaderSize(0);
    Settings::setLineSpacing(-4);
    EXPECT_EQ(Settings::readerSize(), 23);
    EXPECT_EQ(Settings::lineSpacing(), 10);
    Settings::setReaderSize(31.5);
    EXPECT_EQ(Settings::readerSize(), 31.5);
    Preferences::standard().remove(Settings::readerSizeKey);
    EXPECT_EQ(Settings::readerSize(), 23);
}

TEST_F(SettingsTest, defaultTrueGroupOnlyTurnsOffForAStoredBoolean)
{
    // Each of these turns off only for a stored JSON boolean false; the string "no" leaves the
    // getter at true even though the store holds it.
    const std::pair<const char*, bool (*)()> group[] = {
        {Settings::indicDigitsKey, Settings::indicDigits},
        {Settings::quranUthmaniKey, Settings::quranUthmani},
        {Settings::restoreSessionKey, Settings::restoreSession},
        {Settings::checkUpdatesKey, Settings::checkUpdates},
        {Settings::showTashkeelKey, Settings::showTashkeel},
    };
    for (const auto& [key, read] : group) {
        SCOPED_TRACE(key);
        store(key, false);
        EXPECT_FALSE(Preferences::standard().object(key)->get<bool>());
        EXPECT_FALSE(read());
        store(key, "no");
        EXPECT_TRUE(Preferences::standard().object(key)->is_string());
        EXPECT_TRUE(read());
    }
    // Only the boolean false counts: the string "false" and the number 0 both leave the default
    // true in place.
    store(Settings::indicDigitsKey, false);
    EXPECT_FALSE(Settings::indicDigits());
    store(Settings::indicDigitsKey, "false");
    EXPECT_TRUE(Settings::indicDigits());
    store(Settings::showTashkeelKey, 0);
    EXPECT_TRUE(Settings::showTashkeel());
    // The false-by-default group follows the store's Boolean reading.
    store(Settings::nightReadingKey, "YES");
    EXPECT_TRUE(Settings::nightReading());
    store(Settings::copyNoTashkeelKey, 1);
    EXPECT_TRUE(Settings::copyNoTashkeel());
}

TEST_F(SettingsTest, paperHexParsing)
{
    // Accepted forms are six hex digits in either case, a leading plus, or eight digits where only
    // the low 24 bits reach the colour.
    for (const char* text : {"f1ead7", "F1EAD7", "+f1ead7", "fff1ead7"}) {
        SCOPED_TRACE(text);
        expectRgb(Settings::parsePaperHex(text), 241, 234, 215);
    }
    const QColor fallback = Settings::defaultPaperColor();
    // Each of these gives the default colour: a # or 0x prefix, a non-hex digit, nine digits (past
    // 32 bits), empty text, a bare sign, leading whitespace, and -1.
    for (const char* text : {"#f1ead7", "0xf1ead7", "f1eag7", "100000000", "", "+", " f1ead7",
                             "-1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Settings::parsePaperHex(text), fallback);
    }
    expectRgb(Settings::parsePaperHex("ff000000"), 0, 0, 0);
    // A minus sign is not refused outright: -0 parses as zero and gives black, while -1 above gave
    // the fallback.
    expectRgb(Settings::parsePaperHex("-0"), 0, 0, 0);
}

TEST_F(SettingsTest, paperHexWritingRoundTrips)
{
    // Writing drops leading zeros, so a red of 0 stores only ead7, and reading that number back
    // still gives 0,234,215.
    Settings::setPaperColor(QColor::fromRgb(0, 234, 215));
    EXPECT_EQ(Preferences::standard().string(Settings::paperColorKey), "ead7");
    expectRgb(Settings::paperColor(), 0, 234, 215);
    Settings::setPaperColor(QColor::fromRgb(241, 234, 215));
    EXPECT_EQ(Preferences::standard().string(Settings::paperColorKey), "f1ead7");
    // Components between two 8-bit steps truncate toward zero.
    QColor fine;
    // 0.5×255 = 127.5 and 0.999×255 ≈ 254.7 are written as 7f and fe, not 80 and ff.
    fine.setRgbF(0.5, 0.999, 0.0);
    Settings::setPaperColor(fine);
    EXPECT_EQ(Preferences::standard().string(Settings::paperColorKey), "7ffe00");
}

TEST_F(SettingsTest, settersPostNoNotice)
{
    // The spies show that setters only write the store and emit neither notifier signal.
    QSignalSpy reader(&Notifier::shared(), &Notifier::readerSettingsChanged);
    QSignalSpy user(&Notifier::shared(), &Notifier::userDataChanged);
    Settings::setNightReading(true);
    Settings::setReaderSize(30);
    Settings::setPaperColor(Qt::white);
    EXPECT_EQ(reader.count(), 0);
    EXPECT_EQ(user.count(), 0);
}

TEST(PreferencesTest, typesSurviveTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/p.json");
    {
        Preferences p(path);
        p.set("b", true);
        p.set("i", std::int64_t(7));
        p.set("d", 2.5);
        p.set("s", QStringLiteral("نص"));
        p.set("l", Json::toJson(QStringList{"a", "b"}));
    }
    Preferences p(path);
    EXPECT_TRUE(p.object("b")->is_boolean());
    EXPECT_TRUE(p.object("i")->is_number_integer());
    EXPECT_EQ(p.integerValue("i"), 7);
    EXPECT_EQ(p.doubleValue("d"), 2.5);
    EXPECT_EQ(p.string("s"), QStringLiteral("نص"));
    EXPECT_EQ(p.object("l")->size(), 2u);
}

TEST(PreferencesTest, corruptFileReadsEmptyAndIsKeptUntilAWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    // Last, a value nested far deeper than any preference: reading it whole
    // would end the program on its stack.
    const int levels = 200'000;
    // The object holds 200,000 opening brackets, then as many closing ones, under key x.
    const QByteArray deep = "{\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
    // Each bad file (broken syntax, a top-level array, a bare number, the deep nesting) must read
    // as an empty store, and opening it alone must leave its bytes untouched.
    for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("7"), deep}) {
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bad);
        }
        Preferences p(path);
        EXPECT_FALSE(p.object("x"));
        EXPECT_EQ(p.doubleValue("x"), 0);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bad);
    }
    // The first write keeps the file it cannot read beside it, never over an
    // earlier one.
    for (const QString& aside : {path + ".unreadable", path + ".unreadable.2"}) {
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(deep);
        }
        // Each pass writes the deep file again and then saves. The first pass sets it aside as
        // .unreadable; the second finds that name taken and uses .unreadable.2.
        Preferences p(path);
        p.set("x", true);
        // A fresh store on the same path shows that the new value reached the disk.
        EXPECT_TRUE(Preferences(path).boolValue("x"));
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << aside.toStdString();
        EXPECT_TRUE(kept.readAll() == deep);
    }
}

TEST(PreferencesTest, aWriteThatCannotFinishKeepsTheOldFile)
{
    // A full device fails only when the buffered bytes are flushed.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    // Opening /dev/full succeeds; only the flush inside put fails, and put reports the Arabic
    // message shown.
    EXPECT_EQ(AtomicFile::put(full, {QByteArray(100, 'x')}), QStringLiteral("لا مساحة كافية على القرص"));

    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    Preferences p(path);
    p.set("readerSize", 20.0);
    const QString exported = dir.filePath("data.html");
    // replace gives no message on success, so this asserts that the old export was written.
    ASSERT_FALSE(AtomicFile::replace(exported, QByteArray("<p>old</p>")));
    auto contents = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray oldPreferences = contents(path);
    ASSERT_FALSE(oldPreferences.isEmpty());

    // A file-size limit stops the writes part-way, as a filling disk does.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignoring it makes the
    // write fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // 4096 bytes is less than the 6957-character query plus the rest of the JSON, so the save
    // stops part-way.
    limited.rlim_cur = 4096;
    QSignalSpy told(&Notifier::shared(), &Notifier::preferencesUnwritable);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Several changes are made while writes keep failing; the signal spy below expects one notice
    // for the whole run.
    p.set("lastQuery", QString(6957, QLatin1Char('x')));
    p.set("readerFont", "Amiri");
    p.remove("readerSize");
    const std::optional<QString> pageFault = p.saveFault();
    const std::optional<QString> failed = AtomicFile::replace(exported, QByteArray(6957, 'x'));
    // The limit and the handler are restored before the files are read back and compared.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    // Told once for the run of failures, with the reason, which a later
    // success clears.
    EXPECT_EQ(told.size(), 1);
    // The preferences save and the export replace report the same Arabic message for the size
    // limit.
    EXPECT_EQ(pageFault, QStringLiteral("الملف أكبر مما يسمح به النظام"));
    EXPECT_EQ(contents(path), oldPreferences);
    EXPECT_EQ(Preferences(path).doubleValue("readerSize"), 20);
    EXPECT_EQ(failed, QStringLiteral("الملف أكبر مما يسمح به النظام"));
    EXPECT_EQ(contents(exported), QByteArray("<p>old</p>"));
    // Only p.json and data.html remain, so neither failed write left an extra file in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // A folder or a pipe in the file's place is refused in words, and left as it was.
    const QString folder = dir.filePath("folder.html");
    const QString pipe = dir.filePath("pipe.html");
    ASSERT_TRUE(QDir().mkdir(folder));
    // mkfifo creates a named pipe in the target's place; replace must refuse it and leave it a
    // pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(AtomicFile::replace(folder, QByteArray("x")), QStringLiteral("مجلد وليس ملفاً"));
    EXPECT_EQ(AtomicFile::replace(pipe, QByteArray("x")), QStringLiteral("ليس ملفاً عادياً"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo(pipe).isFile());
    // A successful save clears saveFault without emitting preferencesUnwritable again, so the
    // count stays 1.
    p.set("readerSize", 20.0);
    EXPECT_FALSE(p.saveFault());
    EXPECT_EQ(told.size(), 1);
}

TEST(PreferencesTest, argumentDomainIsReadFirstAndStaysVolatile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    Preferences p(path);
    p.set("readerSize", 20.0);
    // Arguments after the program name are taken as -key value pairs. readerSize and nightReading
    // are picked up, --mcp does not become the key -mcp, and -dangling with no value is dropped.
    p.registerArguments({"quorvel", "-readerSize", "30", "--mcp", "-nightReading", "YES", "-dangling"});
    EXPECT_EQ(p.doubleValue("readerSize"), 30);
    EXPECT_TRUE(p.boolValue("nightReading"));
    EXPECT_FALSE(p.object("-mcp"));
    EXPECT_FALSE(p.object("dangling"));
    // Argument values take priority over the file's values but are never written to it.
    EXPECT_EQ(Preferences(path).doubleValue("readerSize"), 20);
    EXPECT_FALSE(Preferences(path).object("nightReading"));
}

TEST(PreferencesTest, coercions)
{
    QTemporaryDir dir;
    Preferences p(dir.filePath("p.json"));
    // A leading number in a string counts: 12.5pt reads as 12.5, or 12 as an integer. A string
    // with no number reads as 0 and false, and 0009 reads as true.
    p.set("t", "12.5pt");
    EXPECT_EQ(p.doubleValue("t"), 12.5);
    EXPECT_EQ(p.integerValue("t"), 12);
    p.set("t", "abc");
    EXPECT_EQ(p.doubleValue("t"), 0);
    EXPECT_FALSE(p.boolValue("t"));
    p.set("t", "0009");
    EXPECT_TRUE(p.boolValue("t"));
    p.set("t", true);
    EXPECT_EQ(p.integerValue("t"), 1);
}

TEST(JsonTest, strictReadsRefuseLookalikes)
{
    // Strict reads give no value unless the JSON kind matches: neither a boolean nor 1.0 is an
    // int, but an integer can be read as a double.
    const auto v = Json::parse(R"({"i":1,"b":true,"f":1.0,"s":"x","n":null})");
    ASSERT_TRUE(v);
    EXPECT_EQ(Json::strictInt(*v, "i"), 1);
    EXPECT_FALSE(Json::strictInt(*v, "b"));
    EXPECT_FALSE(Json::strictInt(*v, "f"));
    EXPECT_FALSE(Json::strictBool(*v, "i"));
    EXPECT_EQ(Json::strictBool(*v, "b"), true);
    EXPECT_FALSE(Json::strictDouble(*v, "b"));
    EXPECT_EQ(Json::strictDouble(*v, "i"), 1.0);
    EXPECT_FALSE(Json::strictString(*v, "n"));
    EXPECT_FALSE(Json::strictString(*v, "missing"));
    // The largest signed value passes; an unsigned one above it must not wrap.
    const auto big = Json::parse(R"({"max":9223372036854775807,"over":9223372036854775808})");
    ASSERT_TRUE(big);
    EXPECT_EQ(Json::strictInt(*big, "max"), INT64_MAX);
    EXPECT_FALSE(Json::strictInt(*big, "over"));
    // 9223372036854775808 is 2^63, one past INT64_MAX, so the parser keeps it as unsigned;
    // strictInt refuses it and strictDouble accepts it.
    EXPECT_EQ(Json::strictDouble(*big, "over"), 9223372036854775808.0);
    // Truncated input gives no value, while a bare scalar is valid top-level JSON.
    EXPECT_FALSE(Json::parse("{\"a\":"));
    EXPECT_TRUE(Json::parse("42"));
}

TEST(JsonTest, dumpSortsKeysWritesRawUtf8AndEscapesSlashOnRequest)
{
    Json::Value v = {{"z", "a/b"}, {"a", "قال"}, {"m", 1.5}};
    // Keys come out sorted a, m, z whatever order they were given in, the Arabic text stays raw
    // UTF-8, and / is escaped only with escapeSlash.
    EXPECT_EQ(Json::dump(v), R"({"a":"قال","m":1.5,"z":"a/b"})");
    EXPECT_EQ(Json::dump(v, {.escapeSlash = true}), R"({"a":"قال","m":1.5,"z":"a\/b"})");
    // oneDecimal rounds to one place, so 12.345 becomes 12.3 and 3.96 becomes 4.0, which dump
    // writes with its trailing .0.
    EXPECT_EQ(Json::oneDecimal(12.345), 12.3);
    EXPECT_EQ(Json::dump(Json::Value(Json::oneDecimal(3.96))), "4.0");
    // Broken UTF-8 is replaced, not thrown.
    EXPECT_NO_THROW(Json::dump(Json::Value(std::string("a\xff"))));
}

namespace {

using Json::Value;

// The library's own compact writing, with bad UTF-8 replaced, is the reference.
std::string reference(const Value& value)
{
    // Indent -1 means compact output, ensure_ascii false keeps non-ASCII bytes as they are, and
    // replace swaps invalid UTF-8 for U+FFFD instead of throwing.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

} // namespace

TEST(JsonTest, compactDumpWritesWhatTheLibraryWrites)
{
    // A string holding every byte from 0 to 255 mixes ASCII, control bytes and invalid UTF-8 leads
    // in one value.
    std::string everyByte;
    for (int c = 0; c < 256; ++c)
        everyByte.push_back(char(c));
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls.push_back(char(c));
    const std::string texts[] = {
        "",
        "\xD8\xA7\xD9\x84\xD8\xB1\xD8\xAD\xD9\x85\xD9\x86 \xC2\xAB\"\\/\xC2\xBB",
        controls + "\x7F",
        everyByte,
        "\xF0\x9F\x93\x96 \xEF\xBB\xBF \xEF\xBF\xBF",
        "\xED\xA0\x80",     // an encoded surrogate
        "\xE0\x80\xAF",     // an overlong form
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xD8",             // a lead at the end
        "a\xC3",            // a cut pair
    };
    for (const std::string& text : texts) {
        const Value string = text;
        // On failure, the message shows the text in ASCII-escaped form so that invisible or broken
        // bytes can be told apart.
        EXPECT_EQ(Json::dump(string), reference(string)) << Value(text).dump(-1, ' ', true, Value::error_handler_t::replace);
        // The same text is also used as an object key and inside an array, so keys and nested
        // values go through the same escaping.
        const Value object{{text, text}, {"k", Value::array({text, 1})}};
        EXPECT_EQ(Json::dump(object), reference(object));
    }

    // The cases cover both signed 64-bit extremes, the unsigned maximum, negative zero, a huge
    // exponent, 3.0 as a float, and NaN, which must match the library's output.
    const Value numbers = Value::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::uint64_t>::max(), 0.5, -0.0, 1e300, 3.0,
                                        std::nan(""), true, false, nullptr});
    EXPECT_EQ(Json::dump(numbers), reference(numbers));
    // Empty containers, nesting, and a binary value must also match the library's own form.
    const Value nested{{"z", Value::object()}, {"a", Value::array()}, {"m", {{"b", Value::array({Value::object()})}}},
                       {"bin", Value::binary({1, 2, 3})}};
    EXPECT_EQ(Json::dump(nested), reference(nested));
    // A reply holding another reply as text, as the tool server writes them.
    const Value inner{{"snippet", texts[1]}, {"count", 3}};
    // The inner dump becomes a string value, so the outer dump must escape its quotes and
    // backslashes once more.
    const Value outer{{"text", Json::dump(inner)}, {"id", 7}};
    EXPECT_EQ(Json::dump(outer), reference(outer));
    // Indented output keeps the library's own form.
    EXPECT_EQ(Json::dump(nested, {.indent = 2}), nested.dump(2, ' ', false, Value::error_handler_t::replace));
}
