#include "polish.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace velmora_server {
namespace {

using Words = std::vector<std::string>;
using Rules = std::vector<std::pair<Words, Words>>;

const Words kFillers = {"uh", "um", "uhm", "umm", "uh-huh", "er", "erm", "ah", "hmm", "mm", "mhm"};
const Words kQuestionOpeners = {"what", "why", "how", "when", "where", "who", "which", "whose", "is",  "are",
                                "am",   "do",  "does", "did", "can",   "could", "would", "will",  "should", "shall"};

const Rules kFormal = {
    {{"don't"}, {"do", "not"}},     {{"doesn't"}, {"does", "not"}}, {{"didn't"}, {"did", "not"}},
    {{"can't"}, {"cannot"}},        {{"won't"}, {"will", "not"}},   {{"isn't"}, {"is", "not"}},
    {{"aren't"}, {"are", "not"}},   {{"wasn't"}, {"was", "not"}},   {{"weren't"}, {"were", "not"}},
    {{"couldn't"}, {"could", "not"}}, {{"wouldn't"}, {"would", "not"}}, {{"shouldn't"}, {"should", "not"}},
    {{"i'm"}, {"i", "am"}},         {{"i've"}, {"i", "have"}},      {{"i'll"}, {"i", "will"}},
    {{"i'd"}, {"i", "would"}},      {{"it's"}, {"it", "is"}},       {{"that's"}, {"that", "is"}},
    {{"you're"}, {"you", "are"}},   {{"we're"}, {"we", "are"}},     {{"they're"}, {"they", "are"}},
    {{"let's"}, {"let", "us"}},     {{"gonna"}, {"going", "to"}},   {{"wanna"}, {"want", "to"}},
    {{"gotta"}, {"have", "to"}},    {{"kinda"}, {"kind", "of"}},    {{"yeah"}, {"yes"}},
    {{"yep"}, {"yes"}},             {{"nope"}, {"no"}},             {{"okay"}, {"very", "well"}},
};

const Rules kInformal = {
    {{"do", "not"}, {"don't"}},   {{"does", "not"}, {"doesn't"}}, {{"did", "not"}, {"didn't"}},
    {{"can", "not"}, {"can't"}},  {{"cannot"}, {"can't"}},        {{"will", "not"}, {"won't"}},
    {{"is", "not"}, {"isn't"}},   {{"are", "not"}, {"aren't"}},   {{"was", "not"}, {"wasn't"}},
    {{"i", "am"}, {"i'm"}},       {{"i", "have"}, {"i've"}},      {{"i", "will"}, {"i'll"}},
    {{"it", "is"}, {"it's"}},     {{"that", "is"}, {"that's"}},   {{"you", "are"}, {"you're"}},
    {{"we", "are"}, {"we're"}},   {{"they", "are"}, {"they're"}}, {{"let", "us"}, {"let's"}},
};

Words split_words(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    words.push_back(w);
  }
  return words;
}

bool contains(const Words& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

Words apply_rules(const Words& words, const Rules& rules) {
  Words out;
  for (std::size_t i = 0; i < words.size();) {
    const std::pair<Words, Words>* hit = nullptr;
    for (const auto& rule : rules) {
      const Words& from = rule.first;
      if (i + from.size() <= words.size() && std::equal(from.begin(), from.end(), words.begin() + i)) {
        if (!hit || from.size() > hit->first.size()) hit = &rule;
      }
    }
    if (hit) {
      out.insert(out.end(), hit->second.begin(), hit->second.end());
      i += hit->first.size();
    } else {
      out.push_back(words[i++]);
    }
  }
  return out;
}

Words drop_fillers_and_repeats(const Words& words) {
  Words out;
  for (const auto& w : words) {
    if (contains(kFillers, w)) continue;
    if (!out.empty() && out.back() == w) continue;
    out.push_back(w);
  }
  return out;
}

std::string sentence(Words words, char end) {
  if (words.empty()) return "";
  if (end == '.' && contains(kQuestionOpeners, words.front())) end = '?';
  for (auto& w : words) {
    if (w == "i" || w.rfind("i'", 0) == 0) w[0] = 'I';
  }
  words.front()[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words.front()[0])));
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  
  return text + end;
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
    case Enhancement::None: return "NONE";
    case Enhancement::Light: return "LIGHT";
    case Enhancement::Standard: return "STANDARD";
    case Enhancement::Heavy: return "HEAVY";
  }
  return "STANDARD";
}

bool is_writing_style(const std::string& style) {
  return style == "AUTO" || style == "FORMAL" || style == "INFORMAL" || style == "CHEEKY";
}

std::string polish(const std::string& raw, Enhancement level, const std::string& writing_style) {
  if (level == Enhancement::None) return raw;
  Words words = split_words(raw);
  if (level == Enhancement::Light) return sentence(words, '.');
  words = drop_fillers_and_repeats(words);
  char end = '.';
  if (level == Enhancement::Heavy) {
    if (writing_style == "FORMAL") words = apply_rules(words, kFormal);
    if (writing_style == "INFORMAL" || writing_style == "CHEEKY") words = apply_rules(words, kInformal);
    if (writing_style == "CHEEKY") end = '!';
  }
  return sentence(words, end);
}

std::vector<std::string> split_tokens(const std::string& text) {
  // A piece starts at a run of spaces that follows a word; the spaces lead the next word.
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
