/*
 * Builds the fixed-size start window from hard-coded geometry, then probes the nine base versions
 * to choose between the direct-update button and the "not installed" note. The owner wires in the
 * main window, the update run and the URL opener, and fills the counts when shown() is emitted.
 * Enter hides this window, runs the main window modally and closes this one afterwards.
 * CentreOnScreen and LimitWindowFunctions run on every show and serve other windows too.
 */
#include "app/start_window.h"

#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <array>

#include "app/about_window.h"
#include "app/banner.h"
#include "app/flat_button.h"
#include "app/program_font.h"
#include "platform/shell.h"
#include "platform/top_level_window.h"
#include "update/probe.h"

namespace hv {
namespace {

constexpr QSize kClientSize{394, 286};
constexpr QSize kButtonSize{147, 17};
constexpr QSize kNewVersionSize{227, 17};

// Geometry inside the frame (the group box filling the window).
constexpr QRect kFrame{4, 2, 386, 280};
constexpr QPoint kBannerAt{12, 18};
constexpr int kButtonsLeft = 16;
constexpr int kEnterTop = 140;
constexpr int kAboutTop = 162;
constexpr int kDirectUpdateTop = 184;
// The note spans y 178 to 228, so it covers the direct-update button at y 184; FormCreate leaves
// exactly one of the two visible.
constexpr QRect kNote{kButtonsLeft, 178, 176, 50};  // over the direct-update button
constexpr QRect kProgress{16, 232, 354, 12};
constexpr QRect kCounts{196, 138, 174, 64};
constexpr int kNewVersionTop = 252;

const QString kEnterCaption = QStringLiteral("-[ Enter Hintvault ]-");
const QString kAboutCaption = QStringLiteral("       -[ About ]-         ");
const QString kDirectUpdateCaption = QStringLiteral("-[ Direct Update ]-   ");
const QString kNewVersionCaption =
    QStringLiteral("       -[ New version of Hintvault-DataBase 2008 ]-             ");
const QString kNoteText = QStringLiteral(
    "\n           Hintvault-DataBase  \n  was not installed on your System.");

// Rows are 18 pixels high from y 6; row 2, for example, spans y 42 to 60, inside the 64-pixel
// panel. The caption takes x 8 to 118, and the bold right-aligned count takes x 118 to 166. The
// count reads "0" until SetCounts and is returned for it.
QLabel* AddCountRow(QWidget* panel, int row, const QString& caption, const QString& name) {
  constexpr int kRowHeight = 18;
  constexpr int kTop = 6;
  auto* label = new QLabel(caption, panel);
  label->setGeometry(8, kTop + row * kRowHeight, 110, kRowHeight);
  auto* count = new QLabel(QStringLiteral("0"), panel);
  count->setObjectName(name);
  count->setGeometry(118, kTop + row * kRowHeight, 48, kRowHeight);
  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont bold = count->font();
  bold.setBold(true);
  count->setFont(bold);
  return count;
}

}  // namespace

// A function-local static, built on the first call and shared by every window.
const std::array<std::string_view, 9>& TForm4::ProbeOrder() {
  // The 2002 v1.0 base comes last.
  static const std::array<std::string_view, 9> order = {
      "Base2001", "Base20022", "Base2003", "Base2004", "Base2005",
      "Base2006", "Base2007",  "Base2008", "Base2002"};
  return order;
}

TForm4::TForm4(const Settings& settings, ProbeFunction probe, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      settings_(settings) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral(" Hintvault 11.2008"));
  setFixedSize(kClientSize);
  setFont(ProgramFont());
  // BuildControls must come first, as FormCreate shows and hides its widgets. An empty probe is
  // replaced by one that calls ProbeBase.
  BuildControls();
  FormCreate(probe ? probe : ProbeFunction([](std::string_view key) { return ProbeBase(key); }));
}

TForm4::~TForm4() = default;

void TForm4::BuildControls() {
  frame_ = new QGroupBox(QStringLiteral("[") + QString::fromStdString(settings_.publisher_address) +
                             QStringLiteral("]"),
                         this);
  frame_->setObjectName(QStringLiteral("Frame"));
  frame_->setGeometry(kFrame);

  banner_ = new QLabel(frame_);
  banner_->setObjectName(QStringLiteral("Banner"));
  banner_->setGeometry(QRect(kBannerAt, kBannerSize));
  banner_->setPixmap(PaintBanner(kBannerSize));

  enter_button_ = new FlatButton(kEnterCaption, kButtonSize, frame_);
  enter_button_->setObjectName(QStringLiteral("SpeedButton1"));
  enter_button_->move(kButtonsLeft, kEnterTop);
  connect(enter_button_, &QPushButton::clicked, this, &TForm4::SpeedButton1Click);

  about_button_ = new FlatButton(kAboutCaption, kButtonSize, frame_);
  about_button_->setObjectName(QStringLiteral("PDJButton56"));
  about_button_->move(kButtonsLeft, kAboutTop);
  connect(about_button_, &QPushButton::clicked, this, &TForm4::PDJButton56Click);

  not_installed_note_ = new QPlainTextEdit(kNoteText, frame_);
  not_installed_note_->setObjectName(QStringLiteral("NotInstalledNote"));
  not_installed_note_->setGeometry(kNote);
  not_installed_note_->setReadOnly(true);
  not_installed_note_->setLineWrapMode(QPlainTextEdit::NoWrap);
  not_installed_note_->setFrameShape(QFrame::NoFrame);
  not_installed_note_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  not_installed_note_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  not_installed_note_->setFocusPolicy(Qt::NoFocus);
  not_installed_note_->viewport()->setAutoFillBackground(false);
  not_installed_note_->document()->setDocumentMargin(0);

  direct_update_button_ = new FlatButton(kDirectUpdateCaption, kButtonSize, frame_);
  direct_update_button_->setObjectName(QStringLiteral("SpeedButton2"));
  direct_update_button_->move(kButtonsLeft, kDirectUpdateTop);
  connect(direct_update_button_, &QPushButton::clicked, this, &TForm4::SpeedButton2Click);

  progress_bar_ = new QProgressBar(frame_);
  progress_bar_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_bar_->setGeometry(kProgress);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  // Starts hidden; RunStartWindowUpdate shows it for a direct update.
  progress_bar_->hide();

  auto* counts = new QFrame(frame_);
  counts->setObjectName(QStringLiteral("CountsPanel"));
  counts->setGeometry(kCounts);
  counts->setFrameShape(QFrame::Panel);
  counts->setFrameShadow(QFrame::Sunken);
  pc_count_ = AddCountRow(counts, 0, QStringLiteral("PC-Cheats"), QStringLiteral("PcCheatsCount"));
  walk_count_ = AddCountRow(counts, 1, QStringLiteral("Walkthroughs"), QStringLiteral("WalkthroughsCount"));
  console_count_ =
      AddCountRow(counts, 2, QStringLiteral("Console Cheats"), QStringLiteral("ConsoleCheatsCount"));

  new_version_button_ = new FlatButton(kNewVersionCaption, kNewVersionSize, frame_);
  new_version_button_->setObjectName(QStringLiteral("PDJButton2"));
  // Centred in the frame: (386 - 227) / 2 = 79.
  new_version_button_->move((kFrame.width() - kNewVersionSize.width()) / 2, kNewVersionTop);
  connect(new_version_button_, &QPushButton::clicked, this, &TForm4::PDJButton2Click);
}

// Every version is probed. A miss hides the button, but any find shows it again afterwards, so the
// order does not change the outcome. Example: Base2008 alone found leaves the note hidden and the
// button visible; no find leaves the button hidden and the note shown.
void TForm4::FormCreate(const ProbeFunction& probe) {
  bool any_found = false;
  for (std::string_view key : ProbeOrder()) {
    if (probe(key)) {
      any_found = true;
    } else {
      direct_update_button_->setVisible(false);
    }
  }
  if (any_found) {
    not_installed_note_->setVisible(false);
    direct_update_button_->setVisible(true);
  }
}

void TForm4::SetMainWindow(QDialog* main_window) { main_window_ = main_window; }

void TForm4::SetDirectUpdate(std::function<void(TForm4&)> run) { direct_update_ = std::move(run); }

void TForm4::SetUrlOpener(std::function<bool(const std::string&)> open) { open_url_ = std::move(open); }

void TForm4::SetCounts(int pc_cheats, int walkthroughs, int console_cheats) {
  pc_count_->setText(QString::number(pc_cheats));
  walk_count_->setText(QString::number(walkthroughs));
  console_count_->setText(QString::number(console_cheats));
}

void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Repeated on every show, since the window-manager hints apply to a window about to be mapped.
  LimitWindowFunctions(this, /*close_box=*/true);
  // Centring happens only on the first show, so a window the user moved stays where it was when
  // shown again.
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  emit shown();
}

// Without SetMainWindow the button does nothing. This window stays hidden while the modal main
// window runs and is closed once exec returns.
void TForm4::SpeedButton1Click() {
  if (main_window_ == nullptr) return;
  hide();
  main_window_->exec();
  close();
}

void TForm4::PDJButton56Click() {
  // A modal about window parented to this one, destroyed when exec returns.
  TForm2 about(settings_, this);
  about.exec();
}

void TForm4::SpeedButton2Click() {
  // Does nothing until SetDirectUpdate has been called.
  if (direct_update_) direct_update_(*this);
}

void TForm4::PDJButton2Click() {
  // The opener's result is not used. ShellOpen is the fallback when no opener has been set.
  const std::string& address = settings_.second_download_page;
  if (open_url_) {
    open_url_(address);
  } else {
    ShellOpen(address);
  }
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  // frameGeometry includes the window decoration, so the framed window is centred in the screen
  // area not taken by panels.
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

void LimitWindowFunctions(QWidget* window, bool close_box) {
  // Only under X11, where winId() gives the native window the hints are set on; other platforms
  // are left alone.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) SetWindowFunctions(window->winId(), close_box);
}

}  // namespace hv
