/*
 * Builds the main dialog: it opens the three issue tables, then stacks the header band, the
 * toolbar, a QStackedWidget with the seven pages and the status line in one vertical layout.
 * Toolbar buttons and Ctrl+digit shortcuts switch pages through ShowPage, and the non-category
 * page buttons open addresses from the settings through Open. The category pages' save, print,
 * send and credits signals come back here, and their exceptions become error boxes. The status
 * line must exist before BuildPages, because the category pages take it by reference.
 * ProbeVersions must run after BuildPages, because it writes into the update page's labels.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "app/credits_window.h"
#include "app/pictures.h"
#include "app/program_font.h"
#include "app/start_window.h"
#include "browser/category_page.h"
#include "browser/cheat_export.h"
#include "browser/focus_entry.h"
#include "browser/issue_counts.h"
#include "browser/memo_pane.h"
#include "browser/rtf_reader.h"
#include "browser/send_window.h"
#include "browser/status_line.h"
#include "dataset/dataset.h"
#include "dataset/db_error.h"
#include "minitable/mini_table.h"
#include "platform/file.h"
#include "platform/issue_folder.h"
#include "platform/private_folder.h"
#include "platform/shell.h"
#include "update/probe.h"
#include "update/versions.h"

namespace hv {
namespace {

constexpr QSize kClientSize{797, 565};
constexpr int kToolbarHeight = 33;
constexpr int kToolbarButtonHeight = 17;

// Shown as the large title in the header band, with the object name "issueName".
const char kIssueName[] = "Hintvault 11/2008";

// One toolbar button; its index in kToolbar is also the value of the Page it shows.
struct ToolbarEntry {
  const char* caption;
  const char* hint;
  ToolbarPicture picture;
};

// In the order of TForm1::Page, then the exit button.
constexpr std::array<ToolbarEntry, TForm1::kPageCount + 1> kToolbar = {{
    {"-[ PC Cheats ]-", "PC-Cheats", ToolbarPicture::kPcCheats},
    {"-[ PC Walk ]-", "PC Walkthroughs", ToolbarPicture::kPcWalk},
    {"-[ Console ]-", "Console Cheats", ToolbarPicture::kConsole},
    {"-[ Update ]-", "Update your DataBase", ToolbarPicture::kUpdate},
    {"-[ Info ]-", "Info", ToolbarPicture::kInfo},
    {"-[ News ]-", "News", ToolbarPicture::kNews},
    {"-[ Links ]-", "Links", ToolbarPicture::kLinks},
    {"-[ Exit ]-", "Exit", ToolbarPicture::kExit},
}};

// The folder is joined to the file name with no separator added. A missing file goes to
// DatabaseError with a message naming the issue and the file before any table object is made, and
// an error from Open() passes on to the caller.
std::unique_ptr<TDataSet> OpenIssueTable(const IssueLocation& issue, const char* file_name) {
  const std::string path = issue.folder + file_name;
  Env& env = Env::Default();
  const FileAttributes file = env.Attributes(path);
  if (!file.exists) DatabaseError(MissingIssueTableMessage(issue, file_name));
  auto table = std::make_unique<minitable::TMiniTable>();
  table->SetTableName(path);
  table->SetAbout("V5.0");
  // The viewer only reads the issue: on read-only media or in an installed folder the tables are
  // opened read-only, which the engine's sharing lock allows as well.
  table->SetReadOnly(file.read_only || env.Attributes(issue.folder).read_only);
  table->Open();
  return table;
}

// The label is sized to its text before it is moved, so only its top-left corner is placed. It is
// returned so that the caller can set more on it, as BuildHeader does with the issue name.
QLabel* HeaderLabel(const QString& text, QWidget* parent, QPoint at, const QString& style) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("QLabel { background: transparent; %1 }").arg(style));
  label->adjustSize();
  label->move(at);
  return label;
}

// The first control of `page` that takes the focus with the Tab key, or the page itself.
QWidget* FirstFocusable(QWidget* page) {
  // The walk stops when it comes back round to the page or the chain ends, so a page with no
  // matching control falls back to the page itself.
  for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(page) && (w->focusPolicy() & Qt::TabFocus)) {
      return w;
    }
  }
  return page;
}

}  // namespace

// The tables open in the order table1, tabelle4, tabelle5. If a later one throws, the tables
// already held in `t` are destroyed as the exception unwinds.
IssueTables OpenIssueTables(const IssueLocation& issue) {
  IssueTables t;
  t.table1 = OpenIssueTable(issue, kIssueTableFiles[0]);
  t.tabelle4 = OpenIssueTable(issue, kIssueTableFiles[1]);
  t.tabelle5 = OpenIssueTable(issue, kIssueTableFiles[2]);
  return t;
}

TForm1::TForm1(const Settings& settings, IssueTables tables, ProbeFunction probe, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      settings_(settings), tables_(std::move(tables)),
      export_(std::make_unique<browser::CheatExport>(this, QString::fromStdString(settings.publisher_address))) {
  setObjectName(QStringLiteral("TForm1"));
  setWindowTitle(QStringLiteral(" Hintvault 11.2008"));
  setFont(ProgramFont());
  setFixedSize(kClientSize);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildHeader());
  layout->addWidget(BuildToolbar());
  status_ = new browser::StatusLine(this);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_, 1);
  layout->addWidget(status_);
  BuildPages();
  // An empty probe is replaced by one that calls ProbeBase for each version key.
  ProbeVersions(probe ? probe : ProbeFunction([](std::string_view key) { return ProbeBase(key); }));
  ShowPage(Page::kPcCheats);
}

// Members such as tables_ are destroyed before the QDialog base deletes its child widgets, so
// without this line the pages would outlive the tables they watch.
TForm1::~TForm1() {
  // The pages watch the tables through data links: they go first.
  delete stack_;
}

QWidget* TForm1::BuildHeader() {
  auto* header = new QLabel(this);
  header->setFixedSize(kHeaderSize);
  header->setPixmap(PaintHeader(kHeaderSize));
  const QString grey = QStringLiteral("color: #9aa6b8; font-size: 7pt;");
  // Twelve year labels, 26 apart from x = 470, so "08" lands at 470 + 11 * 26 = 756; the
  // underscores below them start 4 further left.
  const QStringList years = {"97", "98", "99", "00", "01", "02", "03", "04", "05", "06", "07", "08"};
  constexpr int kFirstYearX = 470;
  constexpr int kYearStep = 26;
  for (int i = 0; i < years.size(); ++i) {
    HeaderLabel(years[i], header, QPoint(kFirstYearX + i * kYearStep, 6), grey);
  }
  HeaderLabel(QString(52, QLatin1Char('_')), header, QPoint(kFirstYearX - 4, 10), grey);
  HeaderLabel(QString::fromStdString(settings_.publisher_address), header, QPoint(kFirstYearX, 40),
              QStringLiteral("color: #f4f1e8;"));
  HeaderLabel(QString::fromLatin1(kIssueName), header, QPoint(70, 14),
              QStringLiteral("color: #f2b134; font-size: 20pt; font-weight: bold;"))
      ->setObjectName(QStringLiteral("issueName"));
  return header;
}

QWidget* TForm1::BuildToolbar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(kToolbarHeight);
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setSpacing(4);
  // The last entry is the exit button: a stretch before it pushes it to the right edge, and it
  // accepts the dialog instead of showing a page.
  for (size_t i = 0; i < kToolbar.size(); ++i) {
    auto* b = new QToolButton(bar);
    b->setText(QString::fromLatin1(kToolbar[i].caption));
    b->setToolTip(QString::fromLatin1(kToolbar[i].hint));
    b->setIcon(ToolbarIcon(kToolbar[i].picture));
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setFixedHeight(kToolbarButtonHeight);
    b->setFocusPolicy(Qt::NoFocus);  // like the flat picture buttons: a click leaves the focus
    b->setCursor(Qt::PointingHandCursor);
    if (i + 1 == kToolbar.size()) {
      layout->addStretch();
      exit_ = b;
      connect(b, &QToolButton::clicked, this, &QDialog::accept);
    } else {
      // Entries 0 to 6 follow the Page order, so the index casts straight to Page and i = 0 gives
      // Ctrl+1 for PC cheats and i = 6 gives Ctrl+7 for links.
      toolbar_[i] = b;
      const Page page = static_cast<Page>(i);
      connect(b, &QToolButton::clicked, this, [this, page] { ShowPage(page); });
      // Keyboard users reach the pages with Ctrl+1 to Ctrl+7.
      auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), this);
      connect(shortcut, &QShortcut::activated, this, [this, page] { ShowPage(page); });
    }
    layout->addWidget(b);
  }
  return bar;
}

void TForm1::BuildPages() {
  // Indexes 0 to 2 of this array become pages_[0..2], matching kPcCheats, kPcWalk and kConsole;
  // Category() relies on this.
  const std::array<std::pair<TDataSet*, browser::CategoryConfig>, 3> categories = {{
      {tables_.table1.get(), browser::PcCheatCategory()},
      {tables_.tabelle4.get(), browser::PcWalkCategory()},
      {tables_.tabelle5.get(), browser::ConsoleCategory()},
  }};
  for (size_t i = 0; i < categories.size(); ++i) {
    auto* page = new browser::CategoryPage(*categories[i].first, categories[i].second, *status_, stack_);
    ConnectCategory(page);
    pages_[i] = page;
  }
  update_ = BuildUpdatePage(stack_);
  submission_ = BuildSubmissionPage(stack_);
  news_ = BuildNewsPage(stack_);
  links_ = BuildLinksPage(settings_, stack_);
  pages_[static_cast<int>(Page::kUpdate)] = update_.page;
  pages_[static_cast<int>(Page::kInfo)] = submission_.page;
  pages_[static_cast<int>(Page::kNews)] = news_.page;
  pages_[static_cast<int>(Page::kLinks)] = links_.page;
  // Pages enter the stack in Page order, so each stack index equals its Page value.
  for (QWidget* page : pages_) stack_->addWidget(page);
  for (Page p : {Page::kUpdate, Page::kInfo, Page::kNews, Page::kLinks}) {
    // Focus entering one of the four plain pages clears any message left on the status line by a
    // category page.
    browser::FocusEntry::Watch(PageWidget(p), [this] { status_->Clear(); });
  }

  // Each button's closure holds its own copy of the address, taken when the connection is made.
  const auto open = [this](const std::string& address) { return [this, address] { Open(address); }; };
  connect(update_.server1, &QAbstractButton::clicked, this, open(settings_.download_page));
  connect(update_.server2, &QAbstractButton::clicked, this, open(settings_.second_download_page));
  // Without an update run set, the button does nothing.
  connect(update_.update, &QAbstractButton::clicked, this, [this] {
    if (update_run_) update_run_(*this);
  });
  connect(submission_.submit, &QAbstractButton::clicked, this, [this] {
    Open(SubmissionMailLink(settings_.submission_address, submission_.choice->currentText()));
  });
  connect(submission_.subscribe, &QAbstractButton::clicked, this, open(settings_.newsletter_page));
  connect(submission_.forum, &QAbstractButton::clicked, this, open(settings_.forum_page));
  connect(news_.download, &QAbstractButton::clicked, this, open(settings_.download_page));
  connect(links_.hintvault, &QAbstractButton::clicked, this, open(settings_.home_page));
  connect(links_.tipwire, &QAbstractButton::clicked, this, open(settings_.tipwire_page));
  connect(links_.playcast, &QAbstractButton::clicked, this, open(settings_.playcast_page));
  connect(links_.forum, &QAbstractButton::clicked, this, open(settings_.forum_page));
  connect(links_.winsite, &QAbstractButton::clicked, this, open(settings_.winsite_page));
  connect(links_.chip_online, &QAbstractButton::clicked, this, open(settings_.chip_online_page));
  // Each link button shows its address as a tooltip and opens the same address.
  for (size_t i = 0; i < links_.links.size(); ++i) {
    links_.links[i]->setToolTip(QString::fromStdString(settings_.link_pages[i].address));
    connect(links_.links[i], &QAbstractButton::clicked, this, open(settings_.link_pages[i].address));
  }
  connect(links_.submit_link, &QAbstractButton::clicked, this, [this] {
    Open(SubmissionMailLink(settings_.submission_address, QStringLiteral("Submit a link..")));
  });
}

// Each handler captures its page, so one slot serves all three categories and still reads the
// right table and pane.
void TForm1::ConnectCategory(browser::CategoryPage* page) {
  connect(page, &browser::CategoryPage::SaveClicked, this, [this, page] { SaveEntry(page); });
  connect(page, &browser::CategoryPage::PrintClicked, this, [this, page] { PrintEntry(page); });
  connect(page, &browser::CategoryPage::SendClicked, this, [this, page] { SendEntry(page); });
  connect(page, &browser::CategoryPage::CreditsClicked, this, &TForm1::ShowCredits);
}

void TForm1::ProbeVersions(const ProbeFunction& probe) {
  // The index i serves both the version list and the update page's label rows. If several versions
  // are found, each overwrites the work folder, so the last one in kBaseVersions order wins: with
  // versions 2 and 5 installed, the folder of version 5 is shown. Only missing versions have their
  // label set here.
  for (size_t i = 0; i < kBaseVersions.size(); ++i) {
    std::optional<std::string> folder;
    try {
      folder = probe(kBaseVersions[i].key);
    } catch (const std::exception&) {
      folder.reset();  // a failing probe means "not installed"
    }
    if (folder) {
      update_.work_folder->setText(QString::fromStdString(*folder));
    } else {
      update_.installed[i]->setText(QStringLiteral("No"));
    }
  }
}

void TForm1::SetUrlOpener(std::function<bool(const std::string&)> open) { open_url_ = std::move(open); }

void TForm1::SetUpdateRun(std::function<void(TForm1&)> run) { update_run_ = std::move(run); }

// The opener's return value is not checked.
void TForm1::Open(const std::string& address) {
  if (open_url_) {
    open_url_(address);
  } else {
    ShellOpen(address);
  }
}

void TForm1::ShowPage(Page page) {
  QWidget* widget = PageWidget(page);
  stack_->setCurrentWidget(widget);
  // Focus moves to the page's first tab-reachable control, so keyboard input goes to the new page.
  FirstFocusable(widget)->setFocus(Qt::OtherFocusReason);
}

TForm1::Page TForm1::CurrentPage() const {
  // Falls back to kPcCheats when the current widget is none of the seven pages.
  for (int i = 0; i < kPageCount; ++i) {
    if (pages_[i] == stack_->currentWidget()) return static_cast<Page>(i);
  }
  return Page::kPcCheats;
}

browser::CategoryPage* TForm1::Category(Page page) const {
  const int i = static_cast<int>(page);
  // The cast is valid only because BuildPages puts a CategoryPage at indexes 0 to 2.
  return i < 3 ? static_cast<browser::CategoryPage*>(pages_[i]) : nullptr;
}

std::array<int, 3> TForm1::IssueCounts() {
  return browser::IssueCounts(*tables_.table1, *tables_.tabelle4, *tables_.tabelle5);
}

void TForm1::SaveEntry(browser::CategoryPage* page) {
  try {
    // An inactive or empty table gives an empty title, and the text still comes from the pane. The
    // title is decoded from Windows-1252 while the pane's text is used as it is.
    const std::string title = page->Table().Active() && !page->Table().IsEmpty()
                                  ? page->Table().FieldByName("TITEL").AsString()
                                  : std::string();
    export_->Save(browser::DecodeWindows1252(title), page->Pane()->toPlainText());
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void TForm1::PrintEntry(browser::CategoryPage* page) {
  try {
    export_->Print(page->Pane()->toPlainText());
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void TForm1::SendEntry(browser::CategoryPage* page) {
  // The entry stays empty when the table is inactive or empty. Only the title is decoded; the memo
  // goes on as read.
  browser::SendEntry entry;
  try {
    TDataSet& table = page->Table();
    if (table.Active() && !table.IsEmpty()) {
      entry.title = browser::DecodeWindows1252(table.FieldByName("Titel").AsString());
      entry.memo = table.FieldByName("TEXT").AsString();
    }
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  std::string error;
  // An empty folder means failure, and PrivateFolder has put the reason in `error`.
  const std::string folder = PrivateFolder(error);
  if (folder.empty()) {
    ShowError(QString::fromStdString(error));
    return;
  }
  browser::Tsend send(this, entry, QString::fromStdString(settings_.publisher_address),
                      QString::fromStdString(folder));
  send.exec();
}

void TForm1::ShowCredits() {
  TForm3 credits(this);
  credits.exec();
}

void TForm1::ShowError(const QString& message) {
  QMessageBox::critical(this, QApplication::applicationName(), message);
}

// The window functions are limited and the dialog is centred on each show, after the base class
// has handled the event.
void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LimitWindowFunctions(this, /*close_box=*/false);
  CentreOnScreen(this);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The window has no close box; a window manager that closes it anyway (Alt+F4) is refused.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  // A programmatic close() is not spontaneous and reaches the base class.
  QDialog::closeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // The window has no close box: Escape must not close it from under the user.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // Every other key keeps its usual dialog handling.
  QDialog::keyPressEvent(event);
}

}  // namespace hv
