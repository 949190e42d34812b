// The viewer itself, started as a user starts it: the registry file it probes comes from
// --registry, else from the settings.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QString Viewer() { return qEnvironmentVariable("HV_BUILD_DIR") + QStringLiteral("/app/hintvault"); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the viewer in `dir` and waits until the start window's probes have left their keys in
// `registry`, then ends it. Returns the registry file's contents.
QByteArray RunUntilProbed(const QTemporaryDir& dir, const QStringList& arguments, const QString& registry) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HV_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("HV_DATA_DIR"), dir.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("HV_RUNTIME_DIR"), dir.path());
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.setWorkingDirectory(dir.path());
  viewer.start(Viewer(), arguments);
  EXPECT_TRUE(viewer.waitForStarted()) << Viewer().toStdString();
  QByteArray contents;
  for (int i = 0; i < 600 && !contents.contains("Base2002]"); ++i) {
    QThread::msleep(50);
    contents = ReadAll(registry);
  }
  viewer.kill();
  viewer.waitForFinished();
  return contents;
}

TEST(CommandLine, RegistryOptionWinsOverTheSetting) {
  QTemporaryDir dir;
  const QString chosen = dir.filePath(QStringLiteral("chosen.reg"));
  const QString from_settings = dir.filePath(QStringLiteral("from-settings.reg"));
  QDir().mkpath(dir.filePath(QStringLiteral("config")));
  QFile settings(dir.filePath(QStringLiteral("config/hintvault.ini")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[Registry]\nFile=" + from_settings.toUtf8() + "\n");
  settings.close();

  const QByteArray probed =
      RunUntilProbed(dir, {QStringLiteral("--registry"), chosen}, chosen);
  EXPECT_TRUE(probed.startsWith("Windows Registry Editor Version 5.00\n")) << probed.toStdString();
  EXPECT_TRUE(probed.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2002]"));
  EXPECT_FALSE(QFile::exists(from_settings));

  EXPECT_TRUE(RunUntilProbed(dir, {}, from_settings).contains("\\Base2002]"));
}

}  // namespace
