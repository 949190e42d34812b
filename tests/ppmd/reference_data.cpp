/*
 * Supplies inputs and helpers for the PPMd tests: data files read from HV_PPMD_DATA, byte lists,
 * SHA-256 hex digests, and the splitting of a coded buffer into length-prefixed records.
 * ReferenceInput builds each named input once and caches it for the rest of the process, guarded
 * by a mutex so threads can share it. An input is built by decoding a kept coded file, by
 * generating bytes, by extending another input, or by reading a .in file.
 */
#include "tests/ppmd/reference_data.h"

#include <openssl/sha.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "container/compress/ppmd_block.h"
#include "platform/byte_order.h"

namespace hv::ppmd::testing {

Bytes ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(HV_PPMD_DATA) + "/" + name, std::ios::binary);
  // A missing file throws, so the test fails loudly instead of comparing against empty data.
  if (!in) throw std::runtime_error("missing test data " + name);
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  Bytes bytes(chars.size());
  // The bytes are copied one by one because char does not convert implicitly to std::byte.
  for (size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

Bytes ToBytes(std::initializer_list<int> values) {
  Bytes bytes;
  // Each int keeps only its low byte, so 256 becomes 0.
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

std::string Sha256Hex(const Bytes& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    // The high nibble comes first, so each digest byte gives two lowercase hex characters, 64
    // characters in all.
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

namespace {

Bytes DecodeKept(const std::string& file, size_t size) {
  Bytes out;
  // These inputs are kept only in coded form and are decoded with the size the caller gives; a
  // failed decode throws.
  if (!DecompressBlocks(ReadDataFile(file), size, out)) {
    throw std::runtime_error("cannot decode " + file);
  }
  return out;
}

// 2 500 000 bytes of xorshift32 output, each byte masked to 7 bits.
Bytes Rand7() {
  Bytes out;
  out.reserve(2500000);
  uint32_t x = 0x2545F491u;
  while (out.size() < 2500000) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each round yields 4 bytes, lowest first; 2 500 000 is a multiple of 4, so the loop ends at
    // exactly that size.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((x >> (8 * i)) & 0x7F));
  }
  return out;
}

Bytes MakeInput(const std::string& name) {
  if (name == "mixed") return DecodeKept("mixed.l3", 204800);
  if (name == "b819200") return DecodeKept("b819200.l3", 819200);
  if (name == "b819201") {
    // Fetching b819200 through the cache means it is decoded only once, even when both inputs are
    // used.
    Bytes b = ReferenceInput("b819200");
    b.push_back(std::byte{0x6E});
    return b;
  }
  if (name == "rand7") return Rand7();
  return ReadDataFile(name + ".in");
}

}  // namespace

const Bytes& ReferenceInput(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, Bytes> cache;
  {
    std::lock_guard lock(mutex);
    // The lock is released before MakeInput runs, so the nested ReferenceInput call for b819201
    // does not deadlock on this non-recursive mutex, and a slow build does not block lookups of
    // other names.
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  Bytes made = MakeInput(name);
  std::lock_guard lock(mutex);
  // If two threads built the same name, emplace keeps the first copy and drops the second, so
  // every caller gets the same reference; references into a std::map stay valid across later
  // insertions.
  return cache.emplace(name, std::move(made)).first->second;
}

std::vector<Bytes> SplitRecords(const Bytes& compressed) {
  std::vector<Bytes> records;
  size_t pos = 0;
  // Each record is a 4-byte length followed by that many bytes; when fewer than 4 bytes remain the
  // loop stops, so 1 to 3 trailing bytes are ignored.
  while (pos + 4 <= compressed.size()) {
    const size_t end = pos + 4 + LoadU32(compressed.data() + pos);
    // A length that runs past the end of the buffer throws rather than returning a shortened
    // record.
    if (end > compressed.size()) throw std::runtime_error("record runs past the buffer");
    records.emplace_back(compressed.begin() + static_cast<ptrdiff_t>(pos),
                         compressed.begin() + static_cast<ptrdiff_t>(end));
    pos = end;
  }
  return records;
}

}  // namespace hv::ppmd::testing
