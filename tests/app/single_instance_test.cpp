/*
 * Starts two copies of the peer program that share one private runtime folder, checking that the
 * second copy reports "second" and makes the first come forward. A further test checks in-process
 * that a stale file at the socket path does not stop a new copy from becoming the first.
 */
#include "app/single_instance.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace hv {
namespace {

QString PeerProgram() {
  return qEnvironmentVariable("HV_BUILD_DIR") + QStringLiteral("/tests/app/single_instance_peer");
}

QProcessEnvironment PeerEnvironment(const QTemporaryDir& runtime) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HV_RUNTIME_DIR"), runtime.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

TEST(SingleInstance, SecondStartEndsAndBringsTheFirstForward) {
  struct Case {
    bool minimized;
    const char* report;
  };
  for (const Case& c : {Case{true, "activated was_minimized=1 now_minimized=0 visible=1"},
                        Case{false, "activated was_minimized=0 now_minimized=0 visible=1"}}) {
    QTemporaryDir runtime;
    QProcess first;
    first.setProcessEnvironment(PeerEnvironment(runtime));
    first.start(PeerProgram(), c.minimized ? QStringList{QStringLiteral("--minimized")} : QStringList{});
    ASSERT_TRUE(first.waitForStarted()) << PeerProgram().toStdString();
    // Waiting for "listening" makes the second copy start only after the first accepts requests.
    ASSERT_TRUE(first.waitForReadyRead(20000));
    ASSERT_EQ(first.readLine().trimmed(), QByteArray("listening"));

    QProcess second;
    second.setProcessEnvironment(PeerEnvironment(runtime));
    second.start(PeerProgram(), {});
    // The second copy asks the first, prints "second" and ends with code 0.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("second"));

    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    // The report shows a minimised first window restored and visible after the request.
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), QByteArray(c.report));
  }
}

TEST(SingleInstance, LeftoverSocketOfACrashedCopyIsTakenOver) {
  QTemporaryDir runtime;
  qputenv("HV_RUNTIME_DIR", runtime.path().toLocal8Bit());
  const QString title = QStringLiteral("Hintvault 11.2008");
  // The socket lives in HV_RUNTIME_DIR, named after the title.
  EXPECT_EQ(SingleInstance::SocketPath(title), runtime.filePath(title));
  QFile leftover(runtime.filePath(title));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  // An empty file at the socket path, like the one a crashed copy leaves behind.
  leftover.close();

  SingleInstance instance(title);
  // Nothing answers at the leftover path, so this copy counts as first, and Listen takes the path
  // over.
  EXPECT_FALSE(instance.AskRunningInstance());
  EXPECT_TRUE(instance.Listen());
  SingleInstance later(title);
  EXPECT_TRUE(later.AskRunningInstance());
}

}  // namespace
}  // namespace hv
