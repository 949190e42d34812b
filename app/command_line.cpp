/*
 * Turns argv into a CommandLine before any QApplication exists, parsing arguments decoded with the
 * local 8-bit encoding through QCommandLineParser. The cases are tried in a fixed order, and only
 * the first that matches prints its message and sets exit: a parse error, help, version, a stray
 * positional argument, then a display problem from MissingDisplay. The three path values are
 * filled in every case, even when exit is set. The caller returns exit when it is set, and
 * otherwise calls ApplyTo. ApplyTo overrides only the settings that were given non-empty.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "platform/display.h"

#ifndef HV_VERSION
#error "HV_VERSION is set by the build"
#endif

namespace hv {

void CommandLine::ApplyTo(Settings& settings) const {
  // An empty value counts as not given, so the loaded setting stays. Passing --registry "" also
  // keeps it.
  if (!registry_file.isEmpty()) settings.registry_file = registry_file.toStdString();
  if (!issue_folder.isEmpty()) settings.issue_folder = issue_folder.toStdString();
}

CommandLine ParseCommandLine(int argc, char** argv) {
  QStringList arguments;
  // argv[0] is kept because QCommandLineParser::parse takes the first entry as the program name.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  // The toolkit's own options are single-dash words ("-platform offscreen").
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral("Viewer of the Hintvault 11/2008 issue."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and end."));
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and end."));
  const QCommandLineOption registry(
      QStringLiteral("registry"), QStringLiteral("Registry file (.reg export or a Wine system.reg)."),
      QStringLiteral("FILE"));
  const QCommandLineOption issue(QStringLiteral("issue"),
                                 QStringLiteral("Folder of the issue tables (News.mti, walks.mti, kons.mti)."),
                                 QStringLiteral("DIR"));
  const QCommandLineOption shots(QStringLiteral("screenshots"),
                                 QStringLiteral("Render the windows to PNG files and end."), QStringLiteral("DIR"));
  // platform and display are not const because their flags are changed below. They are registered
  // so that the toolkit's options pass parsing and their values can reach MissingDisplay.
  QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("Window system plugin."),
                              QStringLiteral("NAME"));
  QCommandLineOption display(QStringLiteral("display"), QStringLiteral("X11 display."), QStringLiteral("DISPLAY"));
  platform.setFlags(QCommandLineOption::HiddenFromHelp);
  display.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions({help, version, registry, issue, shots, platform, display});

  CommandLine out;
  // Exit status 2 marks usage errors, 0 marks help and version, and 1 marks a missing display.
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "hintvault: %s\nTry 'hintvault --help'.\n", qPrintable(parser.errorText()));
    out.exit = 2;
  } else if (parser.isSet(help)) {
    // The toolkit names the program only once it runs; the first line is ours.
    const QString text = parser.helpText();
    // The text from the first newline on is kept, that newline included, so only the first line is
    // replaced.
    std::fputs(qPrintable(QStringLiteral("Usage: hintvault [options]") + text.mid(text.indexOf(u'\n'))), stdout);
    out.exit = 0;
  } else if (parser.isSet(version)) {
    std::printf("hintvault %s\n", HV_VERSION);
    out.exit = 0;
  } else if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "hintvault: unexpected argument '%s'\n", qPrintable(parser.positionalArguments().first()));
    out.exit = 2;
  } else if (const std::string problem =
                 MissingDisplay(parser.value(platform).toStdString(), parser.value(display).toStdString());
             !problem.empty()) {
    std::fprintf(stderr, "hintvault: %s\n", problem.c_str());
    out.exit = 1;
  }
  // These are copied even when exit is set; the caller then returns before using them.
  out.registry_file = parser.value(registry);
  out.issue_folder = parser.value(issue);
  out.screenshots = parser.value(shots);
  return out;
}

}  // namespace hv
