// The retrieval core on its own: building a transient full-text corpus from 10,000 rows of
// English-like text and searching it; the corpus search alone on 1,000 and 10,000 Zipf-distributed
// documents (how a rare, a mid-frequency and a common term scale) and one document's upkeep; exact
// vector search over 10,000 x 384 floats (with a plain one-vector-at-a-time loop computing the same
// distances beside it); and reading vector cells from their JSON text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/json_number.h"
#include "search/bm25.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"
#include "search/vector_text.h"

namespace zq {
namespace {

// Words drawn from a Zipf-like distribution over a few thousand made-up words, the first ones
// the most common, so frequent and rare terms occur as in prose.
std::vector<std::string> make_words() {
  static const char* common[] = {"the", "of",   "and",  "to",   "in",  "a",    "is",
                                 "that", "for", "it",   "as",   "was", "with", "be",
                                 "by",  "on",   "not",  "he",   "this", "are", "or"};
  std::vector<std::string> words(std::begin(common), std::end(common));
  std::mt19937 rng(1);
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zi", "por",
                             "dan", "kel", "mir", "sto", "wen", "ish", "ate", "ion"};
  while (words.size() < 8000) {
    std::string w;
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < parts; ++i) w += syllables[rng() % 18];
    words.push_back(w);
  }
  return words;
}

RowsResult make_rows() {
  const std::vector<std::string> words = make_words();
  std::vector<double> weights(words.size());
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::mt19937 rng(7);
  RowsResult rows;
  rows.columns = {"id", "body"};
  for (int64_t id = 1; id <= 10000; ++id) {
    std::string text;
    const int n = 40 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      if (i) text += (rng() % 9 == 0) ? ", " : " ";
      text += words[pick(rng)];
    }
    rows.rows.push_back({Value::integer(id), Value::text(text)});
  }
  return rows;
}

const QueryResult& rows() {
  static const QueryResult result = make_rows();
  return result;
}

const std::vector<std::string> kTextColumns = {"body"};

void BM_BuildTextCorpus10k(benchmark::State& state) {
  rows();  // generated outside the timing
  for (auto _ : state) {
    auto corpus = build_text_corpus(rows(), "id", kTextColumns);
    benchmark::DoNotOptimize(corpus->document_count());
  }
}
BENCHMARK(BM_BuildTextCorpus10k)->Unit(benchmark::kMillisecond);

void search_query(benchmark::State& state, const std::string& query) {
  static const TextCorpus corpus = *build_text_corpus(rows(), "id", kTextColumns);
  for (auto _ : state) {
    auto hits = search_full_text(corpus, query, 10);
    benchmark::DoNotOptimize(hits->size());
  }
}
// Word 2,000 of the Zipf ranks occurs a few dozen times in the 10,000 rows.
void BM_SearchCommonTerm(benchmark::State& state) { search_query(state, "the"); }
void BM_SearchRareTerm(benchmark::State& state) { search_query(state, make_words()[2000]); }
void BM_SearchThreeTerms(benchmark::State& state) {
  const std::vector<std::string> words = make_words();
  search_query(state, words[3] + " " + words[40] + " " + words[300]);
}
BENCHMARK(BM_SearchCommonTerm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRareTerm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchThreeTerms)->Unit(benchmark::kMicrosecond);

// A corpus whose documents hold 50 to 150 words drawn from a Zipf distribution (exponent 1) over
// 20,000 words, generated the same way on every machine: the standard fixes mt19937_64's output,
// and the draws use only that output. The first n documents of the 10,000 form the n-document
// corpus, so both sizes come from one text.
constexpr size_t kZipfWords = 20000;

// The word of Zipf rank `rank` (0 the most common): its digits in base 26, lowest first.
std::string zipf_word(size_t rank) {
  std::string word;
  do {
    word.push_back(static_cast<char>('a' + rank % 26));
    rank /= 26;
  } while (rank != 0);
  return word;
}

std::string zipf_document(std::mt19937_64& rng, const std::vector<double>& cumulative) {
  auto uniform = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  const size_t words = 50 + rng() % 101;
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    const double u = uniform() * cumulative.back();
    const size_t rank = static_cast<size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end() - 1, u) - cumulative.begin());
    if (i) text += ' ';
    text += zipf_word(rank);
  }
  return text;
}

std::vector<double> zipf_cumulative() {
  std::vector<double> cumulative(kZipfWords);
  double sum = 0.0;
  for (size_t r = 0; r < kZipfWords; ++r) cumulative[r] = sum += 1.0 / static_cast<double>(r + 1);
  return cumulative;
}

const TextCorpus& zipf_corpus(int64_t documents) {
  static std::map<int64_t, TextCorpus> built;
  auto it = built.find(documents);
  if (it != built.end()) return it->second;
  const std::vector<double> cumulative = zipf_cumulative();
  std::mt19937_64 rng(31);
  TextCorpus corpus;
  for (int64_t id = 1; id <= documents; ++id) {
    (void)add_text_document(corpus, id, zipf_document(rng, cumulative));
  }
  return built.emplace(documents, std::move(corpus)).first->second;
}

// The search step alone for the word of one Zipf rank, over the first range(0) documents; the
// counter "matches" is how many documents hold the word.
void corpus_search(benchmark::State& state, size_t rank) {
  const TextCorpus& corpus = zipf_corpus(state.range(0));
  const std::string query = zipf_word(rank);
  for (auto _ : state) {
    auto hits = search_full_text(corpus, query, 10);
    benchmark::DoNotOptimize(hits->size());
  }
  state.counters["matches"] = static_cast<double>(corpus.document_frequency(query));
}
// Rank 4,500 is in 2 of the first 1,000 documents and 25 of the 10,000; rank 500 in 22 and 184;
// rank 0 in all but a few.
void BM_CorpusSearchRare(benchmark::State& state) { corpus_search(state, 4500); }
void BM_CorpusSearchMid(benchmark::State& state) { corpus_search(state, 500); }
void BM_CorpusSearchCommon(benchmark::State& state) { corpus_search(state, 0); }
BENCHMARK(BM_CorpusSearchRare)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorpusSearchMid)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorpusSearchCommon)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Upkeep of the 10,000-document corpus: one document replaced by another text (its old terms
// leave, the new ones enter), as a row update does; the IDs and texts cycle.
void BM_CorpusReplaceDocument10k(benchmark::State& state) {
  TextCorpus corpus = zipf_corpus(10000);
  const std::vector<double> cumulative = zipf_cumulative();
  std::mt19937_64 rng(32);
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(zipf_document(rng, cumulative));
  int64_t n = 0;
  for (auto _ : state) {
    const int64_t id = 1 + (n * 7919) % 10000;
    benchmark::DoNotOptimize(add_text_document(corpus, id, texts[n % 64]).has_value());
    ++n;
  }
}
BENCHMARK(BM_CorpusReplaceDocument10k)->Unit(benchmark::kMicrosecond);

constexpr size_t kDims = 384;

std::vector<float> random_vector(std::mt19937& rng) {
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  std::vector<float> v(kDims);
  for (float& x : v) x = component(rng);
  return v;
}

struct Vectors {
  std::vector<std::vector<float>> rows;
  std::vector<float> query;
};

const Vectors& vectors() {
  static const Vectors v = [] {
    std::mt19937 rng(3);
    Vectors out;
    for (int i = 0; i < 10000; ++i) out.rows.push_back(random_vector(rng));
    out.query = random_vector(rng);
    return out;
  }();
  return v;
}

const VectorIndex& index_for(VectorMetric metric) {
  static const auto build = [](VectorMetric m) {
    VectorIndex index(kDims, m);
    for (size_t i = 0; i < vectors().rows.size(); ++i) {
      (void)insert_vector(index, static_cast<int64_t>(i), vectors().rows[i]);
    }
    return index;
  };
  static const VectorIndex cosine = build(VectorMetric::Cosine);
  static const VectorIndex euclid = build(VectorMetric::SquaredEuclidean);
  return metric == VectorMetric::Cosine ? cosine : euclid;
}

void BM_VectorSearchCosine10kx384(benchmark::State& state) {
  const VectorIndex& index = index_for(VectorMetric::Cosine);
  index_for(VectorMetric::SquaredEuclidean);
  for (auto _ : state) {
    auto hits = search_vectors(index, vectors().query, 10);
    benchmark::DoNotOptimize(hits->size());
  }
}
BENCHMARK(BM_VectorSearchCosine10kx384)->Unit(benchmark::kMillisecond);

void BM_VectorSearchSquaredEuclidean10kx384(benchmark::State& state) {
  const VectorIndex& index = index_for(VectorMetric::SquaredEuclidean);
  for (auto _ : state) {
    auto hits = search_vectors(index, vectors().query, 10);
    benchmark::DoNotOptimize(hits->size());
  }
}
BENCHMARK(BM_VectorSearchSquaredEuclidean10kx384)->Unit(benchmark::kMillisecond);

// The floor: the same cosine distances, one vector at a time, in a plain loop over one array.
void BM_PlainLoopCosine10kx384(benchmark::State& state) {
  std::vector<float> flat;
  for (const auto& row : vectors().rows) flat.insert(flat.end(), row.begin(), row.end());
  const float* q = vectors().query.data();
  std::vector<double> out(vectors().rows.size());
  for (auto _ : state) {
    double qq = 0.0;
    for (size_t i = 0; i < kDims; ++i) qq += static_cast<double>(q[i]) * q[i];
    const double qn = std::sqrt(qq);
    for (size_t r = 0; r < out.size(); ++r) {
      const float* s = flat.data() + r * kDims;
      double dot = 0.0, ss = 0.0;
      for (size_t i = 0; i < kDims; ++i) {
        dot += static_cast<double>(q[i]) * s[i];
        ss += static_cast<double>(s[i]) * s[i];
      }
      out[r] = std::min(2.0, std::max(0.0, 1.0 - dot / (std::sqrt(ss) * qn)));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLoopCosine10kx384)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& vector_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const auto& row : vectors().rows) {
      std::string t = "[";
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) t += ",";
        append_json_double(t, row[i]);
      }
      t += "]";
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

void BM_ReadVectorTexts10kx384(benchmark::State& state) {
  vector_texts();
  for (auto _ : state) {
    size_t n = 0;
    for (const std::string& text : vector_texts()) n += read_vector_json_text(text)->size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadVectorTexts10kx384)->Unit(benchmark::kMillisecond);

void BM_BuildVectorIndex10kx384(benchmark::State& state) {
  vectors();
  for (auto _ : state) {
    VectorIndex index(kDims, VectorMetric::Cosine);
    for (size_t i = 0; i < vectors().rows.size(); ++i) {
      (void)insert_vector(index, static_cast<int64_t>(i), vectors().rows[i]);
    }
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_BuildVectorIndex10kx384)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zq
