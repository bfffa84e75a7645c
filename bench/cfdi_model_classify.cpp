// Classification of stored CFDI texts (version and kind, read from the raw
// text) against a bare pugixml parse of the same texts, in the same run.
// 10,000 texts of mixed versions, 5 KB to 1 MB, generated from the public
// samples: 40 distinct texts, mostly small as stored CFDIs are, referenced
// in turn. Prints the time of both passes and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/model/cfdi_classification.h"

namespace {

constexpr size_t kTexts = 10000;

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// The sample grown to about `size` bytes by repeating its first concept.
std::string Grown(const std::string& sample, size_t size) {
  const size_t start = sample.find("<cfdi:Concepto ");
  const size_t end = sample.find("</cfdi:Concepto>", start);
  if (start == std::string::npos || end == std::string::npos || sample.size() >= size) return sample;
  const std::string element = sample.substr(start, end + 16 - start);
  std::string copies;
  while (sample.size() + copies.size() < size) copies += element;
  std::string grown = sample;
  grown.insert(start, copies);
  return grown;
}

struct TextSet {
  std::vector<std::string> distinct;
  std::vector<std::string_view> texts;  // kTexts references into `distinct`
  size_t bytes = 0;
};

const TextSet& Texts() {
  static const TextSet set = [] {
    const std::string root = std::string(BRULON_FIXTURES_DIR) + "/cfdi/";
    const char* samples[] = {"cfdi40-valid.xml",          "cfdi33-valid.xml",
                             "created-with-discounts-33.xml", "created-with-discounts-40.xml",
                             "pagos10/sample-validacfd01.xml", "pagos20/001.xml",
                             "retenciones/retenciones20.xml",  "retenciones/retenciones10.xml"};
    TextSet s;
    for (int i = 0; i < 40; ++i) {
      // 36 texts of 5 to 20 KB, three of 100 to 300 KB, one of 1 MB.
      const size_t size = i < 36 ? 5000 + 420 * i : i < 39 ? 100000 * (i - 35) : 1000000;
      s.distinct.push_back(Grown(ReadFile(root + samples[i % 8]), size));
    }
    for (size_t i = 0; i < kTexts; ++i) {
      s.texts.push_back(s.distinct[i % s.distinct.size()]);
      s.bytes += s.texts.back().size();
    }
    return s;
  }();
  return set;
}

size_t ClassifyAll() {
  size_t found = 0;
  for (std::string_view text : Texts().texts)
    found += brulon::CfdiXmlVersion(text).size() + brulon::CfdiXmlKind(text).size();
  return found;
}

size_t ParseAll() {
  size_t found = 0;
  for (std::string_view text : Texts().texts) {
    pugi::xml_document document;
    found += document.load_buffer(text.data(), text.size()) ? 1 : 0;
  }
  return found;
}

void BM_ClassifyRawText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ClassifyAll());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Texts().bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTexts));
}

void BM_PugixmlParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseAll());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Texts().bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTexts));
}

BENCHMARK(BM_ClassifyRawText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

template <class F>
double Seconds(F f) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto build = std::chrono::steady_clock::now();
  const TextSet& set = Texts();
  std::printf("%zu texts, %.1f MB, built in %.2f s\n", set.texts.size(), set.bytes / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - build).count());
  benchmark::RunSpecifiedBenchmarks();
  const double classify = Seconds(ClassifyAll);
  const double parse = Seconds(ParseAll);
  std::printf("classification %.3f s, pugixml parse %.3f s, classification/parse = %.2f\n", classify, parse,
              classify / parse);
  benchmark::Shutdown();
  return 0;
}
