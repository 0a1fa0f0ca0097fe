// FileTranscriber::dropIntroStockPhrases: invented stock sentences out of a file's word list.
#include <string>
#include <string_view>

#include "core/CoreLog.h"
#include "core/FileTranscriber.h"
#include "core/HallucinationFilter.h"
#include "core/UnicodeText.h"
#include "platform/foundation/text/Unicode.h"

namespace quindle::core {
namespace {

struct Sentence {
  std::size_t first = 0;  // line indices first … end - 1
  std::size_t end = 0;
  std::string text;  // the lines' texts joined by single spaces, whatever their glue
};

std::vector<Sentence> sentencesOf(const std::vector<TimedText>& lines) {
  std::vector<Sentence> sentences;
  Sentence current;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > current.first) current.text.push_back(' ');
    current.text += lines[i].text;
    const std::string_view text = lines[i].text;
    if (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
      current.end = i + 1;
      sentences.push_back(std::move(current));
      current = Sentence{i + 1, i + 1, {}};
    }
  }
  if (current.first < lines.size()) {
    current.end = lines.size();
    sentences.push_back(std::move(current));
  }
  return sentences;
}

// Lower-cased, trimmed of punctuation, blanks and dashes; line breaks are kept.
std::u32string comparisonForm(std::string_view text) {
  std::u32string decoded = unicode::decode(text);
  for (char32_t& c : decoded) c = platform::unicode::toLower(c);
  const auto trimmed = unicode::trim(std::u32string_view(decoded), [](char32_t c) {
    return unicode::isWhiteSpace(c) || std::u32string_view(U".,!?… -").find(c) != std::u32string_view::npos;
  });
  return std::u32string(trimmed);
}

}  // namespace

std::vector<TimedText> FileTranscriber::dropIntroStockPhrases(const std::vector<TimedText>& lines) {
  const std::vector<Sentence> sentences = sentencesOf(lines);
  std::vector<char> dropSentence(sentences.size(), 0);
  std::vector<char> stock(sentences.size(), 0);
  std::vector<std::u32string> form(sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    stock[i] = HallucinationFilter::isStockPhrase(sentences[i].text) ? 1 : 0;
    form[i] = comparisonForm(sentences[i].text);
  }

  std::size_t firstKept = 0;
  while (firstKept < sentences.size() && stock[firstKept]) dropSentence[firstKept++] = 1;

  for (std::size_t i = firstKept; i < sentences.size(); ++i) {
    if (form[i] == U"amen") dropSentence[i] = 1;
  }

  std::size_t i = firstKept;
  while (i < sentences.size()) {
    if (!stock[i]) {
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    while (next < sentences.size() && form[next] == form[i]) ++next;
    if (next - i >= 2) {
      for (std::size_t k = i; k < next; ++k) dropSentence[k] = 1;
    }
    i = next;
  }

  std::vector<TimedText> kept;
  kept.reserve(lines.size());
  std::size_t dropped = 0;
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    if (dropSentence[s]) {
      dropped += sentences[s].end - sentences[s].first;
      continue;
    }
    kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(sentences[s].first),
                lines.begin() + static_cast<std::ptrdiff_t>(sentences[s].end));
  }
  if (dropped > 0) {
    CoreLog::write("file: dropped " + std::to_string(dropped) + " words of invented stock sentences");
  }
  return kept;
}

}  // namespace quindle::core
