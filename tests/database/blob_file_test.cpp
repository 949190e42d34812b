/*
 * Tests the BLOB file's write and read paths on an in-memory plain file system, with the block
 * size set to 64 bytes so that modest values span many blocks. Write builds a store with one field
 * and two records, fills record 0 with a long value and then a short one, and then writes record
 * 1, so record 1's blocks come partly from the freed ones and partly from new space. Log copies
 * each returned block run into the data file at its block offset, the way a flush would. Each test
 * case then reads the value back, or first damages the header or the stored bytes, and expects the
 * exact error of the stage that refuses it.
 */
#include "database/blob_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container/compress/vault_compress.h"
#include "container/file/vault_file_manage.h"
#include "database/record_codec.h"
#include "database/vault_exception.h"

namespace hv::vault {
namespace {

constexpr int32_t kBlock = 64;

// Pseudo-random lowercase letters from the same generator as the other tests; the seed character
// picks the sequence, so equal arguments give equal text.
std::string Text(size_t n, char seed) {
  std::string s;
  uint32_t x = uint32_t(seed);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s += char('a' + (x >> 16) % 26);
  }
  return s;
}

// The span views the string's own storage without copying it, so the string has to outlive every
// use of the span.
std::span<const std::byte> Bytes(const std::string& s) { return std::as_bytes(std::span(s)); }

// BLOB files in memory with one BLOB field and two records, and the value of record 1 written
// in two parts: the blocks freed by a shorter value of record 0, then new ones.
class BlobFileTest : public testing::Test {
 public:
  // Opens the BLOB files again on every call, so a test has to Close between calls; Reset sets
  // 64-byte blocks and one field.
  void Write(int level, bool encrypted, const std::string& value) {
    coding_.compression_level = level;
    coding_.encrypted = encrypted;
    blobs_.Open([&](const char* extension) {
      // The file names are "t" followed by the extension the BLOB file asks for.
      return memory_.OpenFile(std::string("t") + extension, true, false, false);
    });
    blobs_.Store().Reset(kBlock, 1);
    blobs_.Store().AddRecord();
    blobs_.Store().AddRecord();
    Log(blobs_.WriteValue(0, 0, Bytes(Text(5 * kBlock, 'x')), coding_));
    Log(blobs_.WriteValue(0, 0, Bytes(Text(kBlock / 2, 'y')), coding_));
    Log(blobs_.WriteValue(1, 0, Bytes(value), coding_));
  }

  // What the buffer log does at a flush.
  void Log(const BlobBlocks& blocks) {
    // The runs' bytes lie back to back in blocks.bytes. With runs {1,4} and {5,10}, 256 bytes are
    // written at offset 64, then the next 640 bytes, starting at bytes+256, at offset 320.
    size_t done = 0;
    for (const BlobPart& run : blocks.runs) {
      blobs_.DataFile()->SetPosition(run.first_block * kBlock);
      blobs_.DataFile()->WriteBuffer(blocks.bytes.data() + done, run.block_count * kBlock);
      done += size_t(run.block_count) * kBlock;
    }
  }

  std::string Read(const BlobHeader& header) {
    std::string value;
    // ReadValue throws EVaultError on any failure, and the damage test relies on that.
    blobs_.ReadValue(header, coding_, value);
    return value;
  }

  TMemoryPlainFileSystem memory_{"mem"};
  TableCipher cipher_;
  std::string password_ = "tablepw";
  // The no-password case clears password_ after construction and expects the read to notice, so
  // coding_ must keep seeing this member; cipher_ and password_ are declared first so they exist
  // before coding_.
  BlobCoding coding_{kFormatVersion, 0, false, cipher_, password_};
  BlobFile blobs_;
};

TEST_F(BlobFileTest, ValuesInSeveralPartsReadBackAtEveryLevel) {
  for (const int level : {0, 1}) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " encrypted " << encrypted);
      // Compressed text of random letters still needs several blocks.
      const std::string value = Text(20 * kBlock + 7, char('a' + level));
      Write(level, encrypted, value);
      const BlobHeader& h = blobs_.Store().Header(1, 0);
      // More than one part shows that the value took freed blocks as well as new ones.
      EXPECT_GT(h.parts.size(), 1u);
      EXPECT_EQ(Read(h), value);
      // Closes the files so that the next Write can open them again.
      blobs_.Close(&memory_);
    }
  }
}

// Every stage refuses what it cannot vouch for, with the read's own message.
TEST_F(BlobFileTest, DamageIsRefusedByTheStageThatFindsIt) {
  struct Case {
    const char* what;
    int level;
    bool encrypted;
    std::function<void(BlobFileTest&, BlobHeader&)> damage;
    const char* message;
  };
  // Every case expects one of these exact messages, compared as whole strings.
  const std::string crc = "Error in TVaultDataManager.vtReadBLOBValue - crc error";
  const std::string inflate =
      "Error in TVaultDataManager.vtReadBLOBValue - decompressing error, mode=1.";
  // Toggles bit 0x20 of the fourth stored byte of record 1's first part, reading the byte from the
  // data file and writing it back in place.
  const auto flip_stored_byte = [](BlobFileTest& t, BlobHeader& h) {
    std::byte b;
    t.blobs_.DataFile()->SetPosition(h.parts[0].first_block * kBlock + 3);
    t.blobs_.DataFile()->ReadBuffer(&b, 1);
    b ^= std::byte{0x20};
    t.blobs_.DataFile()->SetPosition(h.parts[0].first_block * kBlock + 3);
    t.blobs_.DataFile()->WriteBuffer(&b, 1);
  };
  const Case cases[] = {
      {"a part beyond the data file", 0, false,
       [](BlobFileTest&, BlobHeader& h) { h.parts.back().block_count += 100; }, crc.c_str()},
      {"more stored bytes than the parts hold", 0, false,
       [](BlobFileTest&, BlobHeader& h) { h.stored_size += 50 * kBlock; }, crc.c_str()},
      {"a value longer than its stored bytes", 0, false,
       [](BlobFileTest&, BlobHeader& h) { h.value_size = h.stored_size + 1; }, crc.c_str()},
      {"a changed byte", 0, false, flip_stored_byte, crc.c_str()},
      {"a changed byte, encrypted", 0, true, flip_stored_byte, crc.c_str()},
      {"another tag", 0, false, [](BlobFileTest&, BlobHeader& h) { h.tag[0] ^= 1; }, crc.c_str()},
      {"no password", 0, true, [](BlobFileTest& t, BlobHeader&) { t.password_.clear(); },
       "Error in TVaultDataManager.vtReadBLOBValue - no password specified."},
      {"a changed compressed byte", 1, false, flip_stored_byte, inflate.c_str()},
      {"another value size, compressed", 1, false,
       [](BlobFileTest&, BlobHeader& h) { h.value_size -= 1; }, inflate.c_str()},
      {"level 1 in a table of an older layout", 1, false,
       [](BlobFileTest& t, BlobHeader&) { t.coding_.version = 2.0; }, inflate.c_str()},
  };
  // The previous case may have cleared the password or lowered the version, so both are restored
  // before each write.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    password_ = "tablepw";
    coding_.version = kFormatVersion;
    Write(c.level, c.encrypted, Text(20 * kBlock + 7, 'q'));
    // A copy of the header, so that damage to it leaves the store's own header untouched.
    BlobHeader h = blobs_.Store().Header(1, 0);
    c.damage(*this, h);
    try {
      Read(h);
      // Reached only if Read returned normally.
      ADD_FAILURE() << "read without an error";
    } catch (const EVaultError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    blobs_.Close(&memory_);
  }
}

}  // namespace
}  // namespace hv::vault
