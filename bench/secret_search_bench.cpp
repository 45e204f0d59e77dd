// The search for a key's secret parts through a log before it is uploaded: bytes searched a
// second over a log of text lines that holds no key, in memory (the file's reads aside).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "velmora/utils/secret_search.hpp"

namespace velmora::utils {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Two keys of three parts each, as the node holds them: its own and the local API's TLS key.
void BM_SearchLog(benchmark::State& state) {
  const SecretSearch search({{"one", {Bytes(random_bytes(256, 1)), Bytes(random_bytes(128, 2)),
                                      Bytes(random_bytes(128, 3))}},
                             {"two", {Bytes(random_bytes(256, 4)), Bytes(random_bytes(128, 5)),
                                      Bytes(random_bytes(128, 6))}}});
  std::string log;
  for (int line = 0; log.size() < (8 << 20); ++line)
    log += "2026-12-13 06:00:00,123 INFO velmora.networking: pass " + std::to_string(line) +
           " of the device-list poll, 1000 devices, ab12cd34ef56\n";
  for (auto _ : state) benchmark::DoNotOptimize(search.find(log));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_SearchLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::utils
