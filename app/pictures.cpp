/*
 * Draws every picture of the program in code: the header band, the toolbar icons, the information
 * picture, the product box, and the download, portal, magazine, version-done and program-icon
 * pictures. Each public painter passes a lambda to Render, which makes a transparent, antialiased
 * pixmap whose pixel size is the logical size times a device pixel ratio, so the lambdas draw in
 * logical coordinates. A shared palette and the VaultDoor motif tie the pictures together; the
 * door appears in the header, the information picture, the product box and the program icon.
 * Toolbar icons are rendered at ratios 1 and 2, and program icons at fixed sizes with ratio 1.
 */
#include "app/pictures.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <functional>

namespace hv {
namespace {

// The shared palette; the pictures draw from these six colours plus a few local ones.
const QColor kNight(0x10, 0x1c, 0x33);
const QColor kDeepBlue(0x1f, 0x3f, 0x6e);
const QColor kSteel(0x5a, 0x7d, 0xb0);
const QColor kAmber(0xf2, 0xb1, 0x34);
const QColor kPaper(0xf4, 0xf1, 0xe8);
const QColor kInk(0x2b, 0x33, 0x40);

using Painter = std::function<void(QPainter&, const QRectF&)>;

// Without an application object the ratio is 1. Ratios below 1 are raised to 1, so a pixmap never
// has fewer pixels than its logical size.
qreal ScreenRatio() {
  return qGuiApp != nullptr ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

// Paints `paint` into a transparent pixmap of the given logical size at pixel ratio `ratio`.
QPixmap Render(QSize size, qreal ratio, const Painter& paint) {
  // At ratio 2 a 16 x 16 picture gets a 32 x 32 pixel buffer. The device pixel ratio set on the
  // next line lets the painter still address it as 16 x 16.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

QPixmap Render(QSize size, const Painter& paint) { return Render(size, ScreenRatio(), paint); }

// A round door at `c` with radius `r`: an outer amber ring of width r/12 (at least 1), an inner
// ring at 0.72 r, three spokes of length r/2 at 30, 150 and 270 degrees, and a hub of 0.14 r. The
// highlight is offset up and left by r/3. With r = 24, the outer ring is 2 wide, the inner ring
// about 1.33 and the spokes 3.
void VaultDoor(QPainter& p, QPointF c, qreal r) {
  QRadialGradient shine(c - QPointF(r / 3, r / 3), r * 1.4);
  shine.setColorAt(0, kSteel);
  shine.setColorAt(1, QColor(0x23, 0x36, 0x58));
  p.setPen(QPen(kAmber, std::max<qreal>(1.0, r / 12)));
  p.setBrush(shine);
  p.drawEllipse(c, r, r);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kAmber.darker(130), std::max<qreal>(0.8, r / 18)));
  p.drawEllipse(c, r * 0.72, r * 0.72);
  p.setPen(QPen(kPaper, std::max<qreal>(1.0, r / 8), Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    // save/restore undo each translate and rotate, so every spoke turns from the unrotated centre
    // rather than from the previous spoke.
    p.save();
    p.translate(c);
    p.rotate(30.0 + i * 120.0);
    p.drawLine(QPointF(0, 0), QPointF(r * 0.5, 0));
    p.restore();
  }
  p.setPen(Qt::NoPen);
  p.setBrush(kPaper);
  p.drawEllipse(c, r * 0.14, r * 0.14);
}

// Toolbar pictures are drawn on a 16 x 16 grid.
void ToolbarPainter(ToolbarPicture picture, QPainter& p) {
  // Some cases replace this pen. Each icon is drawn with a fresh painter from Render, so the
  // change does not carry over to the next picture.
  const QPen line(kDeepBlue, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  switch (picture) {
    case ToolbarPicture::kPcCheats:  // a monitor
      p.setBrush(kSteel.lighter(150));
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
      p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
      p.drawLine(QPointF(5, 14), QPointF(11, 14));
      break;
    case ToolbarPicture::kPcWalk:  // an open book
      p.setBrush(kPaper);
      p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(1.5, 2.5), QPointF(1.5, 13), QPointF(8, 14.5)}));
      p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(14.5, 2.5), QPointF(14.5, 13), QPointF(8, 14.5)}));
      break;
    case ToolbarPicture::kConsole: {  // a game pad
      QPainterPath pad;
      pad.addRoundedRect(QRectF(1, 4.5, 14, 8), 4, 4);
      p.setBrush(kSteel.lighter(150));
      p.drawPath(pad);
      p.drawLine(QPointF(4, 8.5), QPointF(7, 8.5));
      p.drawLine(QPointF(5.5, 7), QPointF(5.5, 10));
      p.setBrush(kAmber);
      p.drawEllipse(QPointF(11, 7.5), 1, 1);
      p.drawEllipse(QPointF(12.3, 9.8), 1, 1);
      break;
    }
    case ToolbarPicture::kUpdate:  // an arrow into a drive
      p.setBrush(kSteel.lighter(150));
      p.drawRoundedRect(QRectF(1.5, 10, 13, 4.5), 1, 1);
      p.setBrush(kAmber);
      p.drawPolygon(QPolygonF({QPointF(5.5, 1.5), QPointF(10.5, 1.5), QPointF(10.5, 5), QPointF(13, 5),
                               QPointF(8, 9.5), QPointF(3, 5), QPointF(5.5, 5)}));
      break;
    case ToolbarPicture::kInfo:  // "i" in a circle
      p.setBrush(kSteel.lighter(150));
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setPen(QPen(kDeepBlue, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 7.2), QPointF(8, 11.5));
      p.drawPoint(QPointF(8, 4.6));
      break;
    case ToolbarPicture::kNews:  // a newspaper
      p.setBrush(kPaper);
      p.drawRect(QRectF(2, 2, 12, 12));
      p.drawLine(QPointF(4, 5), QPointF(12, 5));
      p.drawLine(QPointF(4, 8), QPointF(7.5, 8));
      p.drawLine(QPointF(4, 11), QPointF(7.5, 11));
      p.setBrush(kSteel);
      p.drawRect(QRectF(9, 7.5, 3, 4));
      break;
    case ToolbarPicture::kLinks:  // two chain links
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(kDeepBlue, 1.8));
      p.drawRoundedRect(QRectF(1.5, 5, 8, 5), 2.5, 2.5);
      p.setPen(QPen(kAmber.darker(120), 1.8));
      p.drawRoundedRect(QRectF(6.5, 7, 8, 5), 2.5, 2.5);
      break;
    case ToolbarPicture::kExit:  // a door with an arrow
      p.setBrush(kPaper);
      p.drawRect(QRectF(2, 1.5, 7, 13));
      p.setPen(QPen(QColor(0xb0, 0x30, 0x30), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(6, 8), QPointF(14, 8));
      p.drawPolyline(QPolygonF({QPointF(11.5, 5.5), QPointF(14, 8), QPointF(11.5, 10.5)}));
      break;
  }
}

}  // namespace

QPixmap PaintHeader(QSize size) {
  // For a band 80 high, the strokes start at x = 120, and the door (centre 44, radius 30.4) ends
  // at 74.4, so the strokes begin clear of it.
  return Render(size, [](QPainter& p, const QRectF& a) {
    QLinearGradient sky(a.topLeft(), a.topRight());
    sky.setColorAt(0, kNight);
    sky.setColorAt(0.6, kDeepBlue);
    sky.setColorAt(1, kNight);
    p.fillRect(a, sky);
    // Faint shelves of index cards across the band.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (qreal x = a.height() * 1.5; x < a.width(); x += 14) p.drawLine(QPointF(x, a.bottom() - 12), QPointF(x + 6, a.bottom() - 26));
    VaultDoor(p, QPointF(a.height() / 2 + 4, a.height() / 2), a.height() * 0.38);
    p.setPen(QPen(kAmber, 2));
    // The bottom of the rectangle is its height, so the amber rule runs one unit above the lower
    // edge.
    p.drawLine(QPointF(0, a.bottom() - 1), QPointF(a.right(), a.bottom() - 1));
  });
}

QIcon ToolbarIcon(ToolbarPicture picture) {
  QIcon icon;
  // Ratios 1 and 2 give 16- and 32-pixel versions, and QIcon chooses between them per screen. The
  // drawing rectangle is ignored because the pictures use the fixed 16-unit grid.
  for (qreal ratio : {1.0, 2.0}) {
    icon.addPixmap(Render(QSize(16, 16), ratio, [picture](QPainter& p, const QRectF&) {
      ToolbarPainter(picture, p);
    }));
  }
  return icon;
}

QPixmap PaintInformationPicture(QSize size) {
  return Render(size, [](QPainter& p, const QRectF& a) {
    QLinearGradient bg(a.topLeft(), a.bottomLeft());
    bg.setColorAt(0, kDeepBlue);
    bg.setColorAt(1, kNight);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(a.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // Pages fanned out behind the door.
    const qreal r = std::min(a.width(), a.height()) * 0.32;
    const QPointF c(a.center().x() + r * 0.5, a.center().y());
    for (int i = 0; i < 3; ++i) {
      p.save();
      p.translate(c.x() - r * 1.2, c.y());
      p.rotate(-12 + i * 8);
      p.setPen(QPen(kInk, 1));
      p.setBrush(kPaper.darker(100 + i * 6));
      p.drawRect(QRectF(-r * 0.55, -r * 0.75, r * 1.1, r * 1.5));
      p.restore();
    }
    VaultDoor(p, c, r);
  });
}

QPixmap PaintProductBox(QSize size) {
  return Render(size, [](QPainter& p, const QRectF& a) {
    // The front is inset 4 on each side except 18 on the right, which leaves room for the 14-wide
    // spine. The spine is drawn first so that the front's border lies over their shared edge.
    const QRectF front = a.adjusted(4, 4, -18, -4);
    // Spine and top give the box its depth.
    p.setPen(Qt::NoPen);
    p.setBrush(kNight.darker(140));
    p.drawPolygon(QPolygonF({front.topRight(), front.topRight() + QPointF(14, 8),
                             front.bottomRight() + QPointF(14, -4), front.bottomRight()}));
    QLinearGradient face(front.topLeft(), front.bottomRight());
    face.setColorAt(0, kDeepBlue);
    face.setColorAt(1, kNight);
    p.setBrush(face);
    p.setPen(QPen(kAmber, 2));
    p.drawRect(front);
    VaultDoor(p, QPointF(front.center().x(), front.top() + front.height() * 0.36), front.width() * 0.3);
    QFont title = p.font();
    title.setBold(true);
    // Three lines stacked in bands 14% of the front's height, starting at 62%, with pixel sizes of
    // width/7, width/10 and width/18. A front 140 wide gives 20, 14 and 7 pixels.
    title.setPixelSize(static_cast<int>(front.width() / 7));
    p.setFont(title);
    p.setPen(kPaper);
    const QRectF text_area(front.left(), front.top() + front.height() * 0.62, front.width(), front.height() * 0.14);
    p.drawText(text_area, Qt::AlignCenter, QStringLiteral("Hintvault"));
    title.setPixelSize(static_cast<int>(front.width() / 10));
    p.setFont(title);
    p.setPen(kAmber);
    p.drawText(text_area.translated(0, text_area.height()), Qt::AlignCenter, QStringLiteral("DataBase 2008"));
    title.setBold(false);
    title.setPixelSize(static_cast<int>(front.width() / 18));
    p.setFont(title);
    p.setPen(kPaper.darker(115));
    p.drawText(text_area.translated(0, text_area.height() * 2), Qt::AlignCenter,
               QStringLiteral("PC \u00b7 Walkthroughs \u00b7 Consoles"));
  });
}

QPixmap PaintDownloadPicture(QSize size) {
  return Render(size, [](QPainter& p, const QRectF& a) {
    const qreal w = a.width(), h = a.height();
    p.setPen(QPen(kDeepBlue, 1.5));
    p.setBrush(kSteel.lighter(150));
    p.drawRoundedRect(QRectF(w * 0.1, h * 0.68, w * 0.8, h * 0.24), 3, 3);
    p.setBrush(kAmber);
    // An amber arrow pointing down into a tray that spans 80% of the width near the bottom.
    p.drawPolygon(QPolygonF({QPointF(w * 0.38, h * 0.08), QPointF(w * 0.62, h * 0.08), QPointF(w * 0.62, h * 0.36),
                             QPointF(w * 0.78, h * 0.36), QPointF(w * 0.5, h * 0.64), QPointF(w * 0.22, h * 0.36),
                             QPointF(w * 0.38, h * 0.36)}));
  });
}

QPixmap PaintPortalPicture(QSize size, const QColor& accent) {
  return Render(size, [accent](QPainter& p, const QRectF& a) {
    const QPointF c = a.center();
    const qreal r = std::min(a.width(), a.height()) * 0.42;
    p.setPen(QPen(kDeepBlue, 1.5));
    p.setBrush(accent.lighter(160));
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    // The parallels at ±r/2 run 0.87 r to each side, about the circle's half-width at that height,
    // so their ends meet the outline.
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    p.drawLine(QPointF(c.x() - r * 0.87, c.y() - r * 0.5), QPointF(c.x() + r * 0.87, c.y() - r * 0.5));
    p.drawLine(QPointF(c.x() - r * 0.87, c.y() + r * 0.5), QPointF(c.x() + r * 0.87, c.y() + r * 0.5));
  });
}

QPixmap PaintMagazinePicture(QSize size) {
  return Render(size, [](QPainter& p, const QRectF& a) {
    // The page is inset by 18% of the width and 6% of the height, with a dark masthead over its
    // top 22%.
    const QRectF page = a.adjusted(a.width() * 0.18, a.height() * 0.06, -a.width() * 0.18, -a.height() * 0.06);
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(page);
    p.fillRect(QRectF(page.left() + 3, page.top() + 3, page.width() - 6, page.height() * 0.22), kDeepBlue);
    p.setPen(QPen(kInk.lighter(160), 1));
    // Text lines run every 4 units from 36% of the page height until 3 above the bottom.
    for (qreal y = page.top() + page.height() * 0.36; y < page.bottom() - 3; y += 4) {
      p.drawLine(QPointF(page.left() + 4, y), QPointF(page.right() - 4, y));
    }
  });
}

QPixmap PaintProgramIcon(int size) {
  // Ratio 1 makes the pixel size equal `size`. For 32, the margin is 1, the corner radius about
  // 5.3 and the door radius about 10.9.
  return Render(QSize(size, size), 1.0, [](QPainter& p, const QRectF& r) {
    const qreal edge = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomLeft());
    tile.setColorAt(0, kDeepBlue);
    tile.setColorAt(1, kNight);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r.adjusted(edge / 32, edge / 32, -edge / 32, -edge / 32), edge / 6, edge / 6);
    VaultDoor(p, r.center(), edge * 0.34);
  });
}

QIcon ProgramIcon() {
  QIcon icon;
  // One pixmap per listed size, for QIcon to pick from.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(PaintProgramIcon(size));
  return icon;
}

QPixmap PaintVersionDonePicture(QSize size) {
  return Render(size, [](QPainter& p, const QRectF& a) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x8b, 0x57));
    p.drawEllipse(a.adjusted(0.5, 0.5, -0.5, -0.5));
    // The tick's pen width scales with the picture: 2 for a picture 16 wide.
    p.setPen(QPen(Qt::white, a.width() / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(a.width() * 0.27, a.height() * 0.52), QPointF(a.width() * 0.44, a.height() * 0.7),
                              QPointF(a.width() * 0.74, a.height() * 0.32)}));
  });
}

}  // namespace hv
