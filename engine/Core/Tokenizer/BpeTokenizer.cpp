/*
 * Loads a byte-level BPE vocabulary from JSON and converts between text and token ids. Loading
 * fills lookup tables in a fixed order: vocabulary, single-byte tokens, merges, then added tokens,
 * since the middle two resolve their texts through the vocabulary. Encoding cuts the text at added
 * tokens, splits what lies between into word-like pieces and merges each piece's bytes by rank.
 * Decoding joins the bytes stored for each id and repairs the result as UTF-8. The conversion
 * methods are const and only read the tables.
 */
#include "engine/Core/Tokenizer/BpeTokenizer.h"

#include "platform/foundation/json/Json.h"
#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <queue>

namespace quindle::engine {

namespace unicode = platform::unicode;
namespace utf8 = platform::utf8;
namespace {

using Json = platform::json::Value;

// Ids above this are refused: no Whisper vocabulary comes near it, and a larger id in a file would
// only make us allocate tables for nothing.
constexpr std::int64_t kMaxTokenId = (1 << 24) - 1;

// The tables are indexed by id, so an id also has to stay near the file's own count of tokens. A
// vocabulary pruned for a small model keeps its tokens' ids and leaves gaps (Whisper's ids end at
// 51865, whatever is left out); a few hundred bytes naming id 6666249 would otherwise cost half a
// gigabyte of empty slots.
constexpr std::int64_t kMaxIdGap = 1 << 17;

// The byte-level alphabet: printable Latin-1 bytes stand for themselves, the other 68 byte values are
// moved to U+0100 and up, in byte order, so that every token text is printable.
struct ByteAlphabet {
  // Bytes 0x00 to 0x20 are the first 33 moved values, so a newline (0x0A) becomes U+010A and a
  // space (0x20) becomes U+0120.
  std::array<char32_t, 256> charOfByte{};
  std::unordered_map<char32_t, unsigned char> byteOfChar;

  ByteAlphabet() {
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      charOfByte[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
      byteOfChar[charOfByte[static_cast<std::size_t>(b)]] = static_cast<unsigned char>(b);
    }
  }
};

// Built on the first call and shared afterwards; the language makes the initialization of a local
// static thread-safe.
const ByteAlphabet& byteAlphabet() {
  static const ByteAlphabet alphabet;
  return alphabet;
}

bool isWhitespace(char32_t c) {
  // The Unicode White_Space property, which is what `\s` matches in the pre-tokenizer's pattern.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLetter(char32_t c) { return unicode::isLetter(c); }

bool isNumber(char32_t c) { return unicode::isNumber(c); }

// Defined as the complement of the other three classes, so every character belongs to some class
// and preTokenize advances at each step.
bool isOther(char32_t c) { return !isWhitespace(c) && !isLetter(c) && !isNumber(c); }

// Splits text the way the byte-level pre-tokenizer's pattern does:
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// Alternatives are tried in order at each position, as a backtracking matcher would.
std::vector<std::u32string_view> preTokenize(std::u32string_view s) {
  // The pieces are views into `s`, so the caller has to keep that buffer alive while it uses them.
  std::vector<std::u32string_view> pieces;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto runOf = [&](std::size_t from, bool (*pred)(char32_t)) {
    std::size_t j = from;
    while (j < n && pred(s[j])) ++j;
    return j;
  };
  while (i < n) {
    // `end == i` means that no alternative has matched yet; each later stage runs only while that
    // holds.
    std::size_t end = i;
    // Only lower-case suffixes after an ASCII apostrophe match: "don't" gives "don" and "'t",
    // while in "'S" the apostrophe and the letter become separate pieces.
    if (s[i] == U'\'' && i + 1 < n) {
      const char32_t a = s[i + 1];
      if (a == U's' || a == U't' || a == U'm' || a == U'd') {
        end = i + 2;
      } else if (i + 2 < n) {
        const char32_t b = s[i + 2];
        if ((a == U'r' && b == U'e') || (a == U'v' && b == U'e') || (a == U'l' && b == U'l')) end = i + 3;
      }
    }
    if (end == i) {
      // One leading space joins the run after it. If a second whitespace character follows, no
      // class matches at `start` and the whitespace stage below takes over.
      const std::size_t start = (s[i] == U' ' && i + 1 < n) ? i + 1 : i;
      for (auto pred : {isLetter, isNumber, isOther}) {
        if (start < n && pred(s[start])) {
          end = runOf(start, pred);
          break;
        }
      }
    }
    if (end == i) {
      const std::size_t wsEnd = runOf(i, isWhitespace);
      // Whitespace at the end of the text, or a single whitespace character, is taken whole. For
      // "a  b" with two spaces the run has length 2, so one space becomes a piece and the other
      // goes into " b".
      if (wsEnd == n || wsEnd - i == 1) {
        end = wsEnd;
      } else {
        end = wsEnd - 1;  // leave the last space to lead the following word
      }
    }
    pieces.push_back(s.substr(i, end - i));
    i = end;
  }
  return pieces;
}

std::string describe(const Json& j) {
  std::string text = j.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// An empty `path` stands for the document root; otherwise errors name the member as "model.vocab".
// The reference points into `object`, which must outlive it.
const Json& member(const Json& object, const char* key, const std::string& path) {
  if (!object.is_object()) throw TokenizerError("tokenizer.json: '" + path + "' must be an object");
  const auto it = object.find(key);
  if (it == object.end()) {
    throw TokenizerError("tokenizer.json: member '" + (path.empty() ? "" : path + ".") + key + "' is missing");
  }
  return *it;
}

// The largest id a file of `tokens` entries may use.
std::int64_t maxTokenId(std::size_t tokens) {
  // The count is clamped before the cast and the addition, so neither can overflow. A file of 3
  // tokens may use ids up to 3 + 131072 - 1 = 131074, and no file goes beyond kMaxTokenId.
  return std::min(kMaxTokenId, static_cast<std::int64_t>(std::min<std::size_t>(tokens, kMaxTokenId)) + kMaxIdGap - 1);
}

// Accepted ids are non-negative and below 2^24, which is why the narrowing to int here and the
// casts to size_t when indexing the tables lose nothing.
int tokenId(const Json& value, const std::string& what, std::size_t tokens) {
  if (!value.is_number_integer()) {
    throw TokenizerError("tokenizer.json: id of " + what + " is " + describe(value) + ", not an integer");
  }
  const auto id = value.get<std::int64_t>();
  const auto maxId = maxTokenId(tokens);
  if (id < 0 || id > maxId) {
    throw TokenizerError("tokenizer.json: id " + std::to_string(id) + " of " + what + " is out of range 0..." +
                         std::to_string(maxId) + " for a file of " + std::to_string(tokens) + " tokens");
  }
  return static_cast<int>(id);
}

// A token text of the configuration: a string, an object with "content", or null.
std::optional<std::string> configToken(const Json& config, const char* key) {
  // A missing key and a null both mean "not configured". An object without a string "content"
  // falls through to the error. The caller has already checked that `config` is an object.
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    const auto content = it->find("content");
    if (content != it->end() && content->is_string()) return content->get<std::string>();
  }
  throw TokenizerError(std::string("tokenizer_config.json: '") + key + "' is " + describe(*it) + ", not a token text");
}

Json parse(std::string_view text, const char* file) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Rethrown as TokenizerError so that malformed JSON reaches the caller as the same type as the
    // structural errors.
    throw TokenizerError(std::string(file) + " is not valid JSON: " + e.what());
  }
}

std::uint64_t pairKey(int left, int right) {
  // The left id fills the upper 32 bits, so (1, 2) gives 0x0000000100000002 and differs from (2,
  // 1). Going through uint32_t keeps a sign extension from spilling into the other half.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

}  // namespace

// Any defect in the input throws before the tokenizer is returned, so a caller never receives
// partly filled tables. `data` has to stay alive throughout, as the references taken below point
// into it.
std::shared_ptr<const BpeTokenizer> BpeTokenizer::fromJson(std::string_view tokenizerJson,
                                                           std::optional<std::string_view> configJson) {
  const Json data = parse(tokenizerJson, "tokenizer.json");
  auto tok = std::make_shared<BpeTokenizer>();
  const auto& alphabet = byteAlphabet();

  const Json& model = member(data, "model", "");
  const Json& type = member(model, "type", "model");
  if (!type.is_string() || type.get<std::string>() != "BPE") {
    throw TokenizerError("tokenizer.json: model type " + describe(type) + " is not supported, expected \"BPE\"");
  }
  const Json& vocab = member(model, "vocab", "model");
  if (!vocab.is_object()) throw TokenizerError("tokenizer.json: 'model.vocab' must be an object");
  const Json& merges = member(model, "merges", "model");
  if (!merges.is_array()) throw TokenizerError("tokenizer.json: 'model.merges' must be an array");
  const auto added = data.find("added_tokens");
  const bool hasAdded = added != data.end() && !added->is_null();
  if (hasAdded && !added->is_array()) throw TokenizerError("tokenizer.json: 'added_tokens' must be an array");
  // A token listed in both places is counted twice; the sum serves only to bound the ids and to
  // word the error.
  const std::size_t tokens = vocab.size() + (hasAdded ? added->size() : 0);

  // Stores an id's text and its decoded bytes. Both tables grow together and keep the same length;
  // ids skipped by a gap remain empty slots.
  auto placeId = [&](int id, const std::string& text, bool added) {
    if (static_cast<std::size_t>(id) >= tok->tokenOfId_.size()) {
      tok->tokenOfId_.resize(static_cast<std::size_t>(id) + 1);
      tok->bytesOfId_.resize(static_cast<std::size_t>(id) + 1);
    }
    auto& slot = tok->tokenOfId_[static_cast<std::size_t>(id)];
    // Two vocabulary entries may not share an id, but an added token may take over a slot that is
    // already filled.
    if (slot && !added) {
      throw TokenizerError("tokenizer.json: tokens '" + *slot + "' and '" + text + "' share the id " +
                           std::to_string(id));
    }
    slot = text;
    std::string bytes;
    // An added token's text is already plain. A vocabulary text is mapped back through the
    // alphabet, so U+0120 followed by "the" is stored as " the".
    if (added) {
      bytes = text;
    } else {
      const auto chars = utf8::decode(text).value_or(std::u32string{});
      for (char32_t c : chars) {
        const auto it = alphabet.byteOfChar.find(c);
        if (it == alphabet.byteOfChar.end()) {
          bytes = text;  // not a byte-level token: its text stands for itself
          break;
        }
        bytes.push_back(static_cast<char>(it->second));
      }
    }
    tok->bytesOfId_[static_cast<std::size_t>(id)] = std::move(bytes);
  };

  for (const auto& [text, value] : vocab.items()) {
    const int id = tokenId(value, "token '" + text + "'", tokens);
    tok->idOfToken_.emplace(text, id);
    placeId(id, text, false);
  }

  // All 256 byte values must have a token. This lets appendPieceIds index the table without a
  // check and means that encoding never has to fall back to the unknown token.
  tok->byteTokenId_.resize(256);
  for (int b = 0; b < 256; ++b) {
    std::string text;
    utf8::append(text, alphabet.charOfByte[static_cast<std::size_t>(b)]);
    const auto it = tok->idOfToken_.find(text);
    if (it == tok->idOfToken_.end()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      throw TokenizerError("tokenizer.json: the vocabulary lacks the token '" + text + "' of byte " + hex);
    }
    tok->byteTokenId_[static_cast<std::size_t>(b)] = it->second;
  }

  // The rank is the position in the list, and a lower rank is merged earlier when encoding.
  int rank = 0;
  for (const auto& entry : merges) {
    std::string left, right;
    const std::string where = "merge " + std::to_string(rank) + " (" + describe(entry) + ")";
    if (entry.is_string()) {
      const auto text = entry.get<std::string>();
      const auto space = text.find(' ');
      // Exactly one space with text on both sides is accepted: " a", "a " and "a b c" are all
      // refused. A space byte inside a byte-level token is written as U+0120, so it does not clash
      // with the separator.
      if (space == std::string::npos || space == 0 || space + 1 >= text.size() ||
          text.find(' ', space + 1) != std::string::npos) {
        throw TokenizerError("tokenizer.json: " + where + " is not two tokens separated by one space");
      }
      left = text.substr(0, space);
      right = text.substr(space + 1);
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      left = entry[0].get<std::string>();
      right = entry[1].get<std::string>();
    } else {
      throw TokenizerError("tokenizer.json: " + where + " is neither \"left right\" nor [left, right]");
    }
    // Only vocabulary tokens are known at this point, so a merge that relies on a token listed
    // solely in added_tokens is refused. Requiring the joined text as well gives every merged
    // symbol an id, and encoding can work on ids alone.
    const auto l = tok->idOfToken_.find(left);
    const auto r = tok->idOfToken_.find(right);
    const auto m = tok->idOfToken_.find(left + right);
    if (l == tok->idOfToken_.end() || r == tok->idOfToken_.end()) {
      throw TokenizerError("tokenizer.json: " + where + " uses '" + (l == tok->idOfToken_.end() ? left : right) +
                           "', which is not in the vocabulary");
    }
    if (m == tok->idOfToken_.end()) {
      throw TokenizerError("tokenizer.json: " + where + " makes '" + left + right +
                           "', which is not in the vocabulary");
    }
    // The first listing of a pair decides its rank.
    tok->merges_.emplace(pairKey(l->second, r->second), Merge{rank, m->second});
    // Repeated pairs advance the rank too, so it stays equal to the entry's position in the file.
    ++rank;
  }

  if (hasAdded) {
    std::size_t index = 0;
    for (const auto& entry : *added) {
      const std::string path = "added_tokens[" + std::to_string(index++) + "]";
      const Json& content = member(entry, "content", path);
      // An empty text would match at every position with length 0, and the scan in encode would
      // never move forward.
      if (!content.is_string() || content.get<std::string>().empty()) {
        throw TokenizerError("tokenizer.json: '" + path + ".content' must be a non-empty string");
      }
      const auto text = content.get<std::string>();
      const int id = tokenId(member(entry, "id", path), "added token '" + text + "'", tokens);
      // The last listing of a text wins and also replaces a vocabulary entry with the same text.
      // The byte and merge tables were resolved earlier and keep the ids they found then.
      tok->addedTokens_[text] = id;
      tok->idOfToken_[text] = id;
      placeId(id, text, true);
    }
  }
  // Leaves the distinct lengths in descending order, for example 5, 9, 9, 12 becomes 12, 9, 5, so
  // that the first hit in longestAddedTokenAt is the longest one.
  for (const auto& [text, id] : tok->addedTokens_) tok->addedTokenLengths_.push_back(text.size());
  std::sort(tok->addedTokenLengths_.begin(), tok->addedTokenLengths_.end(), std::greater<>());
  tok->addedTokenLengths_.erase(std::unique(tok->addedTokenLengths_.begin(), tok->addedTokenLengths_.end()),
                                tok->addedTokenLengths_.end());

  if (configJson) {
    const Json config = parse(*configJson, "tokenizer_config.json");
    if (!config.is_object()) throw TokenizerError("tokenizer_config.json must hold an object");
    tok->bosToken_ = configToken(config, "bos_token");
    tok->eosToken_ = configToken(config, "eos_token");
    tok->unknownToken_ = configToken(config, "unk_token");
  }
  // The configuration takes precedence; the model's own "unk_token" is used only when the
  // configuration gives none.
  if (!tok->unknownToken_) {
    if (const auto unk = model.find("unk_token"); unk != model.end() && unk->is_string()) {
      tok->unknownToken_ = unk->get<std::string>();
    }
  }
  return tok;
}

// Does one hash lookup per distinct token length instead of comparing with each added token.
// `length` is written only on a match.
std::optional<int> BpeTokenizer::longestAddedTokenAt(std::string_view text, std::size_t at, std::size_t& length) const {
  for (std::size_t len : addedTokenLengths_) {
    // Near the end of the text, substr would return fewer than `len` bytes. That could match a
    // shorter token while reporting the longer length.
    if (at + len > text.size()) continue;
    const auto it = addedTokens_.find(std::string(text.substr(at, len)));
    if (it != addedTokens_.end()) {
      length = len;
      return it->second;
    }
  }
  return std::nullopt;
}

// Starts with one symbol per byte and repeatedly joins the adjacent pair of lowest rank. With
// merges (l, o) and (lo, w), "low" starts as l, o, w; the first merge turns symbol 0 into "lo" and
// links it to symbol 2, which queues (lo, w), and the second leaves the single symbol "low".
void BpeTokenizer::appendPieceIds(std::string_view piece, std::vector<int>& out) const {
  struct Symbol {
    int id;
    int prev;
    int next;
  };
  // A doubly linked list kept in an array, with -1 for no neighbour. Symbols never move, so queue
  // entries can refer to them by index.
  std::vector<Symbol> symbols;
  symbols.reserve(piece.size());
  for (std::size_t k = 0; k < piece.size(); ++k) {
    const auto b = static_cast<unsigned char>(piece[k]);
    symbols.push_back({byteTokenId_[b], static_cast<int>(k) - 1, k + 1 < piece.size() ? static_cast<int>(k) + 1 : -1});
  }
  struct Candidate {
    int rank;
    int pos;
    int left;
    int right;
    // Together with std::greater this puts the lowest rank on top and, among equal ranks, the
    // leftmost pair. If (a, a) merges, "aaa" becomes "aa" and "a", not "a" and "aa".
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  // Queues the pair starting at `pos` if a merge exists for it. The ids are recorded with it so
  // that the loop below can tell whether the pair still stands. A `pos` of -1, the neighbour
  // before the first symbol, is ignored.
  auto consider = [&](int pos) {
    if (pos < 0 || symbols[static_cast<std::size_t>(pos)].next < 0) return;
    const int right = symbols[static_cast<std::size_t>(pos)].next;
    const int l = symbols[static_cast<std::size_t>(pos)].id;
    const int r = symbols[static_cast<std::size_t>(right)].id;
    const auto it = merges_.find(pairKey(l, r));
    if (it != merges_.end()) queue.push({it->second.rank, pos, l, r});
  };
  for (int k = 0; k < static_cast<int>(symbols.size()); ++k) consider(k);
  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    auto& s = symbols[static_cast<std::size_t>(c.pos)];
    // Stale entries: the symbol was merged away or changed since the pair was queued.
    if (s.id != c.left || s.next < 0 || symbols[static_cast<std::size_t>(s.next)].id != c.right) continue;
    // Kept because `s.next` is redirected past this symbol below, while its links and id are still
    // needed.
    const int victim = s.next;
    s.id = merges_.at(pairKey(c.left, c.right)).result;
    s.next = symbols[static_cast<std::size_t>(victim)].next;
    if (s.next >= 0) symbols[static_cast<std::size_t>(s.next)].prev = c.pos;
    // Real ids are never negative, so -1 makes every pair still queued from this position fail the
    // stale test.
    symbols[static_cast<std::size_t>(victim)].id = -1;
    // A merge creates new pairs only with its two neighbours; all other queued pairs stay valid.
    consider(s.prev);
    consider(c.pos);
  }
  // A merge keeps the left symbol's position, so index 0 always remains the head of the list. An
  // empty piece adds nothing.
  for (int k = symbols.empty() ? -1 : 0; k >= 0; k = symbols[static_cast<std::size_t>(k)].next) {
    out.push_back(symbols[static_cast<std::size_t>(k)].id);
  }
}

std::vector<int> BpeTokenizer::encode(std::string_view text) const {
  // The whole text is checked up front because encodePlain dereferences its own decode result
  // without testing it.
  std::size_t bad = 0;
  if (!utf8::decode(text, &bad)) {
    throw TokenizerError("text is not valid UTF-8 (byte " + std::to_string(bad) + ")");
  }
  std::vector<int> ids;
  auto encodePlain = [&](std::string_view plain) {
    const auto chars = *utf8::decode(plain);
    for (const auto piece : preTokenize(chars)) appendPieceIds(utf8::encode(piece), ids);
  };
  // `start` is the first byte not yet encoded and `i` the scan position. If "<|endoftext|>" (13
  // bytes) is an added token, "hi<|endoftext|>" matches at i = 2: "hi" is encoded, the id is
  // appended, and both move to 15. Adjacent added tokens leave an empty stretch, which yields no
  // ids.
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (const auto id = longestAddedTokenAt(text, i, len)) {
      encodePlain(text.substr(start, i - start));
      ids.push_back(*id);
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  encodePlain(text.substr(start));
  return ids;
}

// Returns the texts as stored, so a leading space shows as U+0120. The dereference relies on
// encode producing only ids that fromJson has placed in the table.
std::vector<std::string> BpeTokenizer::tokenize(std::string_view text) const {
  std::vector<std::string> tokens;
  for (int id : encode(text)) tokens.push_back(*tokenOfId_[static_cast<std::size_t>(id)]);
  return tokens;
}

// Ids outside the table and ids in a gap are skipped without an error.
std::string BpeTokenizer::decode(std::span<const int> ids) const {
  std::string bytes;
  for (int id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= bytesOfId_.size()) continue;
    if (const auto& b = bytesOfId_[static_cast<std::size_t>(id)]) bytes += *b;
  }
  // The repair must wait until all bytes are joined, since one character may span tokens: 0xC3 and
  // 0xA9 are invalid apart but together form "é".
  return utf8::toValidUtf8(bytes);
}

// Matches the stored form exactly, so a vocabulary word with a leading space has to be given with
// U+0120. A miss yields nullopt, not the unknown token's id.
std::optional<int> BpeTokenizer::convertTokenToId(std::string_view token) const {
  const auto it = idOfToken_.find(std::string(token));
  if (it == idOfToken_.end()) return std::nullopt;
  return it->second;
}

// Gives one entry per input in the same order, with nullopt for a miss, so results line up with
// `tokens` by index.
std::vector<std::optional<int>> BpeTokenizer::convertTokensToIds(std::span<const std::string> tokens) const {
  std::vector<std::optional<int>> out;
  out.reserve(tokens.size());
  for (const auto& t : tokens) out.push_back(convertTokenToId(t));
  return out;
}

// An id inside the table that no token uses also gives nullopt, through its empty slot.
std::optional<std::string> BpeTokenizer::convertIdToToken(int id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= tokenOfId_.size()) return std::nullopt;
  return tokenOfId_[static_cast<std::size_t>(id)];
}

std::vector<std::optional<std::string>> BpeTokenizer::convertIdsToTokens(std::span<const int> ids) const {
  std::vector<std::optional<std::string>> out;
  out.reserve(ids.size());
  for (int id : ids) out.push_back(convertIdToToken(id));
  return out;
}

// Only the token's text is stored, so nullopt means either that none was configured or that its
// text is not a known token.
std::optional<int> BpeTokenizer::bosTokenId() const { return bosToken_ ? convertTokenToId(*bosToken_) : std::nullopt; }
std::optional<int> BpeTokenizer::eosTokenId() const { return eosToken_ ? convertTokenToId(*eosToken_) : std::nullopt; }
std::optional<int> BpeTokenizer::unknownTokenId() const {
  return unknownToken_ ? convertTokenToId(*unknownToken_) : std::nullopt;
}

}  // namespace quindle::engine
