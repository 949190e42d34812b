/*
 * Tests vtCompressBuffer and vtDecompressBuffer. At clFastest the output must equal zlib's level-1
 * stream byte for byte and must decode zlib streams of any level. Every level must stay within
 * MaxDecompressedSize, the bound used to check stored sizes. Decoding must tolerate wrong expected
 * sizes, truncated, garbage and bit-flipped input, and must refuse unknown levels, a zero expected
 * size and a null input.
 */
#include "container/compress/vault_compress.h"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hv {
namespace {

using Bytes = std::vector<std::byte>;

Bytes Text(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return Bytes(p, p + s.size());
}

// Samples of the kinds of values a table holds: tiny, text, repetitive, incompressible.
std::vector<Bytes> Samples() {
  // A fixed seed makes the random sample the same on every run.
  std::mt19937 rng(42);
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<std::byte>(rng());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Level " + std::to_string(i % 97) + ": press Up, Up, A. ";
  // The samples are 1 byte, 9 bytes, about 0.6 MB of repeated text, 3 MiB of one byte and 100000
  // random bytes.
  return {Text("x"), Text("Hintvault"), Text(text), Bytes(3 << 20, std::byte{'z'}), noise};
}

Bytes ZlibCompress(const Bytes& in, int level) {
  // compressBound gives compress2 enough room for any input, so Z_BUF_ERROR cannot occur.
  uLongf size = compressBound(in.size());
  Bytes out(size);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(in.data()), in.size(), level),
            Z_OK);
  out.resize(size);
  return out;
}

Bytes ZlibUncompress(const Bytes& in, size_t size) {
  Bytes out(size);
  uLongf out_size = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size,
                       reinterpret_cast<const Bytef*>(in.data()), in.size()),
            Z_OK);
  // uncompress sets out_size to the bytes actually produced, and the vector is trimmed to it.
  out.resize(out_size);
  return out;
}

TEST(Level1, IsExactlyZlibsLevel1StreamAndRoundTrips) {
  for (const Bytes& sample : Samples()) {
    Bytes packed;
    ASSERT_TRUE(vtCompressBuffer(sample.data(), sample.size(), packed, clFastest));
    // The packed bytes must equal zlib's own level-1 output exactly, not merely decode to the same
    // data.
    EXPECT_EQ(packed, ZlibCompress(sample, 1)) << sample.size();
    EXPECT_EQ(ZlibUncompress(packed, sample.size()), sample);

    Bytes unpacked;
    ASSERT_TRUE(vtDecompressBuffer(packed.data(), packed.size(), unpacked, clFastest, sample.size()));
    EXPECT_EQ(unpacked, sample);
  }
}

TEST(Level1, DecompressesStreamsMadeByZlibAtOtherLevels) {
  for (const Bytes& sample : Samples()) {
    // Level 0 gives stored blocks; 6 and 9 use other match strategies. All must decode at
    // clFastest.
    for (int level : {0, 6, 9}) {
      const Bytes packed = ZlibCompress(sample, level);
      Bytes unpacked;
      ASSERT_TRUE(vtDecompressBuffer(packed.data(), packed.size(), unpacked, clFastest, sample.size()));
      EXPECT_EQ(unpacked, sample) << sample.size() << " at " << level;
    }
  }
}

TEST(Level1, OutputGrowsPastAWrongExpectedSizeAndReportsWhatWasProduced) {
  const Bytes sample(1 << 20, std::byte{7});
  const Bytes packed = ZlibCompress(sample, 1);
  // The expected sizes range from far too small to three times too large; output must still come
  // out exactly the sample.
  for (size_t expected : {size_t{1}, size_t{255}, sample.size() - 1, sample.size() * 3}) {
    Bytes unpacked;
    ASSERT_TRUE(vtDecompressBuffer(packed.data(), packed.size(), unpacked, clFastest, expected));
    EXPECT_EQ(unpacked, sample) << expected;
  }
}

TEST(Level1, ADamagedExpectedSizeReservesOnlyWhatTheStreamCanFill) {
  const Bytes sample = Text("IDDQD");
  const Bytes packed = ZlibCompress(sample, 1);
  Bytes unpacked;
  // An expected size of 2^40 must not be reserved in full. The capacity must stay within what 13
  // or so packed bytes can expand to.
  ASSERT_TRUE(vtDecompressBuffer(packed.data(), packed.size(), unpacked, clFastest, size_t{1} << 40));
  EXPECT_EQ(unpacked, sample);
  EXPECT_LE(unpacked.capacity(), MaxDecompressedSize(clFastest, packed.size()));
}

// The most compressible value there is, at every level, stays within the bound that reading
// checks stored sizes against (PPMd goes well beyond zlib's factor).
TEST(Compression, TheExpansionBoundHoldsForTheMostRepetitiveValue) {
  const Bytes sample(4 << 20, std::byte{'a'});
  for (int level : {clFastest, clDefault, clMax}) {
    Bytes packed, unpacked;
    ASSERT_TRUE(vtCompressBuffer(sample.data(), sample.size(), packed, level));
    EXPECT_LE(sample.size(), MaxDecompressedSize(level, packed.size())) << level;
    if (level != clFastest) {
      // For the non-zlib levels the sample is larger than zlib's bound of 1032 × packed + 1024,
      // which shows the wider bound is needed.
      EXPECT_GT(sample.size(), packed.size() * 1032 + 1024) << level;
    }
    ASSERT_TRUE(vtDecompressBuffer(packed.data(), packed.size(), unpacked, level, sample.size()));
    EXPECT_EQ(unpacked.size(), sample.size());
  }
}

TEST(Level1, DamagedStreamsFailWithoutHarm) {
  const Bytes sample = Samples()[2];
  Bytes packed;
  ASSERT_TRUE(vtCompressBuffer(sample.data(), sample.size(), packed, clFastest));

  Bytes out;
  // Half of a valid stream must fail and leave out empty.
  const Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  EXPECT_FALSE(vtDecompressBuffer(truncated.data(), truncated.size(), out, clFastest, sample.size()));
  EXPECT_TRUE(out.empty());
  const Bytes garbage = Text("this is not a zlib stream at all");
  EXPECT_FALSE(vtDecompressBuffer(garbage.data(), garbage.size(), out, clFastest, 100));

  // Flipped bytes either fail or decode to something; neither may read or write out of bounds.
  std::mt19937 rng(1);
  for (int i = 0; i < 300; ++i) {
    Bytes damaged = packed;
    // Each XOR value is 1 to 255, so every chosen byte changes, unless the same index is picked
    // twice.
    for (int j = 0; j < 3; ++j) damaged[rng() % damaged.size()] ^= static_cast<std::byte>(1 + rng() % 255);
    // The result is ignored on purpose; the loop only has to finish without crashing or touching
    // memory outside the buffers.
    vtDecompressBuffer(damaged.data(), damaged.size(), out, clFastest, 1 + rng() % 1000);
  }
}

TEST(Compression, RefusesWhatItCannotDo) {
  const Bytes data = Text("abc");
  Bytes out = Text("stale");
  // clNone, 4 and -1 are not compression levels. out starts as "stale" to show that a refusal also
  // clears it.
  for (int level : {int{clNone}, 4, -1}) {
    EXPECT_FALSE(vtCompressBuffer(data.data(), data.size(), out, level)) << level;
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(vtDecompressBuffer(data.data(), data.size(), out, level, 3)) << level;
  }
  // An expected size of 0 fails before the input is looked at.
  EXPECT_FALSE(vtDecompressBuffer(nullptr, 1000, out, clFastest, 0));
  try {
    // A null input with length 0 throws rather than returning false.
    vtCompressBuffer(nullptr, 0, out, clFastest);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "vtCompressBuffer - inBuf = nil");
  }
}

TEST(Compression, EmptyInputAtLevel1IsAValidStream) {
  const std::byte nothing{};
  Bytes packed;
  // A valid pointer with length 0 is allowed and yields a stream that zlib inflates to nothing.
  ASSERT_TRUE(vtCompressBuffer(&nothing, 0, packed, clFastest));
  EXPECT_EQ(ZlibUncompress(packed, 0), Bytes{});
  Bytes out;
  // Decoding it fails because an expected size of 1 cannot be met by zero bytes of output.
  EXPECT_FALSE(vtDecompressBuffer(packed.data(), packed.size(), out, clFastest, 1));  // nothing produced
}

}  // namespace
}  // namespace hv
