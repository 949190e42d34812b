/*
 * Checks that tables lock across processes: a forked child holds a table open for writing while
 * the parent tries each open mode, and readers in one process share a table but keep a writer out.
 * WriterProcess links the child to the parent with two pipes. One pipe reports whether the child's
 * open succeeded, and the other tells the child when to close, so the parent's checks run only
 * while the child holds the table.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "mt_test_util.h"

namespace hv::minitable {
namespace {

using testing::TempDir;

// Another process holds the table open for writing until told to close it.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& table) {
    if (pipe(ready_) != 0 || pipe(done_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char ok = 'n';
      {
        // eng lives in an inner block so it is destroyed before _exit, which runs no destructors.
        TmtbDBEng eng;
        if (eng.Open(table, kOpenReadWriteDenyWrite, 0) == 0) ok = 'y';
        (void)!write(ready_[1], &ok, 1);
        char c;
        (void)!read(done_[0], &c, 1);
      }
      _exit(0);
    }
    char c = 'n';
    // Blocks until the child reports; any report other than 'y' leaves opened_ false.
    opened_ = read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  ~WriterProcess() {
    if (pid_ > 0) {
      (void)!write(done_[1], "x", 1);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) close(fd);
  }
  bool opened() const { return opened_; }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

TEST(TableLock, AnotherProcessKeepsWritersAndReadersOut) {
  TempDir dir;
  const std::string t = dir.File("News.mti");
  CreateTable(t, testing::TitleSchema());
  {
    WriterProcess writer(t);
    ASSERT_TRUE(writer.opened());
    TmtbDBEng eng;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 3), kOpenLocked);
    // With 3 as the last argument, the refused open is expected to take at least 600 ms before it
    // gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), kOpenLocked);
    EXPECT_EQ(eng.Open(t, kOpenReadShared, 0), kOpenOk);  // design-time opens share freely
    eng.Close();
  }
  // The writer's destructor has ended the child, so a writable open now succeeds.
  TmtbDBEng eng;
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenOk);
}

TEST(TableLock, ReadersShareButKeepWritersOut) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng reader, second, writer;
  ASSERT_EQ(reader.Open(t, kOpenReadDenyWrite, 0), kOpenOk);
  EXPECT_EQ(second.Open(t, kOpenReadDenyWrite, 0), kOpenOk);
  // Two read-only opens with deny-write share the table, but either one alone is enough to refuse
  // the writer.
  EXPECT_EQ(writer.Open(t, kOpenReadWriteDenyWrite, 0), kOpenLocked);
  reader.Close();
  second.Close();
  EXPECT_EQ(writer.Open(t, kOpenReadWriteDenyWrite, 0), kOpenOk);
}

}  // namespace
}  // namespace hv::minitable
