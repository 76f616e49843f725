/*
 * Turns recognised speech into finished text word by word, either in one call or as a stream of
 * parts. Words are split and lower-cased, then filtered for fillers and repeats, rewritten by a
 * style table, and finally given capitals, spaces and an end mark. A stream carries its state
 * between calls: undecided words wait in one queue, and the newest decided word is held so that
 * the end mark can be attached to it. Parts must therefore be added in spoken order, with the
 * closing call made once after the last.
 */
#include "polish.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace velmora_server {
namespace {

using Words = std::vector<std::string>;
using Rules = std::vector<std::pair<Words, Words>>;

// Matched against whole lower-cased words, so a filler with punctuation attached, such as "um,",
// is kept.
const Words kFillers = {"uh", "um", "uhm", "umm", "uh-huh", "er", "erm", "ah", "hmm", "mm", "mhm"};
const Words kQuestionOpeners = {"what",  "why",   "how",   "when", "where",  "who",  "which",
                                "whose", "is",    "are",   "am",   "do",     "does", "did",
                                "can",   "could", "would", "will", "should", "shall"};

// Every left side is a single word, so formal text never has to wait for a following word.
const Rules kFormal = {
    {{"don't"}, {"do", "not"}},
    {{"doesn't"}, {"does", "not"}},
    {{"didn't"}, {"did", "not"}},
    {{"can't"}, {"cannot"}},
    {{"won't"}, {"will", "not"}},
    {{"isn't"}, {"is", "not"}},
    {{"aren't"}, {"are", "not"}},
    {{"wasn't"}, {"was", "not"}},
    {{"weren't"}, {"were", "not"}},
    {{"couldn't"}, {"could", "not"}},
    {{"wouldn't"}, {"would", "not"}},
    {{"shouldn't"}, {"should", "not"}},
    {{"i'm"}, {"i", "am"}},
    {{"i've"}, {"i", "have"}},
    {{"i'll"}, {"i", "will"}},
    {{"i'd"}, {"i", "would"}},
    {{"it's"}, {"it", "is"}},
    {{"that's"}, {"that", "is"}},
    {{"you're"}, {"you", "are"}},
    {{"we're"}, {"we", "are"}},
    {{"they're"}, {"they", "are"}},
    {{"let's"}, {"let", "us"}},
    {{"gonna"}, {"going", "to"}},
    {{"wanna"}, {"want", "to"}},
    {{"gotta"}, {"have", "to"}},
    {{"kinda"}, {"kind", "of"}},
    {{"yeah"}, {"yes"}},
    {{"yep"}, {"yes"}},
    {{"nope"}, {"no"}},
    {{"okay"}, {"very", "well"}},
};

// Most left sides span two words, so the last word of a part stays queued until its successor or
// the end arrives.
const Rules kInformal = {
    {{"do", "not"}, {"don't"}},  {{"does", "not"}, {"doesn't"}}, {{"did", "not"}, {"didn't"}},
    {{"can", "not"}, {"can't"}}, {{"cannot"}, {"can't"}},        {{"will", "not"}, {"won't"}},
    {{"is", "not"}, {"isn't"}},  {{"are", "not"}, {"aren't"}},   {{"was", "not"}, {"wasn't"}},
    {{"i", "am"}, {"i'm"}},      {{"i", "have"}, {"i've"}},      {{"i", "will"}, {"i'll"}},
    {{"it", "is"}, {"it's"}},    {{"that", "is"}, {"that's"}},   {{"you", "are"}, {"you're"}},
    {{"we", "are"}, {"we're"}},  {{"they", "are"}, {"they're"}}, {{"let", "us"}, {"let's"}},
};

Words split_words(const std::string& text) {
    Words words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes above 127 can be as plain char.
        std::transform(w.begin(), w.end(), w.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        words.push_back(w);
    }
    return words;
}

bool contains(const Words& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::size_t longest_rule(const Rules& rules) {
    std::size_t n = 1;
    for (const auto& rule : rules) n = std::max(n, rule.first.size());
    return n;
}

// Null means the words stay as they are: below Heavy, and for "AUTO" or any style not named here.
const Rules* style_rules(Enhancement level, const std::string& style) {
    if (level != Enhancement::Heavy) return nullptr;
    if (style == "FORMAL") return &kFormal;
    if (style == "INFORMAL" || style == "CHEEKY") return &kInformal;
    return nullptr;
}

}  // namespace

std::optional<Enhancement> parse_enhancement(const std::string& text) {
    if (text == "NONE") return Enhancement::None;
    if (text == "LIGHT") return Enhancement::Light;
    if (text == "STANDARD") return Enhancement::Standard;
    if (text == "HEAVY") return Enhancement::Heavy;
    return std::nullopt;
}

const char* enhancement_name(Enhancement level) {
    switch (level) {
        case Enhancement::None:
            return "NONE";
        case Enhancement::Light:
            return "LIGHT";
        case Enhancement::Standard:
            return "STANDARD";
        case Enhancement::Heavy:
            return "HEAVY";
    }
    return "STANDARD";
}

bool is_writing_style(const std::string& style) {
    return style == "AUTO" || style == "FORMAL" || style == "INFORMAL" || style == "CHEEKY";
}

PolishStream::PolishStream(Enhancement level, std::string writing_style)
    : level_(level), style_(std::move(writing_style)) {}

std::vector<std::string> PolishStream::add(const std::string& raw_part) {
    std::vector<std::string> tokens;
    for (auto& w : split_words(raw_part)) {
        if (level_ == Enhancement::Standard || level_ == Enhancement::Heavy) {
            // A skipped filler leaves last_kept_ alone, so "the um the" still collapses to one
            // "the". A run such as "no no no" shrinks to a single "no".
            if (contains(kFillers, w) || w == last_kept_) continue;
            // Must be copied before the move below empties w. As a member it also catches a repeat
            // at the start of the next part.
            last_kept_ = w;
        }
        kept_.push_back(std::move(w));
    }
    take(tokens, false);
    return tokens;
}

std::vector<std::string> PolishStream::finish() {
    std::vector<std::string> tokens;
    take(tokens, true);
    if (!held_.empty()) {
        char end = level_ == Enhancement::Heavy && style_ == "CHEEKY" ? '!' : '.';
        // first_ is the opening word after the style rules: "is it raining" ends with "?", while
        // an opener contracted to "isn't" is not in the list and gets a full stop.
        if (end == '.' && contains(kQuestionOpeners, first_)) end = '?';
        tokens.push_back(emit(std::move(held_)) + end);
        // A moved-from string has no guaranteed content, and emptiness is what marks that nothing
        // is held.
        held_.clear();
    }
    return tokens;
}

// Runs the style rules over the kept words as far as later words cannot change the outcome (a
// rule may span the next word), and sends every finished word but the newest.
void PolishStream::take(std::vector<std::string>& tokens, bool last) {
    const Rules* rules = style_rules(level_, style_);
    const std::size_t lookahead = rules ? longest_rule(*rules) : 1;
    static const Rules kNoRules;
    const Rules& list = rules ? *rules : kNoRules;
    std::size_t i = 0;
    Words done;
    // Stops while a rule could still need an unseen word. With the informal table the lookahead is
    // 2: after "i do", "i" is decided but "do" waits, and a following "not" then makes "don't". On
    // the last call the queue is drained completely.
    while (i < kept_.size() && (last || kept_.size() - i >= lookahead)) {
        const std::pair<Words, Words>* hit = nullptr;
        for (const auto& rule : list) {
            const Words& from = rule.first;
            const auto at = kept_.begin() + static_cast<std::ptrdiff_t>(i);
            // The length test comes first so that std::equal never reads past the queue, which can
            // happen when the last call looks at a short tail.
            if (i + from.size() <= kept_.size() && std::equal(from.begin(), from.end(), at)) {
                // The longest match wins; between equal lengths the earlier rule stays, because
                // the comparison is strict.
                if (!hit || from.size() > hit->first.size()) hit = &rule;
            }
        }
        if (hit) {
            // Replacements go straight to the output and are not matched again, so no rule can act
            // on another's result.
            done.insert(done.end(), hit->second.begin(), hit->second.end());
            i += hit->first.size();
        } else {
            done.push_back(kept_[i++]);
        }
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& w : done) {
        // Each new word releases the one before it: with "so" held, "it" and "is" send "so" and
        // "it" and leave "is" held.
        if (!held_.empty()) tokens.push_back(emit(std::move(held_)));
        held_ = std::move(w);
    }
    // Unpolished text ends without punctuation, so its newest word is final too.
    if (level_ == Enhancement::None && !held_.empty()) {
        tokens.push_back(emit(std::move(held_)));
        held_.clear();
    }
}

// A finished word as its token: capitals for "I" and the first word, a space before all others.
std::string PolishStream::emit(std::string word) {
    if (level_ == Enhancement::None) {
        const bool first = !any_;
        any_ = true;
        return (first ? "" : " ") + word;
    }
    // rfind from position 0 is a prefix test, covering "i'm", "i've" and the like but not "it".
    if (word == "i" || word.rfind("i'", 0) == 0) word[0] = 'I';
    if (!any_) {
        // Lowered again because the step above may have made it "I", while the question openers
        // are lower case.
        first_ = word;
        std::transform(first_.begin(), first_.end(), first_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        any_ = true;
        return word;
    }
    return " " + word;
}

std::string polish(const std::string& raw, Enhancement level, const std::string& writing_style) {
    // Returned before any splitting, so the raw text keeps its own case and spacing.
    if (level == Enhancement::None) return raw;
    PolishStream stream(level, writing_style);
    std::string text;
    for (const auto& t : stream.add(raw)) text += t;
    for (const auto& t : stream.finish()) text += t;
    return text;
}

std::vector<std::string> split_tokens(const std::string& text) {
    // A piece starts at a run of spaces that follows a word; the spaces lead the next word.
    std::vector<std::string> tokens;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the first space of a run cuts: "a  b" gives "a" and "  b". Leading spaces stay with
        // the first word, and trailing ones form a last piece of their own.
        if (text[i] == ' ' && i > 0 && text[i - 1] != ' ' && !current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
        current += text[i];
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

}  // namespace velmora_server
