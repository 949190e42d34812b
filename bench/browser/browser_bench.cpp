// The viewer's two felt latencies: one keystroke in a category page's search box on a
// 100,000-entry issue table (text change to selected row, text pane and a repaint), beside a
// plain Qt peer with no table engine; and start-up to the start window shown on the demo issue.
#include <QApplication>
#include <QLineEdit>
#include <QStringListModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/main_window.h"
#include "app/start_window.h"
#include "browser/category_page.h"
#include "browser/issue_grid.h"
#include "browser/status_line.h"
#include "tests/browser/issue_table_files.h"

namespace hv {
namespace {

constexpr int kEntries = 100000;
constexpr const char* kSyllables[] = {"am", "bra", "cin", "dar", "el", "fro", "gla", "har", "ir", "jo",
                                      "kel", "lan", "mar", "nor", "ob", "pa", "qu", "ro", "sal", "ti",
                                      "um", "ve", "wy", "xe", "yo", "ze"};

std::string Title(std::mt19937& rng, int i) {
  std::string t;
  for (int s = 0; s < 3; ++s) t += kSyllables[rng() % std::size(kSyllables)];
  t[0] = static_cast<char>(rng() % 2 ? std::toupper(t[0]) : t[0]);
  return t + " " + std::to_string(i);
}

std::vector<browser::testing::IssueRow> Rows() {
  std::mt19937 rng(2008);
  std::vector<browser::testing::IssueRow> rows;
  rows.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    std::string title = Title(rng, i);
    rows.push_back({title, title + "\r\n\r\nType IDKFA" + std::to_string(i) + " at the console.\r\n", ""});
  }
  return rows;
}

// Search keys: the first letters of random titles, so each keystroke moves the record.
std::vector<QString> Keys(const std::vector<browser::testing::IssueRow>& rows) {
  std::mt19937 rng(11);
  std::vector<QString> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(QString::fromStdString(rows[rng() % rows.size()].title.substr(0, 4)));
  return keys;
}

// Shows the window, then types one search text per iteration and lets the window catch up.
void TypeKeys(benchmark::State& state, QWidget& window, QLineEdit& search,
              const std::vector<QString>& keys) {
  window.show();
  QApplication::processEvents();
  size_t i = 0;
  for (auto _ : state) {
    search.setText(keys[i++ % keys.size()]);
    QApplication::processEvents();
  }
}

void BM_SearchKeystroke(benchmark::State& state) {
  const auto rows = Rows();
  QTemporaryDir dir;
  auto table = browser::testing::MakeIssueTable(dir.filePath("News.mti").toStdString(), false, rows);
  QWidget window;
  browser::StatusLine status(&window);
  browser::CategoryPage page(*table, browser::PcCheatCategory(), status, &window);
  page.resize(760, 440);
  window.resize(760, 460);
  TypeKeys(state, window, *page.SearchBox(), Keys(rows));
  state.counters["entries"] = kEntries;
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the same keystroke on plain Qt widgets, titles in memory, binary search on a sorted list.
void BM_SearchKeystrokePeer(benchmark::State& state) {
  const auto rows = Rows();
  QStringList titles;
  for (const auto& r : rows) titles << QString::fromStdString(r.title);
  std::sort(titles.begin(), titles.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  QWidget window;
  QStringListModel model(titles);
  QTableView view(&window);
  view.setModel(&model);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setGeometry(0, 30, 265, 420);
  QLineEdit search(&window);
  QTextEdit pane(&window);
  pane.setGeometry(270, 30, 480, 420);
  QObject::connect(&search, &QLineEdit::textChanged, [&](const QString& text) {
    const auto it = std::lower_bound(titles.cbegin(), titles.cend(), text, [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    if (it == titles.cend() || !it->startsWith(text, Qt::CaseInsensitive)) return;
    const int row = static_cast<int>(it - titles.cbegin());
    view.setCurrentIndex(model.index(row));
    view.scrollTo(model.index(row));
    pane.setPlainText(*it + "\n\nType IDKFA at the console.\n");
  });
  window.resize(760, 460);
  TypeKeys(state, window, search, Keys(rows));
}
BENCHMARK(BM_SearchKeystrokePeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// From nothing to the start window on screen: its probes, the main window with the three demo
// tables opened, the counts filled, one paint.
void BM_StartUpToStartWindow(benchmark::State& state) {
  const QString demo = QStringLiteral(HV_DEMO_DIR);
  if (!QFile::exists(demo + "/News.mti")) {
    state.SkipWithError("demo issue not built");
    return;
  }
  Settings settings = Settings::Defaults();
  settings.issue_folder = demo.toStdString();
  auto probe = [](std::string_view) { return std::optional<std::string>(); };
  for (auto _ : state) {
    TForm4 start(settings, probe);
    TForm1 main_window(settings, OpenIssueTables(FindIssue(settings)), probe);
    start.SetMainWindow(&main_window);
    QObject::connect(&start, &TForm4::shown, &start, [&] {
      const auto counts = main_window.IssueCounts();
      start.SetCounts(counts[0], counts[1], counts[2]);
    });
    start.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(start.isVisible());
  }
}
BENCHMARK(BM_StartUpToStartWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
