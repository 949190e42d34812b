/*
 * Builds four main-window pages from small widget helpers. Each builder returns a Controls struct
 * holding the page and the buttons, fields and labels the caller needs. Every page is a grid whose
 * columns are vertical stacks of titled group boxes, most of them ending in a stretch. No signals
 * are connected here. SubmissionChoices supplies the combo box entries, and SubmissionMailLink
 * builds a mailto string from an address and a subject.
 */
#include "app/main_pages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>
#include <tuple>

#include "app/flat_button.h"
#include "app/pictures.h"
#include "update/versions.h"

namespace hv {
namespace {

// This is the height of buttons sized from their caption, that is, buttons given no explicit size.
constexpr int kButtonHeight = 21;
constexpr QSize kLinkButtonSize{169, 25};
constexpr QSize kInformationPictureSize{200, 104};
constexpr QSize kSmallPictureSize{48, 40};

QGroupBox* Box(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  return box;
}

// A caption strip of an information box: light text on the program's dark blue.
QLabel* Strip(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text format keeps the strip from being read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral(
      "QLabel { background: #1f3f6e; color: #f4f1e8; padding: 2px 4px; border-left: 3px solid #f2b134; }"));
  return label;
}

// A fixed text of a box, its lines as given; it can still be selected and copied.
QLabel* Text(const QStringList& lines, QWidget* parent) {
  // Word wrap is off, so each given line is one row and any blank padding in it stays.
  auto* text = new QLabel(lines.join(QLatin1Char('\n')), parent);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(false);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return text;
}

// A longer text with its own scroll bar.
QPlainTextEdit* ScrollText(const QStringList& lines, QWidget* parent) {
  auto* text = new QPlainTextEdit(lines.join(QLatin1Char('\n')), parent);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The scroll bar is always shown, so the text width does not change when the text grows longer
  // than the box.
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return text;
}

FlatButton* Button(const QString& caption, const QString& hint, QWidget* parent, QSize size = {}) {
  // A default QSize() is invalid, and isEmpty is true for it, so the button is sized to its
  // caption. For example, a caption measuring 70 pixels gives an 88×21 button. The width comes
  // from the parent's font at the time of the call.
  if (size.isEmpty()) {
    size = QSize(parent->fontMetrics().horizontalAdvance(caption) + 18, kButtonHeight);
  }
  auto* button = new FlatButton(caption, size, parent);
  // An empty hint leaves the button without a tool tip.
  if (!hint.isEmpty()) button->setToolTip(hint);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* Picture(const QPixmap& pixmap, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Each column is a vertical layout in grid row 0, with 6 pixels between its boxes.
QVBoxLayout* Column(QGridLayout* grid, int column) {
  auto* layout = new QVBoxLayout;
  layout->setSpacing(6);
  grid->addLayout(layout, 0, column);
  return layout;
}

// The grid keeps margins of 8 pixels left and right and 6 pixels top and bottom, with 10 pixels
// between columns.
QGridLayout* PageGrid(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(10);
  return grid;
}

// picture_first puts the painted picture above the strips; otherwise it goes below them.
QGroupBox* InformationBox(const QStringList& strips, QWidget* parent, bool picture_first) {
  QGroupBox* box = Box(QStringLiteral("[ Hintvault Information ]"), parent);
  auto* layout = new QVBoxLayout(box);
  QLabel* picture = Picture(PaintInformationPicture(kInformationPictureSize), box);
  if (picture_first) layout->addWidget(picture);
  for (const QString& s : strips) layout->addWidget(Strip(s, box));
  if (!picture_first) layout->addWidget(picture);
  return box;
}

}  // namespace

const std::array<QString, 7>& SubmissionChoices() {
  // The static local is built once, on the first call. Its order is the combo box's index order,
  // so index 0 is "Submit a Cheat".
  static const std::array<QString, 7> kChoices = {
      QStringLiteral("Submit a Cheat"),    QStringLiteral("Submit a Hint"),
      QStringLiteral("Submit Tips"),       QStringLiteral("Submit a HexCheat"),
      QStringLiteral("Submit a Solution"), QStringLiteral("New Future for DataBase"),
      QStringLiteral("Proposol for...")};
  return kChoices;
}

std::string SubmissionMailLink(const std::string& address, const QString& subject) {
  // The parts are joined as they are. For example, address "a@b" and subject "Submit a Hint" give
  // "mailto:a@b?subject=Submit a Hint".
  return "mailto:" + address + "?subject=" + subject.toStdString();
}

UpdatePageControls BuildUpdatePage(QWidget* parent) {
  UpdatePageControls c;
  c.page = new QWidget(parent);
  QGridLayout* grid = PageGrid(c.page);

  // The update page has three columns: the information box, the text boxes with the download and
  // update buttons, and the installed versions with the work process.
  QVBoxLayout* left = Column(grid, 0);
  left->addWidget(InformationBox({QStringLiteral(" Hintvault-Database Update "),
                                  QStringLiteral(" Download                                "),
                                  QStringLiteral(" Work Process                         "),
                                  QStringLiteral(" Update                                    ")},
                                 c.page, true));
  left->addStretch();

  QVBoxLayout* middle = Column(grid, 1);
  QGroupBox* about = Box(QStringLiteral("[ Hintvault Database Update ]"), c.page);
  auto* about_layout = new QVBoxLayout(about);
  about_layout->addWidget(Text({QStringLiteral("Hintvault-Database 2001 v4.0 or Hintvault-Database "),
                                QStringLiteral("2002 v1.0 / v2.0 or Hintvault-DataBase 2003 or 2004"),
                                QStringLiteral("or 2005 or 2006 or 2007 or Hintvault-DataBase 2008 "),
                                QStringLiteral("must be installed on your PC in order to transfer the "),
                                QStringLiteral("monthly issue of (the) hintvault to your Database.")},
                               about));
  middle->addWidget(about);

  QGroupBox* download = Box(QStringLiteral("[ Download ]"), c.page);
  auto* download_layout = new QVBoxLayout(download);
  download_layout->addWidget(Text({QStringLiteral("'Here you can download the free software'"),
                                   QStringLiteral("\"Hintvault-DataBase 2008\" ")},
                                  download));
  auto* servers = new QHBoxLayout;
  c.server1 = Button(QStringLiteral("-[ Server 1 ]-"), QStringLiteral("Download from Server 1"), download);
  c.server2 = Button(QStringLiteral("-[ Server 2 ]-"), QStringLiteral("Download from Server 2"), download);
  servers->addWidget(c.server1);
  servers->addWidget(c.server2);
  servers->addStretch();
  download_layout->addLayout(servers);
  middle->addWidget(download);

  QGroupBox* update = Box(QStringLiteral("[ Update ]"), c.page);
  auto* update_layout = new QVBoxLayout(update);
  update_layout->addWidget(Text({QStringLiteral("If you already have installed the Hintvault-DataBase, "),
                                 QStringLiteral("you will be able to download the issue of the hintvault "),
                                 QStringLiteral("by pushing the Update button to update your Database.")},
                                update));
  c.update = Button(QStringLiteral("-[ Update ]-"), QStringLiteral("Update your Base"), update);
  update_layout->addWidget(c.update, 0, Qt::AlignLeft);
  middle->addWidget(update);
  middle->addStretch();

  QVBoxLayout* right = Column(grid, 2);
  QGroupBox* installed = Box(QStringLiteral("[ Database installed ] "), c.page);
  auto* rows = new QGridLayout(installed);
  rows->setVerticalSpacing(1);
  for (int i = 0; i < kVersionRows; ++i) {
    // data() and size() pass the caption's exact length, so the conversion does not rely on a
    // terminating null.
    auto* caption = new QLabel(QString::fromUtf8(kBaseVersions[i].caption.data(),
                                                 static_cast<qsizetype>(kBaseVersions[i].caption.size())),
                               installed);
    // Every row starts as "Yes", and its done picture starts hidden at a fixed size, so the grid
    // keeps room for it.
    c.installed[i] = new QLabel(QStringLiteral("Yes"), installed);
    c.merged[i] = Picture(PaintVersionDonePicture(), installed);
    c.merged[i]->setFixedSize(kVersionPictureSize);
    c.merged[i]->hide();
    rows->addWidget(caption, i, 0);
    rows->addWidget(c.installed[i], i, 1);
    rows->addWidget(c.merged[i], i, 2);
  }
  c.successful = new QLabel(QStringLiteral(" Succsessful "), installed);
  c.successful->setStyleSheet(QStringLiteral("QLabel { color: #2e8b57; font-weight: bold; }"));
  c.successful->hide();
  // The success label spans all three columns in the row under the last version, aligned right,
  // and starts hidden.
  rows->addWidget(c.successful, kVersionRows, 0, 1, 3, Qt::AlignRight);
  rows->setColumnStretch(0, 1);
  right->addWidget(installed);

  QGroupBox* work = Box(QStringLiteral("[ Work Process ]"), c.page);
  auto* work_layout = new QVBoxLayout(work);
  // The folder field is disabled, so the user cannot edit it. The bar runs from 0 to 100, starts
  // at 0 and shows no percentage text.
  c.work_folder = new QLineEdit(work);
  c.work_folder->setEnabled(false);
  c.progress = new QProgressBar(work);
  c.progress->setRange(0, 100);
  c.progress->setValue(0);
  c.progress->setTextVisible(false);
  work_layout->addWidget(c.work_folder);
  work_layout->addWidget(c.progress);
  right->addWidget(work);
  right->addStretch();

  // Column 0 keeps its natural width, and columns 1 and 2 share the extra width equally.
  grid->setColumnStretch(0, 0);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  return c;
}

SubmissionPageControls BuildSubmissionPage(QWidget* parent) {
  SubmissionPageControls c;
  c.page = new QWidget(parent);
  QGridLayout* grid = PageGrid(c.page);

  QVBoxLayout* left = Column(grid, 0);
  left->addWidget(InformationBox({QStringLiteral(" Hintvault-Newsletter                  "),
                                  QStringLiteral(" Submit Cheat or other Information "),
                                  QStringLiteral(" Hintvault-Forum                         ")},
                                 c.page, false));
  left->addStretch();

  QVBoxLayout* middle = Column(grid, 1);
  QGroupBox* submit = Box(QStringLiteral("[ Submit Cheat or other Information ]"), c.page);
  auto* submit_layout = new QVBoxLayout(submit);
  submit_layout->addWidget(Text(
      {QStringLiteral("Found a cheat, a solution or a hint that is"),
       QStringLiteral("not in the Hintvault yet, or a mistake in"),
       QStringLiteral("one of our entries? Send it to us!"), QString(),
       QStringLiteral("Everything we receive appears in the next"),
       QStringLiteral("monthly issue. Please add your name or your"),
       QStringLiteral("mail address, so that we can name you.")},
      submit));
  submit_layout->addWidget(new QLabel(QStringLiteral("Your Choice"), submit));
  c.choice = new QComboBox(submit);
  for (const QString& item : SubmissionChoices()) c.choice->addItem(item);
  // Index -1 leaves no item selected, so the combo box shows nothing until the user picks an
  // entry.
  c.choice->setCurrentIndex(-1);
  submit_layout->addWidget(c.choice);
  c.submit = Button(QStringLiteral("-[ Submit ]-"), QStringLiteral("Submit Infos"), submit);
  submit_layout->addWidget(c.submit, 0, Qt::AlignLeft);
  middle->addWidget(submit);
  middle->addStretch();

  QVBoxLayout* right = Column(grid, 2);
  QGroupBox* newsletter = Box(QStringLiteral("[ Hintvault-Newsletter ]"), c.page);
  auto* newsletter_layout = new QVBoxLayout(newsletter);
  newsletter_layout->addWidget(Text({QStringLiteral("The free newsletter tells you when a new issue"),
                                     QStringLiteral("is out and what it holds, once a month.")},
                                    newsletter));
  c.subscribe = Button(QStringLiteral("Subscribe"), QStringLiteral("Subscribe to Newsletter"), newsletter);
  newsletter_layout->addWidget(c.subscribe, 0, Qt::AlignLeft);
  right->addWidget(newsletter);

  QGroupBox* forum = Box(QStringLiteral("[ Hintvault-Forum ]"), c.page);
  auto* forum_layout = new QVBoxLayout(forum);
  forum_layout->addWidget(Text({QStringLiteral("Stuck in a game? Ask the other readers in"),
                                QStringLiteral("the forum, or help them with your own tips.")},
                               forum));
  c.forum = Button(QStringLiteral("Forum"), QStringLiteral("CheatsForum"), forum);
  forum_layout->addWidget(c.forum, 0, Qt::AlignLeft);
  right->addWidget(forum);
  right->addStretch();

  // Of the extra width, the middle column gets three fifths and the right column two fifths.
  // Column 0 keeps the default stretch of 0.
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 2);
  return c;
}

NewsPageControls BuildNewsPage(QWidget* parent) {
  NewsPageControls c;
  c.page = new QWidget(parent);
  QGridLayout* grid = PageGrid(c.page);

  QVBoxLayout* left = Column(grid, 0);
  QGroupBox* news = Box(QStringLiteral("[ Hintvault news ]"), c.page);
  auto* news_layout = new QVBoxLayout(news);
  auto* version = new QLabel(QStringLiteral(" Hintvault Database 2008  version 1.0 "), news);
  // The label's own font is copied and made bold, so only this label changes.
  QFont bold = version->font();
  bold.setBold(true);
  version->setFont(bold);
  news_layout->addWidget(version);
  left->addWidget(news);
  QGroupBox* product = Box(QStringLiteral("[ Hintvault-Database 2008 ]"), c.page);
  auto* product_layout = new QVBoxLayout(product);
  QLabel* box = Picture(PaintProductBox(kProductBoxSize), product);
  // The label is fixed to the pixmap's size, so the layout neither stretches nor shrinks the box
  // picture.
  box->setFixedSize(kProductBoxSize);
  product_layout->addWidget(box);
  left->addWidget(product);
  left->addStretch();

  QVBoxLayout* right = Column(grid, 1);
  QGroupBox* info = Box(QStringLiteral("[ Info ]"), c.page);
  auto* info_layout = new QVBoxLayout(info);
  QPlainTextEdit* text = ScrollText(
      {QStringLiteral("Hintvault-DataBase 2008 - the full collection"), QString(),
       QStringLiteral("Everything from eleven years of the Hintvault in one program: cheats, hints, "
                      "trainers and complete walkthroughs."),
       QString(), QStringLiteral("Platforms:"),
       QStringLiteral("  PC, Playstation, Playstation 2, Playstation 3, PSP, X.Box, X.Box 360,"),
       QStringLiteral("  Gamecube, Wii, Nintendo DS and Game Boy Advance"), QString(),
       QStringLiteral("Features:"),
       QStringLiteral("  - search as you type over all titles of every platform"),
       QStringLiteral("  - your own notes and ratings for every entry, a list of favourites"),
       QStringLiteral("  - save, print and mail any entry to a friend"),
       QStringLiteral("  - monthly updates with the free Hintvault issues"), QString(),
       QStringLiteral("Release: October 2008"), QString(),
       QStringLiteral("The Hintvault-DataBase 2008 is free: download it, use it and pass it on.")},
      info);
  info_layout->addWidget(text);
  // Stretch 1 lets the info box take the spare height of the right column, while the download row
  // below keeps its natural height.
  right->addWidget(info, 1);

  QGroupBox* download = Box(QStringLiteral("[ Download ]"), c.page);
  auto* download_layout = new QHBoxLayout(download);
  download_layout->addWidget(Picture(PaintDownloadPicture(kSmallPictureSize), download));
  download_layout->addWidget(Picture(PaintMagazinePicture(kSmallPictureSize), download));
  download_layout->addWidget(Picture(PaintPortalPicture(kSmallPictureSize, QColor(0x5a, 0x7d, 0xb0)), download));
  c.download = Button(QStringLiteral("-[ Download Hintvault-Database 2008 ]-"), QStringLiteral("Download"), download);
  download_layout->addWidget(c.download);
  download_layout->addStretch();
  right->addWidget(download);

  grid->setColumnStretch(1, 1);
  return c;
}

LinksPageControls BuildLinksPage(const Settings& settings, QWidget* parent) {
  LinksPageControls c;
  c.page = new QWidget(parent);
  QGridLayout* grid = PageGrid(c.page);

  QVBoxLayout* left = Column(grid, 0);
  left->addWidget(InformationBox({QStringLiteral(" Hintvault Network "),
                                  QStringLiteral(" Winsite                     "),
                                  QStringLiteral(" Chip Online               "),
                                  QStringLiteral(" Links                         "),
                                  QStringLiteral(" Submit a link             ")},
                                 c.page, false));
  left->addStretch();

  QVBoxLayout* middle = Column(grid, 1);
  QGroupBox* network = Box(QStringLiteral("[ Hintvault Network ]"), c.page);
  auto* network_layout = new QVBoxLayout(network);
  // All four link buttons share the fixed 169×25 size. Blanks in a caption are dropped from the
  // drawing only when the caption is wider than the button.
  c.hintvault = Button(QStringLiteral("Hintvault           "), QString(), network, kLinkButtonSize);
  c.tipwire = Button(QStringLiteral("Tipwire             "), QString(), network, kLinkButtonSize);
  c.playcast = Button(QStringLiteral("Playcast      "), QString(), network, kLinkButtonSize);
  c.forum = Button(QStringLiteral("Hintvault-Forum"), QString(), network, kLinkButtonSize);
  for (QAbstractButton* b : {c.hintvault, c.tipwire, c.playcast, c.forum}) network_layout->addWidget(b);
  middle->addWidget(network);

  // button is a pointer to a member of c, so assigning through it fills c.winsite first and then
  // c.chip_online. Each tuple also carries the accent colour for its portal picture.
  for (auto [title, caption, button, accent] :
       {std::tuple{QStringLiteral("[ WinSite ]"), QStringLiteral("Winsite"), &c.winsite, QColor(0x2e, 0x8b, 0x57)},
        std::tuple{QStringLiteral("[ Chip Online ]"), QStringLiteral("Chip Online"), &c.chip_online,
                   QColor(0xc0, 0x39, 0x2b)}}) {
    QGroupBox* portal = Box(title, c.page);
    auto* layout = new QHBoxLayout(portal);
    layout->addWidget(Picture(PaintPortalPicture(kSmallPictureSize, accent), portal));
    *button = Button(caption, QString(), portal, kLinkButtonSize);
    layout->addWidget(*button);
    layout->addStretch();
    middle->addWidget(portal);
  }
  middle->addStretch();

  QVBoxLayout* right = Column(grid, 2);
  QGroupBox* links = Box(QStringLiteral("[ Links ]"), c.page);
  auto* links_layout = new QVBoxLayout(links);
  links_layout->setSpacing(0);
  // There is one button per entry of c.links. settings.link_pages is read with the same index, so
  // it must hold at least c.links.size() entries.
  for (size_t i = 0; i < c.links.size(); ++i) {
    c.links[i] = Button(QString::fromStdString(settings.link_pages[i].caption), QString(), links, kLinkButtonSize);
    links_layout->addWidget(c.links[i]);
  }
  right->addWidget(links);
  QGroupBox* submit = Box(QStringLiteral("[ Links ]"), c.page);
  auto* submit_layout = new QVBoxLayout(submit);
  c.submit_link = Button(QStringLiteral("Submit a link "), QString(), submit, kLinkButtonSize);
  submit_layout->addWidget(c.submit_link);
  right->addWidget(submit);
  right->addStretch();

  // Columns 1 and 2 share the extra width equally, and column 0 keeps its natural width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  return c;
}

}  // namespace hv
