/*
 * Checks the page manager's on-disk layout and failure handling by creating containers in MemEnv
 * and inspecting their raw bytes. Byte offsets are read at the 280-byte part header plus a
 * position inside the 256-byte container header, or inside a 4096-byte page whose data starts
 * after a 32-byte page header. The checks cover how a new container is laid out, how damaged
 * headers, wrong passwords and overlong passwords are refused, how page encryption behaves, and
 * how a checksum mismatch is reported both by the page manager and by a file read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container/sfs/vsfs_password.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace hv {
namespace {

constexpr int64_t kPart = 280;  // part header in front of the logical stream

// Runs f and returns the message of the exception it throws, or an empty string when it throws
// none, so that exact error texts can be compared.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PageFileManager, NewContainerHoldsOnlyItsHeader) {
  MemEnv env;
  test::CreateFs(env).reset();
  const auto raw = env.Contents(test::kPath);
  // 280 part-header bytes plus the 256-byte container header, with no data pages written yet.
  ASSERT_EQ(raw.size(), 536u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 8), "AAMVHFSS");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data() + kPart), 8), "AASFSSGN");
  EXPECT_EQ(LoadI32(raw.data() + kPart + 48), 1);  // page count
  EXPECT_EQ(LoadI32(raw.data() + kPart + 24), 1);  // first data page
  for (size_t i = 52; i < 256; ++i) EXPECT_EQ(raw[kPart + i], std::byte{0}) << i;  // no password block
  // A container without a password block opens with any password and reports itself unencrypted.
  auto fs = test::OpenFs(env, "any password");
  EXPECT_FALSE(fs->IsEncrypted());
}

TEST(PageFileManager, DamagedHeaderIsRefused) {
  for (const size_t at : {size_t{0}, size_t{8}, size_t{20}, size_t{200}}) {
    MemEnv env;
    test::CreateFs(env).reset();
    auto raw = env.Contents(test::kPath);
    // Flipping one bit anywhere in the header, including the signature at 0 and the zeroed tail at
    // 200, must be caught.
    raw[kPart + at] ^= std::byte{0x40};
    env.SetContents(test::kPath, raw);
    EXPECT_EQ(ErrorOf([&] { test::OpenFs(env); }),
              "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.")
        << at;
  }
  MemEnv env;
  // A missing file and a file too short to hold a header fail with different messages.
  EXPECT_EQ(ErrorOf([&] { test::OpenFs(env); }), "File '/box/test.edb' not found");
  env.SetContents(test::kPath, test::Bytes("not a container at all"));
  EXPECT_EQ(ErrorOf([&] { test::OpenFs(env); }), "File test.edb has corrupted header.");
}

TEST(PageFileManager, PasswordsAreCheckedOnOpen) {
  MemEnv env;
  test::CreateFs(env, 4096, 8, "secret").reset();
  const std::string refused = "TVSingleFileSystem.Create - invalid password specified, file name = \"/box/test.edb\"";
  EXPECT_EQ(ErrorOf([&] { test::OpenFs(env, ""); }), refused);
  // The password comparison is case-sensitive.
  EXPECT_EQ(ErrorOf([&] { test::OpenFs(env, "Secret"); }), refused);
  auto fs = test::OpenFs(env, "secret");
  EXPECT_TRUE(fs->IsEncrypted());
  EXPECT_TRUE(IsContainerEncrypted(env, test::kPath));

  // 32 characters is the longest password accepted; 33 is refused at create.
  EXPECT_NO_THROW(test::CreateFs(env, 4096, 8, std::string(32, 'p'), -1, "/box/p32.edb"));
  EXPECT_EQ(ErrorOf([&] { test::CreateFs(env, 4096, 8, std::string(33, 'p'), -1, "/box/p33.edb"); }),
            "Password length should be shorter then 32");
}

TEST(PageFileManager, PageKeyIsTheKeyBytesAndAZero) {
  const vsfs::PasswordBlock block = BuildPasswordBlock("pw");
  std::string key;
  EXPECT_TRUE(CheckPassword(block, "pw", key));
  // The derived key is the key bytes followed by one terminating zero, 33 bytes in all.
  EXPECT_EQ(key.size(), 33u);
  EXPECT_EQ(key.back(), '\0');
  EXPECT_FALSE(CheckPassword(block, "", key));
  EXPECT_EQ(LoadU32(block.bytes.data() + 64) >> 16, 0u);
}

TEST(PageFileManager, EncryptedPagesRoundTripAndChainRestartsPerPage) {
  MemEnv env;
  auto fs = test::CreateFs(env, 4096, 8, "secret");
  TPageFileManager& pm = fs->PageManager();
  std::vector<int32_t> got;
  ASSERT_TRUE(fs->FreeSpace().GetPages(2, 1, got, false));
  const auto plain = test::Pattern(4064, 5);
  std::vector<std::vector<std::byte>> stored;
  for (const int32_t page : got) {
    TPageRecord rec = TPageRecord::Fresh(4064);
    rec.data = plain;
    rec.header.page_type = vsfs::kPageData;
    rec.header.encryption_type = vsfs::kEncryptAes;
    ASSERT_TRUE(pm.WritePage(rec, page, nullptr, -1));
    EXPECT_NE(rec.data, plain);  // the caller's buffer now holds what was stored
    stored.push_back(rec.data);
  }
  // Two different pages with the same plaintext store identical bytes, so the page number does not
  // enter the encryption.
  EXPECT_EQ(stored[0], stored[1]);
  TPageRecord back = TPageRecord::Fresh(4064);
  ASSERT_TRUE(pm.ReadPage(back, got[0], false, nullptr, -1));
  EXPECT_EQ(back.data, plain);

  // A header-only rewrite keeps the stored checksum valid.
  TPageRecord head;
  // A last argument of 0 reads and writes the header only; -1 takes the data as well.
  ASSERT_TRUE(pm.ReadPage(head, got[1], false, nullptr, 0));
  head.header.next_page = 77;
  ASSERT_TRUE(pm.WritePage(head, got[1], nullptr, 0));
  ASSERT_TRUE(pm.ReadPage(back, got[1], false, nullptr, -1));
  EXPECT_EQ(back.header.next_page, 77);
  EXPECT_EQ(back.data, plain);
}

TEST(PageFileManager, ChecksumMismatchFailsBeforeDecrypting) {
  MemEnv env;
  int32_t page = 0;
  {
    auto fs = test::CreateFs(env, 4096, 8, "secret");
    test::PutFile(*fs, "a.dat", test::Pattern(100));
    const int32_t h = fs->FileOpen("a.dat", 0x0040);
    vsfs::DirEntry e = fs->Directory().ReadItem(fs->ResolvePath("a.dat"));
    page = fs->Maps().GetMaps(e).data.at(0);
    fs->FileClose(h);
  }
  auto raw = env.Contents(test::kPath);
  // Page data starts 32 bytes into the page, after the part header and the earlier pages; flipping
  // one stored byte breaks the checksum.
  const size_t data_at = kPart + static_cast<size_t>(page) * 4096 + 32;
  raw[data_at + 5] ^= std::byte{1};
  env.SetContents(test::kPath, raw);
  auto fs = test::OpenFs(env, "secret");
  TPageRecord rec = TPageRecord::Fresh(4064);
  EXPECT_FALSE(fs->PageManager().ReadPage(rec, page, false, nullptr, -1));
  EXPECT_EQ(fs->PageManager().LastError(), -11);
  // On a mismatch the record keeps the stored, still encrypted bytes, so the data was not
  // decrypted.
  EXPECT_TRUE(std::equal(rec.data.begin(), rec.data.end(), raw.begin() + static_cast<ptrdiff_t>(data_at)));
  const int32_t h = fs->FileOpen("a.dat", 0x0040);
  std::vector<std::byte> buf(100);
  // The file read returns nothing and surfaces the page manager's -11 as its own last error.
  EXPECT_EQ(fs->FileRead(h, buf.data(), 100), 0);
  EXPECT_EQ(fs->LastError(), -11);
}

}  // namespace
}  // namespace hv
