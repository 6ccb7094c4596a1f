#include "standin/language/Collation.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace standin {

namespace {

// One code point from UTF-8; a broken sequence yields its first byte as it stands.
char32_t nextCodePoint(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    const std::size_t extra = first < 0xC0 ? 0 : first < 0xE0 ? 1 : first < 0xF0 ? 2 : first < 0xF8 ? 3 : 0;
    char32_t cp = extra == 0 ? first : extra == 1 ? (first & 0x1F) : extra == 2 ? (first & 0x0F) : (first & 0x07);
    if (at + extra >= text.size() && extra > 0) {
        ++at;
        return first;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            ++at;
            return first;
        }
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    at += extra + 1;
    return cp;
}

// Lower case for the scripts a name or a text of the product is written in; Arabic and Persian
// letters have no case.
char32_t folded(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130)
            return 'i';
        if (c == 0x178)
            return 0xFF;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    return c;
}

// The letter an accented Latin letter is written on, for the first level of comparison; the
// letters of other scripts stand for themselves.
char32_t baseLetter(char32_t folded)
{
    static const char latin1[] = "aaaaaaaceeeeiiiidnooooo\xF7ouuuuyty";  // U+00E0..U+00FF
    static const char extendedA[] = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllll"
                                    "nnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";  // U+0100..U+017F
    static_assert(sizeof extendedA - 1 == 0x80);
    if (folded >= 0xE0 && folded <= 0xFF && folded != 0xF7)
        return static_cast<unsigned char>(latin1[folded - 0xE0]);
    if (folded >= 0x100 && folded <= 0x17F)
        return static_cast<unsigned char>(extendedA[folded - 0x100]);
    return folded;
}

bool isUpperCase(char32_t c)
{
    return folded(c) != c;
}

std::vector<char32_t> foldedCodePoints(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        out.push_back(folded(nextCodePoint(text, at)));
    return out;
}

std::string_view withoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A LIKE pattern as a list of parts, each taking one character of the text, except "%".
struct PatternPart {
    enum Kind { anyRun, anyOne, literal, range };
    PatternPart(Kind kind, char32_t c = 0) : kind(kind), c(c) {}

    Kind kind;
    char32_t c;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // a [...] class
    bool negated = false;

    bool takes(char32_t x) const
    {
        if (kind == anyOne)
            return true;
        if (kind == literal)
            return x == c;
        bool inside = false;
        for (const auto& [low, high] : ranges)
            inside = inside || (x >= low && x <= high);
        return inside != negated;
    }
};

std::vector<PatternPart> compilePattern(const std::vector<char32_t>& p, char32_t escape)
{
    std::vector<PatternPart> parts;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (escape != 0 && p[i] == escape && i + 1 < p.size()) {
            parts.emplace_back(PatternPart::literal, p[++i]);
        } else if (p[i] == '%') {
            if (parts.empty() || parts.back().kind != PatternPart::anyRun)
                parts.emplace_back(PatternPart::anyRun);
        } else if (p[i] == '_') {
            parts.emplace_back(PatternPart::anyOne);
        } else if (p[i] == '[') {
            // "[" without its "]" stands for itself; a "]" right after "[" or "[^" is a member.
            std::size_t k = i + 1;
            PatternPart part(PatternPart::range);
            if (k < p.size() && p[k] == '^') {
                part.negated = true;
                ++k;
            }
            const std::size_t first = k;
            for (; k < p.size() && !(p[k] == ']' && k > first); ++k) {
                if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
                    part.ranges.emplace_back(p[k], p[k + 2]);
                    k += 2;
                } else {
                    part.ranges.emplace_back(p[k], p[k]);
                }
            }
            if (k >= p.size()) {
                parts.emplace_back(PatternPart::literal, U'[');
                continue;
            }
            parts.push_back(std::move(part));
            i = k;
        } else {
            parts.emplace_back(PatternPart::literal, p[i]);
        }
    }
    return parts;
}

// Every part but "%" takes exactly one character, so going back to the latest "%" on a mismatch
// finds a match if there is one, in time bounded by the product of the lengths.
bool matchParts(const std::vector<char32_t>& text, const std::vector<PatternPart>& parts)
{
    std::size_t t = 0, p = 0;
    std::size_t runPart = SIZE_MAX, runText = 0;
    while (t < text.size()) {
        if (p < parts.size() && parts[p].kind == PatternPart::anyRun) {
            runPart = p++;
            runText = t;
        } else if (p < parts.size() && parts[p].takes(text[t])) {
            ++p;
            ++t;
        } else if (runPart != SIZE_MAX) {
            p = runPart + 1;
            t = ++runText;
        } else {
            return false;
        }
    }
    while (p < parts.size() && parts[p].kind == PatternPart::anyRun)
        ++p;
    return p == parts.size();
}

std::string_view argumentText(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void like(sqlite3_context* context, int count, sqlite3_value** values)
{
    for (int i = 0; i < count; ++i)
        if (sqlite3_value_type(values[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    char32_t escape = 0;
    if (count == 3) {
        const std::string_view given = argumentText(values[2]);
        std::size_t at = 0;
        if (!given.empty())
            escape = nextCodePoint(given, at);
        if (given.empty() || at != given.size()) {
            sqlite3_result_error(context, ("The invalid escape character \"" + std::string(given) + "\" was specified in a LIKE predicate.").c_str(), -1);
            return;
        }
    }
    // SQLite hands the pattern first: "a LIKE b" is like(b, a).
    sqlite3_result_int(context, likeMatches(argumentText(values[1]), argumentText(values[0]), escape) ? 1 : 0);
}

int collate(void*, int sizeA, const void* a, int sizeB, const void* b)
{
    return compareText(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(sizeA)),
                       std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(sizeB)));
}

int collateForOrder(void*, int sizeA, const void* a, int sizeB, const void* b)
{
    return orderText(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(sizeA)),
                     std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(sizeB)));
}

} // namespace

namespace {

// Compares at one level: 1 the letters alone, 2 with their accents, 3 with their case too.
int compareAtLevel(std::string_view a, std::string_view b, int level)
{
    std::size_t i = 0, k = 0;
    while (i < a.size() && k < b.size()) {
        const char32_t x = nextCodePoint(a, i), y = nextCodePoint(b, k);
        char32_t kx = folded(x), ky = folded(y);
        if (level == 1) {
            kx = baseLetter(kx);
            ky = baseLetter(ky);
        } else if (level == 3 && kx == ky) {
            kx = isUpperCase(x);
            ky = isUpperCase(y);
        }
        if (kx != ky)
            return kx < ky ? -1 : 1;
    }
    return (i < a.size()) - (k < b.size());
}

} // namespace

int compareText(std::string_view a, std::string_view b)
{
    a = withoutTrailingBlanks(a);
    b = withoutTrailingBlanks(b);
    const int letters = compareAtLevel(a, b, 1);
    return letters != 0 ? letters : compareAtLevel(a, b, 2);
}

int orderText(std::string_view a, std::string_view b)
{
    const int equal = compareText(a, b);
    return equal != 0 ? equal : compareAtLevel(withoutTrailingBlanks(a), withoutTrailingBlanks(b), 3);
}

bool likeMatches(std::string_view text, std::string_view pattern, char32_t escape)
{
    return matchParts(foldedCodePoints(text), compilePattern(foldedCodePoints(pattern), folded(escape)));
}

void installCollation(sqlite3* db)
{
    sqlite3_create_collation(db, collationName, SQLITE_UTF8, nullptr, collate);
    sqlite3_create_collation(db, orderCollationName, SQLITE_UTF8, nullptr, collateForOrder);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "like", 2, flags, nullptr, like, nullptr, nullptr);
    sqlite3_create_function(db, "like", 3, flags, nullptr, like, nullptr, nullptr);
}

} // namespace standin
