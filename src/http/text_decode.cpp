/*
 * Turns the raw bytes of a body into UTF-8, picking the decoder from the bytes and the media type.
 * decode_text looks for a byte-order mark; failing that, charset_parameter pulls the label out of
 * the media type, encoding_for_label finds its row in the static table, and decode_with runs the
 * decoder that row names. UTF-16 and the user-defined mapping are decoded by hand, the legacy
 * charsets through iconv. No step reports a failure: bad input shows up as replacement characters,
 * and an unknown label falls back to UTF-8.
 */
#include <cerrno>
#include <cstdint>

#include <iconv.h>

#include "http/http.hpp"
#include "records/utf8.hpp"

namespace http {
namespace {

// U+FFFD written as its three UTF-8 bytes, so it can be appended to the output directly.
constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// How a row is decoded. Only Iconv needs a converter name as well; the other values are complete
// in themselves.
enum class Decoder { Utf8, Utf16Le, Utf16Be, Iconv, Replacement, UserDefined };

struct Encoding {
    Decoder decoder;
    const char* iconv_name; // for Decoder::Iconv
    // Matched against a trimmed, lower-cased key, so an entry with a capital letter would never be
    // found.
    std::initializer_list<std::string_view> labels;
};

// The label table of the WHATWG Encoding Standard, which is what browsers and
// the page's server agree on; iso-8859-1 and ascii mean windows-1252 there.
// The single-byte and CJK decoders are glibc's.
const std::initializer_list<Encoding> k_encodings = {
    {Decoder::Utf8, nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {Decoder::Iconv, "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {Decoder::Iconv, "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {Decoder::Iconv, "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {Decoder::Iconv, "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {Decoder::Iconv, "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
    {Decoder::Iconv, "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {Decoder::Iconv, "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {Decoder::Iconv, "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i", "iso-8859-8-i", "logical"}},
    {Decoder::Iconv, "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {Decoder::Iconv, "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {Decoder::Iconv, "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {Decoder::Iconv, "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {Decoder::Iconv, "ISO-8859-16", {"iso-8859-16"}},
    {Decoder::Iconv, "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {Decoder::Iconv, "KOI8-U", {"koi8-ru", "koi8-u"}},
    {Decoder::Iconv, "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {Decoder::Iconv, "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {Decoder::Iconv, "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {Decoder::Iconv, "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {Decoder::Iconv, "CP1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {Decoder::Iconv, "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {Decoder::Iconv, "CP1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {Decoder::Iconv, "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {Decoder::Iconv, "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {Decoder::Iconv, "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {Decoder::Iconv, "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {Decoder::Iconv, "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    // The standard's gbk decoder is its gb18030 decoder.
    {Decoder::Iconv, "GB18030", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk", "gb18030"}},
    {Decoder::Iconv, "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {Decoder::Iconv, "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {Decoder::Iconv, "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {Decoder::Iconv, "CP932", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {Decoder::Iconv, "CP949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {Decoder::Replacement, nullptr, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {Decoder::Utf16Be, nullptr, {"unicodefffe", "utf-16be"}},
    {Decoder::Utf16Le, nullptr, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {Decoder::UserDefined, nullptr, {"x-user-defined"}},
};

// Relies on the UTF-8 row standing first in the table. Moving another row to the front would
// change the default for missing and unknown labels.
const Encoding& utf8_encoding() { return *k_encodings.begin(); }

// Spelled out instead of using isspace, so the result does not depend on the locale. Vertical tab
// does not count as a space here.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text and must not outlive it. Text of nothing but spaces
// comes back empty.
std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z change; bytes from 0x80 up pass through untouched, whatever the locale.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The charset parameter of a media type, unquoted; none when absent.
std::optional<std::string> charset_parameter(std::string_view type)
{
    std::size_t i = type.find(';');
    if (i == std::string_view::npos)
        return std::nullopt;
    ++i;
    // Each round reads one name=value pair, starting just after a semicolon. For `text/html;
    // Charset="utf-8"; x=1` the first round gets the name "charset" and returns utf-8 without
    // looking at x.
    while (i < type.size()) {
        std::size_t name_start = i;
        while (i < type.size() && type[i] != '=' && type[i] != ';')
            ++i;
        std::string name = ascii_lower(trim_ascii(type.substr(name_start, i - name_start)));
        if (i >= type.size())
            break;
        // A parameter with no equals sign has no value; it is skipped and the next one is tried.
        if (type[i] == ';') {
            ++i;
            continue;
        }
        ++i;
        while (i < type.size() && is_ascii_space(type[i]))
            ++i;
        std::string value;
        if (i < type.size() && type[i] == '"') {
            // Inside quotes a semicolon belongs to the value, and a backslash makes the next
            // character literal. Without a closing quote the value runs to the end of the text.
            for (++i; i < type.size() && type[i] != '"'; ++i) {
                if (type[i] == '\\' && i + 1 < type.size())
                    ++i;
                value.push_back(type[i]);
            }
            // Whatever stands between the closing quote and the next semicolon is dropped, so the
            // next round starts on a parameter name.
            while (i < type.size() && type[i] != ';')
                ++i;
        } else {
            std::size_t value_start = i;
            while (i < type.size() && type[i] != ';')
                ++i;
            value = std::string(trim_ascii(type.substr(value_start, i - value_start)));
        }
        // The first charset parameter wins; later ones are not read.
        if (name == "charset")
            return value;
        ++i;
    }
    return std::nullopt;
}

// " Latin1 " becomes the key "latin1" and gives the CP1252 row. The reference points into the
// static table, so it stays valid after the call.
const Encoding& encoding_for_label(std::string_view label)
{
    std::string key = ascii_lower(trim_ascii(label));
    for (const Encoding& encoding : k_encodings)
        for (std::string_view known : encoding.labels)
            if (known == key)
                return encoding;
    return utf8_encoding();
}

// Takes only the two UTF-16 values of Decoder; anything but Utf16Le is read as big-endian. A
// byte-order mark is not removed here, decode_text does that first.
std::string decode_utf16(std::string_view bytes, Decoder order)
{
    std::string out;
    out.reserve(bytes.size());
    // Reads two bytes, so the caller must have checked that at + 1 is in range. The casts to
    // unsigned char keep bytes from 0x80 up from being sign-extended into the result.
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[at]);
        auto b = static_cast<unsigned char>(bytes[at + 1]);
        return order == Decoder::Utf16Le ? (a | (b << 8)) : ((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        std::uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                std::uint32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // The low half is consumed only once it has proved to be one. After a lone
                    // high surrogate the next unit is read again on its own, so D800 0041 gives
                    // U+FFFD and then "A".
                    i += 2;
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            out += k_replacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += k_replacement;
        } else {
            append_utf8(out, u);
        }
    }
    // An odd byte left at the end is half a unit and becomes one replacement character.
    if (i < bytes.size())
        out += k_replacement;
    return out;
}

// Owns one conversion descriptor, which also holds the shift state of the conversion, so each
// decode opens its own.
class IconvHandle {
public:
    // iconv_open takes the target charset first and the source second.
    explicit IconvHandle(const char* from) : cd_(iconv_open("UTF-8", from)) {}
    ~IconvHandle()
    {
        if (ok())
            iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts in rounds through a fixed buffer. iconv advances the input pointer and count itself, so
// each round resumes where the last one stopped.
std::string decode_iconv(std::string_view bytes, const char* name)
{
    IconvHandle cd(name);
    // When iconv does not offer the charset, the bytes are read as UTF-8 instead of being lost.
    if (!cd.ok())
        return decode_utf8_lossy(bytes);
    std::string out;
    std::string buffer(64 * 1024, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (true) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        // With no input left, null input pointers make iconv write out what it still holds. This
        // happens for an empty body, or when the buffer filled just as the input ran out.
        std::size_t rc = in_left > 0 ? iconv(cd.get(), &in, &in_left, &dst, &dst_left)
                                     : iconv(cd.get(), nullptr, nullptr, &dst, &dst_left);
        // Saved at once, because the append below may allocate and change errno.
        int error = errno;
        // Done before the result is examined: a round that ends in an error may still have
        // converted valid text ahead of it.
        out.append(buffer.data(), dst - buffer.data());
        if (rc != static_cast<std::size_t>(-1)) {
            if (in_left == 0) {
                // Flush what a stateful decoder still holds.
                char* tail = buffer.data();
                std::size_t tail_left = buffer.size();
                iconv(cd.get(), nullptr, nullptr, &tail, &tail_left);
                out.append(buffer.data(), tail - buffer.data());
                break;
            }
            continue;
        }
        // The buffer was full, not the input wrong. Its content is already in the output, so the
        // next round starts with it empty.
        if (error == E2BIG)
            continue;
        out += k_replacement;
        if (error == EINVAL) // a sequence cut off by the end of the body
            break;
        // A malformed sequence costs one byte, and decoding resumes at the next, so the damage
        // stays local.
        ++in;
        --in_left;
        // Called without buffers, iconv only puts the descriptor back into its initial state.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        if (in_left == 0)
            break;
    }
    return out;
}

std::string decode_with(const Encoding& encoding, std::string_view bytes)
{
    switch (encoding.decoder) {
    case Decoder::Utf8: return decode_utf8_lossy(bytes);
    case Decoder::Utf16Le:
    case Decoder::Utf16Be: return decode_utf16(bytes, encoding.decoder);
    case Decoder::Iconv: return decode_iconv(bytes, encoding.iconv_name);
    // The body is not decoded at all: any non-empty input gives a single U+FFFD, whatever its
    // length.
    case Decoder::Replacement: return bytes.empty() ? std::string() : std::string(k_replacement);
    case Decoder::UserDefined: {
        std::string out;
        for (char c : bytes) {
            auto b = static_cast<unsigned char>(c);
            // ASCII stays as it is; 0x80 to 0xFF map to U+F780 to U+F7FF in the private use area.
            append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
        }
        return out;
    }
    }
    return decode_utf8_lossy(bytes);
}

} // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type)
{
    // The marks are tested before the media type is parsed, so FF FE 41 00 gives "A" even when the
    // header says latin1. The mark itself is cut off and does not reach the output.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return decode_utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return decode_utf16(bytes.substr(2), Decoder::Utf16Le);
    if (bytes.starts_with("\xFE\xFF"))
        return decode_utf16(bytes.substr(2), Decoder::Utf16Be);
    std::optional<std::string> label = charset_parameter(content_type);
    return decode_with(label ? encoding_for_label(*label) : utf8_encoding(), bytes);
}

} // namespace http
