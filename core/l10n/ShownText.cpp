/*
 * Turns stored texts, written in Chinese, into English or Spanish. A line is tried first as a
 * whole key, then against every pattern row, then as a list of weekdays, then as a translated
 * prefix before ": " with the rest translated separately. Failing all of these, it is shown
 * unchanged. Pattern keys are cut at their placeholders and matched with backtracking. Holes
 * marked {Nt} are translated recursively, bounded by kMaxDepth. formatted fills a pattern's
 * translation with given parts.
 */
#include "l10n/ShownText.h"

#include "l10n/Loc.h"
#include "l10n/Translations.h"

#include <unordered_set>
#include <vector>

namespace orvane::l10n {

namespace {

// Nested texts (a reason inside a log line inside a prefix) are few levels
// deep; the bound only guards against a pathological stored text.
constexpr int kMaxDepth = 6;

struct Hole {
    int index = 0;
    bool translate = false;
};

// A pattern key cut at its placeholders: literals[0] hole[0] literals[1] ...
struct Pattern {
    const PatternRow* row = nullptr;
    // There is always one more literal than holes, and the last literal may be empty.
    std::vector<std::string_view> literals;
    std::vector<Hole> holes;
};

// "{N}" keeps the part as it is; "{Nt}" translates it too.
Pattern parse(const PatternRow& row)
{
    Pattern p;
    p.row = &row;
    std::string_view rest = row.key;
    // For example, the key "a{0}b{1t}" gives the literals "a", "b" and "", and the holes 0 (kept)
    // and 1 (translated).
    for (;;) {
        const auto open = rest.find('{');
        // A '{' with no later '}' ends the cutting; the rest, brace included, becomes the last
        // literal.
        const auto close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            p.literals.push_back(rest);
            return p;
        }
        p.literals.push_back(rest.substr(0, open));
        std::string_view inside = rest.substr(open + 1, close - open - 1);
        Hole hole;
        if (!inside.empty() && inside.back() == 't') {
            hole.translate = true;
            inside.remove_suffix(1);
        }
        // Only the first character inside the braces is read as the index, and an empty "{}" gives
        // 0.
        hole.index = inside.empty() ? 0 : inside.front() - '0';
        p.holes.push_back(hole);
        rest.remove_prefix(close + 1);
    }
}

const std::vector<Pattern>& patterns()
{
    // Parsed once, on first use, and only read afterwards.
    static const std::vector<Pattern> all = [] {
        std::vector<Pattern> out;
        for (const PatternRow& row : patternRows()) {
            out.push_back(parse(row));
        }
        return out;
    }();
    return all;
}

// Fills `parts` with the text of each hole; every part is non-empty. Tries
// every place the next literal occurs, so a part may itself hold that
// literal.
bool matchFrom(const Pattern& p, std::string_view text, std::size_t hole, std::size_t pos,
               std::vector<std::string_view>& parts)
{
    // Once every hole is filled, the match holds only if the text is used up.
    if (hole == p.holes.size()) {
        return pos == text.size();
    }
    const std::string_view next = p.literals[hole + 1];
    const bool last = hole + 1 == p.holes.size();
    // An empty literal after a hole is allowed only after the last hole, which then takes all
    // remaining text, at least one character of it.
    if (next.empty()) {
        // Only a final hole may be open-ended.
        if (!last || pos >= text.size()) {
            return false;
        }
        parts[hole] = text.substr(pos);
        return true;
    }
    if (last) {
        // The last hole needs the text to end with the final literal and to leave it one
        // character. For example, "x{0}y" against "xy" fails because 2 < 1 + 1 + 1.
        if (text.size() < pos + 1 + next.size() || text.substr(text.size() - next.size()) != next) {
            return false;
        }
        parts[hole] = text.substr(pos, text.size() - next.size() - pos);
        return true;
    }
    // The search starts at pos + 1 so that the part is never empty. If a later hole fails, the
    // next occurrence of the literal is tried.
    for (auto at = text.find(next, pos + 1); at != std::string_view::npos; at = text.find(next, at + 1)) {
        parts[hole] = text.substr(pos, at - pos);
        if (matchFrom(p, text, hole + 1, at + next.size(), parts)) {
            return true;
        }
    }
    return false;
}

bool match(const Pattern& p, std::string_view text, std::vector<std::string_view>& parts)
{
    // The first literal must be a prefix; the first hole starts right after it.
    if (!text.starts_with(p.literals.front())) {
        return false;
    }
    parts.assign(p.holes.size(), {});
    return matchFrom(p, text, 0, p.literals.front().size(), parts);
}

// Declared ahead because filled translates its holes through shownLine.
std::string shownLine(std::string_view text, AppLanguage language, int depth);

// `target` with each "{N}" (or a key's "{Nt}") replaced by part(N).
template <typename Part>
std::string fill(std::string_view target, Part part)
{
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // A placeholder is '{', a digit, at most one more character and '}'. So "{3}" and "{3t}"
        // are replaced, while "{x}" is copied as it stands.
        const auto close = target[i] == '{' ? target.find('}', i) : std::string_view::npos;
        const bool placeholder = close != std::string_view::npos && close >= i + 2 && close <= i + 3 &&
                                 target[i + 1] >= '0' && target[i + 1] <= '9';
        if (!placeholder) {
            out += target[i];
            continue;
        }
        out += part(target[i + 1] - '0');
        // This jumps to the '}'; the loop's increment then moves past it.
        i = close;
    }
    return out;
}

std::string filled(const Pattern& p, std::string_view target, const std::vector<std::string_view>& parts,
                   AppLanguage language, int depth)
{
    return fill(target, [&](int index) {
        std::string text;
        // An index that no hole carries gives an empty text. If several holes share an index, the
        // last one wins.
        for (std::size_t h = 0; h < p.holes.size(); ++h) {
            if (p.holes[h].index == index) {
                text = p.holes[h].translate ? shownLine(parts[h], language, depth + 1) : std::string(parts[h]);
            }
        }
        return text;
    });
}

// "週一、三、五" (the schedules' Chinese list of weekdays), as the
// schedules write it in other languages: "Mon, Wed, Fri".
std::optional<std::string> weekdayList(std::string_view text, AppLanguage language)
{
    constexpr std::string_view week = "週";
    constexpr std::string_view comma = "、";
    // The seven one-character Chinese day names allowed between the '、' marks.
    static const std::unordered_set<std::string_view> days{"一", "二", "三", "四", "五", "六", "日"};
    if (!text.starts_with(week)) {
        return std::nullopt;
    }
    text.remove_prefix(week.size());
    std::string out;
    while (!text.empty()) {
        const auto end = text.find(comma);
        const std::string_view day = text.substr(0, end);
        // One piece that is not a day name rejects the whole text.
        if (!days.contains(day)) {
            return std::nullopt;
        }
        if (!out.empty()) {
            out += ", ";
        }
        out += Loc::t(day, language);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + comma.size());
    }
    // A text of "週" alone yields no days and so no result.
    return out.empty() ? std::nullopt : std::optional<std::string>(out);
}

std::string shownLine(std::string_view text, AppLanguage language, int depth)
{
    // A whole-line key wins over every pattern.
    if (const auto found = Loc::find(text, language)) {
        return std::string(*found);
    }
    if (depth > kMaxDepth || text.empty()) {
        return std::string(text);
    }
    std::vector<std::string_view> parts;
    for (const Pattern& p : patterns()) {
        if (match(p, text, parts)) {
            // Only English or Spanish reaches this point, because shownText returns Chinese text
            // at once.
            return filled(p, language == AppLanguage::en ? p.row->en : p.row->es, parts, language, depth);
        }
    }
    if (auto days = weekdayList(text, language)) {
        return *days;
    }
    constexpr std::string_view separator = ": ";
    // Each ": " is tried from the left, so the shortest translated prefix wins. A key that ends
    // with the separator comes first, since its translation carries its own punctuation; otherwise
    // the bare head is tried and the separator is added back.
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, at + 1)) {
        const std::string_view head = text.substr(0, at + separator.size());
        const std::string_view detail = text.substr(at + separator.size());
        if (const auto prefix = Loc::find(head, language)) {
            return std::string(*prefix) + shownLine(detail, language, depth + 1);
        }
        if (const auto prefix = Loc::find(text.substr(0, at), language)) {
            return std::string(*prefix) + std::string(separator) + shownLine(detail, language, depth + 1);
        }
    }
    return std::string(text);
}

}  // namespace

std::string formatted(std::string_view key, std::initializer_list<std::string_view> parts,
                      std::optional<AppLanguage> language)
{
    const AppLanguage lang = language ? *language : Loc::shared().language();
    std::string_view target = key;
    for (const PatternRow& row : patternRows()) {
        // If no row matches, or the language is Chinese, the key itself is filled.
        if (row.key == key && lang != AppLanguage::zh) {
            target = lang == AppLanguage::en ? row.en : row.es;
        }
    }
    return fill(target, [&](int index) {
        // A placeholder beyond the given parts becomes empty.
        return static_cast<std::size_t>(index) < parts.size() ? std::string(*(parts.begin() + index)) : std::string();
    });
}

std::string shownText(std::string_view stored, std::optional<AppLanguage> language)
{
    const AppLanguage lang = language ? *language : Loc::shared().language();
    if (lang == AppLanguage::zh) {
        return std::string(stored);
    }
    // A single line, or a multi-line text that is itself a key, is translated as one line.
    if (stored.find('\n') == std::string_view::npos || Loc::find(stored, lang)) {
        return shownLine(stored, lang, 0);
    }
    // Several reports in one text (threshold warnings raised together).
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto end = stored.find('\n', start);
        // On the last pass end is npos, so substr takes the rest. A trailing '\n' therefore yields
        // a final empty line.
        out += shownLine(stored.substr(start, end - start), lang, 0);
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

}  // namespace orvane::l10n
