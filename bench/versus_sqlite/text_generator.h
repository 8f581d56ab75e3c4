// The generated documents of the side-by-side full-text workloads, shared by the retrieval and
// the indexed-write workloads so that both search and write the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Deterministic English-like text: a vocabulary of syllable-built words drawn with a skew toward
// the first ones (so a few words are very common and most are rare), 12 to 40 words a document.
// Every 1,000th document also carries the rare word "quetzalcoatlus".
class TextGenerator {
 public:
  TextGenerator() {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "ve", "so",
                                             "pi", "da", "ge", "ho", "ju", "be", "fa", "wi"};
    words_ = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it"};
    for (uint32_t i = 0; words_.size() < 4000; ++i) {
      std::string word;
      for (uint32_t v = i + 16; v != 0; v /= 16) word += kSyllables[v % 16];
      words_.push_back(word);
    }
  }

  std::string document(uint64_t id) {
    std::string text;
    const uint64_t count = 12 + next() % 29;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t a = next() % words_.size();
      const uint64_t b = next() % words_.size();
      if (i) text += ' ';
      text += words_[a * b / words_.size()];
      if (next() % 11 == 0) text += ',';
    }
    if (id % 1000 == 7) text += " quetzalcoatlus";
    return text;
  }

  const std::string& word(size_t i) const { return words_[i]; }

 private:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::vector<std::string> words_;
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// The JSON parameters [id, "text"] of one INSERT. Appended piece by piece: gcc 12 at -O3 warns
// (-Wrestrict) on the chained operator+ form.
inline std::string id_text_params(uint64_t id, const std::string& text) {
  std::string params = "[";
  params += std::to_string(id);
  params += ",\"";
  params += text;
  params += "\"]";
  return params;
}

}  // namespace bench
