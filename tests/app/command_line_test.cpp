// The viewer itself, started as a user starts it: the registry file it probes comes from
// --registry, else from the settings.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The built viewer under the folder named by HV_BUILD_DIR, which must be set for these tests.
QString Viewer() { return qEnvironmentVariable("HV_BUILD_DIR") + QStringLiteral("/app/hintvault"); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened, such as one not yet written, reads as empty, which the polling
  // loop treats as not probed yet.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the viewer in `dir` and waits until the start window's probes have left their keys in
// `registry`, then ends it. Returns the registry file's contents.
QByteArray RunUntilProbed(const QTemporaryDir& dir, const QStringList& arguments, const QString& registry) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Offscreen lets the viewer start without a display. The config, data and runtime folders all
  // point into the test's temporary folder, so no user settings are read or written.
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
  // Polls every 50 ms, at most 600 times (about 30 s), until a key ending in "Base2002]" appears.
  // On timeout the last contents are returned for the expectations to fail on.
  for (int i = 0; i < 600 && !contents.contains("Base2002]"); ++i) {
    QThread::msleep(50);
    contents = ReadAll(registry);
  }
  // The viewer keeps running on its own, so it is killed. waitForFinished reaps it before the
  // QProcess is destroyed.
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
  // The setting names a different file, so whichever file the probes write shows which source won.
  settings.write("[Registry]\nFile=" + from_settings.toUtf8() + "\n");
  settings.close();

  const QByteArray probed =
      RunUntilProbed(dir, {QStringLiteral("--registry"), chosen}, chosen);
  EXPECT_TRUE(probed.startsWith("Windows Registry Editor Version 5.00\n")) << probed.toStdString();
  EXPECT_TRUE(probed.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2002]"));
  // With --registry given, the file named in the settings is never created.
  EXPECT_FALSE(QFile::exists(from_settings));

  // A second run without the option must fall back to the settings' file.
  EXPECT_TRUE(RunUntilProbed(dir, {}, from_settings).contains("\\Base2002]"));
}

struct Finished {
  // Stays -1 unless the process ended normally.
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// Runs the viewer as a script or an ssh session would: no display of any kind.
Finished RunWithoutDisplay(const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removes every variable Qt could use to find or choose a display platform.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
    env.remove(QString::fromLatin1(name));
  }
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.start(Viewer(), arguments);
  // Waits up to 30 s for the viewer to end by itself.
  EXPECT_TRUE(viewer.waitForFinished(30000)) << arguments.join(' ').toStdString();
  return {viewer.exitStatus() == QProcess::NormalExit ? viewer.exitCode() : -1, viewer.readAllStandardOutput(),
          viewer.readAllStandardError()};
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
  Finished r = RunWithoutDisplay({QStringLiteral("--version")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "hintvault 11.2008\n");

  r = RunWithoutDisplay({QStringLiteral("--help")});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.startsWith("Usage: hintvault [options]\n")) << r.out.toStdString();
  for (const char* option : {"--issue <DIR>", "--registry <FILE>", "--screenshots <DIR>", "--version"}) {
    EXPECT_TRUE(r.out.contains(option)) << option;
  }
  // Qt's own -platform option must not appear in the help text.
  EXPECT_FALSE(r.out.contains("-platform"));

  r = RunWithoutDisplay({QStringLiteral("--bogus")});
  // An unknown option ends with code 2, and the message names it without its dashes.
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.startsWith("hintvault: Unknown option 'bogus'.")) << r.err.toStdString();
}

TEST(CommandLine, NoDisplayEndsWithOneLine) {
  const Finished r = RunWithoutDisplay({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "hintvault: no display: DISPLAY is not set (QT_QPA_PLATFORM=offscreen runs without one)\n");
  EXPECT_TRUE(r.out.isEmpty());
}

TEST(CommandLine, MissingTableNamesItsFullPath) {
  QTemporaryDir dir;
  const QString empty = dir.filePath(QStringLiteral("empty"));
  QDir().mkpath(empty);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HV_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("HV_DATA_DIR"), dir.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("HV_RUNTIME_DIR"), dir.path());
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.start(Viewer(), {QStringLiteral("--issue"), empty});
  ASSERT_TRUE(viewer.waitForStarted());
  // The message also goes to a box that waits for the user; stderr tells the test.
  QByteArray err;
  // Collects stderr piece by piece until the line ending in "Folder)\n" arrives, or until 600
  // waits of 50 ms have passed.
  for (int i = 0; i < 600 && !err.contains("Folder)\n"); ++i) {
    viewer.waitForReadyRead(50);
    err += viewer.readAllStandardError();
  }
  // The viewer is left waiting on its message box, so it is killed.
  viewer.kill();
  viewer.waitForFinished();
  EXPECT_TRUE(err.contains("hintvault: File not found: " + empty.toUtf8() +
                           "/News.mti (the issue folder chosen by --issue or [Issue] Folder)\n"))
      << err.toStdString();
}

}  // namespace
