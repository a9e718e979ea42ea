#include "core/Json.h"

#include "core/WholeFile.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <cmath>

namespace quorvel::Json {

int nesting(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    outsideStrings(text, [&](std::size_t, char c) {
        if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    });
    return deepest;
}

std::optional<Value> parse(std::string_view text)
{
    if (nesting(text) > maxDepth)
        return std::nullopt;
    Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Value> parse(const QByteArray& text)
{
    return parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

std::optional<Value> parseFile(const QString& path, qint64 maxBytes)
{
    const WholeFile::Read file = WholeFile::read(path, maxBytes);
    if (!file.bytes)
        return std::nullopt;
    return parse(*file.bytes);
}

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes starting
// at `s[i]`, 0 when there is none: no overlong form, no surrogate, nothing
// past U+10FFFF, exactly the sequences the library's decoder accepts.
std::size_t sequenceAt(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto inRange = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    const unsigned char b = at(0);
    const std::size_t left = s.size() - i;
    if (b >= 0xC2 && b <= 0xDF)
        return left >= 2 && inRange(at(1), 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        return left >= 3 && inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) && inRange(at(3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// Appends a string literal as the library writes it with raw UTF-8: quote,
// backslash and control characters escaped, every other byte copied. A text
// that is not well-formed UTF-8 is left to the library, whose replacement of
// the bad sequences stays the one rule for them.
void writeString(std::string& out, std::string_view s)
{
    const std::size_t start = out.size();
    out.push_back('"');
    std::size_t copied = 0; // bytes of s already in out
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // Most text here is Arabic: a lead byte and one continuation.
            if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
                i += 2;
                continue;
            }
            const std::size_t length = sequenceAt(s, i);
            if (length == 0) {
                out.resize(start);
                out += Value(std::string(s)).dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        out.append(s.data() + copied, i - copied);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        }
        copied = ++i;
    }
    out.append(s.data() + copied, s.size() - copied);
    out.push_back('"');
}

// The compact form, byte for byte the library's (keys in their stored,
// sorted order), written without its per-byte decoding of every string: a
// tool's reply is mostly long Arabic texts, and written twice, the second
// time as a string holding the first. Numbers other than integers and the
// rare kinds are the library's own.
void writeCompact(std::string& out, const Value& value)
{
    switch (value.type()) {
    case Value::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, key);
            out.push_back(':');
            writeCompact(out, member);
        }
        out.push_back('}');
        return;
    }
    case Value::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Value& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            writeCompact(out, element);
        }
        out.push_back(']');
        return;
    }
    case Value::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: {
        char digits[24];
        const auto [end, error] = value.is_number_unsigned()
                                      ? std::to_chars(std::begin(digits), std::end(digits), value.get<std::uint64_t>())
                                      : std::to_chars(std::begin(digits), std::end(digits), value.get<std::int64_t>());
        Q_ASSERT(error == std::errc());
        out.append(digits, end);
        return;
    }
    default:
        out += value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
    }
}

} // namespace

std::string dump(const Value& value, const DumpOptions& options)
{
    std::string out;
    if (options.indent < 0)
        writeCompact(out, value);
    else
        out = value.dump(options.indent, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
    if (!options.escapeSlash)
        return out;
    // "/" only ever appears inside strings in serialised JSON, so a plain
    // replacement cannot touch structure.
    std::string escaped;
    escaped.reserve(out.size() + 8);
    for (char c : out) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray dumpBytes(const Value& value, const DumpOptions& options)
{
    return QByteArray::fromStdString(dump(value, options));
}

double oneDecimal(double milliseconds)
{
    return std::round(milliseconds * 10.0) / 10.0;
}

std::string utf8(const QString& text) { return text.toStdString(); }
QString qstr(const std::string& text) { return QString::fromStdString(text); }
Value toJson(const QString& text) { return text.toStdString(); }

Value toJson(const QStringList& texts)
{
    Value array = Value::array();
    for (const QString& t : texts)
        array.push_back(t.toStdString());
    return array;
}

std::optional<std::int64_t> asInt(const Value& value)
{
    // Unsigned first: is_number_integer() holds for unsigned values too, and
    // reading one past INT64_MAX as signed would wrap it.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> asBool(const Value& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::nullopt;
}

std::optional<double> asDouble(const Value& value)
{
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

std::optional<QString> asString(const Value& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    return std::nullopt;
}

namespace {
const Value* member(const Value& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::optional<std::int64_t> strictInt(const Value& object, std::string_view key)
{
    const Value* v = member(object, key);
    return v ? asInt(*v) : std::nullopt;
}

std::optional<bool> strictBool(const Value& object, std::string_view key)
{
    const Value* v = member(object, key);
    return v ? asBool(*v) : std::nullopt;
}

std::optional<double> strictDouble(const Value& object, std::string_view key)
{
    const Value* v = member(object, key);
    return v ? asDouble(*v) : std::nullopt;
}

std::optional<QString> strictString(const Value& object, std::string_view key)
{
    const Value* v = member(object, key);
    return v ? asString(*v) : std::nullopt;
}

} // namespace quorvel::Json
