// AES-256 in chaining mode 0 against OpenSSL's AES-256-CBC, and CRC-32 against zlib's crc32.
//
// CBC is the fair peer for mode 0: encoding chains every block through the previous cipher
// block (C = E(P ^ F), F ^= C) exactly as CBC encryption does, so both are bound by the latency
// of one AES operation per block; decoding, like CBC decryption, can run eight blocks at once.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "container/crypto/vault_cipher.h"

namespace hv {
namespace {

// 64 << 20 is 67,108,864 bytes, a whole number of 16-byte AES blocks, so every run covers full
// blocks and the OpenSSL context can run with padding off.
constexpr size_t kBufferSize = 64 << 20;

// Filled once on the first call and shared by every benchmark after that; the fixed seed gives the
// same bytes on every run of the program.
const std::vector<std::byte>& Buffer() {
  static const std::vector<std::byte> data = [] {
    std::vector<std::byte> d(kBufferSize);
    std::mt19937_64 rng(1);
    for (auto& b : d) b = static_cast<std::byte>(rng());
    return d;
  }();
  return data;
}

// A new TCipherAES is keyed inside the loop, so each iteration starts from the same key and state
// on the same 64 MiB input; decoding reads random bytes that were never encoded.
void Mode0(benchmark::State& state, aes::Engine engine, bool encode) {
  const auto& in = Buffer();
  std::vector<std::byte> out(in.size());
  for (auto _ : state) {
    TCipherAES cipher("benchmark key", engine);
    if (encode) {
      cipher.EncodeBuffer(in, out);
    } else {
      cipher.DecodeBuffer(in, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void OpenSslCbc(benchmark::State& state, bool encrypt) {
  const auto& in = Buffer();
  // Sixteen spare bytes, one AES block, because EVP_CipherUpdate may write up to a block more than
  // its input; with padding off and whole blocks, len ends at in.size().
  std::vector<std::byte> out(in.size() + 16);
  // Only the first three bytes of key and iv are set; aggregate initialization zeroes the rest.
  unsigned char key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    // With padding off no final block is added or checked, so no EVP_CipherFinal_ex call is needed
    // and decrypting random input fails no padding check.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The container's real pattern: a fresh cipher, keyed from a 33-byte key text, per 4096-byte page.
void PageEncode(benchmark::State& state) {
  const auto page = std::span(Buffer()).first(4096);
  std::vector<std::byte> out(page.size());
  const std::string key_text(33, 'k');
  for (auto _ : state) {
    // The temporary cipher is keyed and destroyed per iteration, so key setup from the 33-byte
    // text is part of each page's time; with no Unit set this row reports in nanoseconds.
    TCipherAES(key_text).EncodeBuffer(page, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void OurCrc32(benchmark::State& state) {
  uint32_t crc = 0;
  // Assigning inside DoNotOptimize keeps each checksum call from being dropped; only speed is
  // measured, and the value is never compared with zlib's.
  for (auto _ : state) benchmark::DoNotOptimize(crc = CRC32(0xFFFFFFFF, Buffer()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

void ZlibCrc32(benchmark::State& state) {
  const auto& in = Buffer();
  uLong crc = 0;
  for (auto _ : state) {
    // crc32_z takes a size_t length, so the whole buffer goes through in one call.
    benchmark::DoNotOptimize(crc = crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  using namespace hv;
  benchmark::RegisterBenchmark("mode0_encode/aes-ni", Mode0, aes::Engine::kAesNi, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mode0_decode/aes-ni", Mode0, aes::Engine::kAesNi, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mode0_encode/table", Mode0, aes::Engine::kTable, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mode0_decode/table", Mode0, aes::Engine::kTable, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("openssl_cbc_encrypt", OpenSslCbc, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("openssl_cbc_decrypt", OpenSslCbc, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("page_encode_4096", PageEncode);
  benchmark::RegisterBenchmark("crc32", OurCrc32)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("zlib_crc32", ZlibCrc32)->Unit(benchmark::kMillisecond);

  bench::InitializeInterleaved(argc, argv, 3);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed beside the ratios because without AES instructions the aes-ni rows run the table
  // engine, and their ratios then say nothing about the instruction path.
  std::printf("\nAES instructions: %s\n", aes::HasAesNi() ? "yes" : "no (aes-ni rows use the tables)");
  // Each entry is a label, the measured row and the peer row it is divided by; the goal texts are
  // only labels, and nothing here checks them.
  reporter.PrintRatios("Ciphers and checksums / OpenSSL and zlib",
                       {{"mode 0 encode, AES instructions (goal <= 1.5)", "mode0_encode/aes-ni", "openssl_cbc_encrypt"},
                        {"mode 0 decode, AES instructions (goal <= 1.5)", "mode0_decode/aes-ni", "openssl_cbc_decrypt"},
                        {"mode 0 encode, table engine (fallback)", "mode0_encode/table", "openssl_cbc_encrypt"},
                        {"CRC-32 (goal <= 2)", "crc32", "zlib_crc32"}});
  benchmark::Shutdown();
  return 0;
}
