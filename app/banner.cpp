/*
 * Paints the start window's banner into a pixmap of the requested size. The layers are a diagonal
 * dark-blue gradient, faint white stripes, a vault door at the left, and three text lines split by
 * an amber rule at the right. Every position and font size is a fraction of the height. The vault
 * therefore sits in a left square whose side equals the height, and the text starts just right of
 * that square. PaintVault draws with the caller's painter and leaves its pen and brush changed, so
 * PaintBanner sets pen, font and brush again before each later drawing.
 */
#include "app/banner.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace hv {
namespace {

const QColor kNight(0x10, 0x1c, 0x33);
const QColor kDeepBlue(0x1f, 0x3f, 0x6e);
const QColor kAmber(0xf2, 0xb1, 0x34);
const QColor kPaper(0xf4, 0xf1, 0xe8);

// A stylised vault door: rings and bolts around a handle, at the banner's left.
void PaintVault(QPainter& p, QPointF centre, qreal radius) {
  // The gradient centre is moved a third of the radius up and to the left, and its radius is 1.4
  // times the disc's. The lighter colour therefore sits toward the top-left, and the darker colour
  // still covers the far edge.
  QRadialGradient shine(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
  shine.setColorAt(0, QColor(0x5a, 0x7d, 0xb0));
  shine.setColorAt(1, QColor(0x23, 0x36, 0x58));
  p.setPen(QPen(kAmber, 2));
  p.setBrush(shine);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kAmber.darker(130), 1.5));
  p.drawEllipse(centre, radius * 0.72, radius * 0.72);
  p.setBrush(kAmber);
  p.setPen(Qt::NoPen);
  // Eight bolts are placed 45 degrees apart at 0.86 of the radius, between the inner ring at 0.72
  // and the rim. save and restore make each rotation start from the unrotated painter.
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(i * 45.0);
    p.drawEllipse(QPointF(radius * 0.86, 0), 2.2, 2.2);
    p.restore();
  }
  p.setPen(QPen(kPaper, 3, Qt::SolidLine, Qt::RoundCap));
  // Three spokes are placed 120 degrees apart, starting at 30 degrees. Each is half the radius
  // long, with round ends.
  for (int i = 0; i < 3; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(30.0 + i * 120.0);
    p.drawLine(QPointF(0, 0), QPointF(radius * 0.5, 0));
    p.restore();
  }
  p.setBrush(kPaper);
  p.setPen(Qt::NoPen);
  p.drawEllipse(centre, radius * 0.14, radius * 0.14);
}

}  // namespace

QPixmap PaintBanner(QSize size) {
  // The pixmap is not cleared first, because the gradient fill below covers the whole area.
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(QPointF(0, 0), QSizeF(size));

  QLinearGradient sky(area.topLeft(), area.bottomRight());
  sky.setColorAt(0, kNight);
  sky.setColorAt(1, kDeepBlue);
  p.fillRect(area, sky);

  // Faint diagonal stripes give the plate some texture.
  p.setPen(QPen(QColor(255, 255, 255, 14), 6));
  // Each stripe rises at 45 degrees from (x, bottom) to (x + height, top). Starting at -height
  // lets stripes that begin left of the plate still cross its lower-left corner. For the 361×112
  // default this draws 27 stripes, for x from -112 to 356 in steps of 18.
  for (qreal x = -area.height(); x < area.width(); x += 18) {
    p.drawLine(QPointF(x, area.height()), QPointF(x + area.height(), 0));
  }

  // For the default height of 112, the radius is 40.32 and the centre is (56, 56). The disc then
  // spans about 15.7 to 96.3 pixels, inside the left 112-pixel square.
  const qreal radius = area.height() * 0.36;
  PaintVault(p, QPointF(area.height() * 0.5, area.height() * 0.5), radius);

  // With the default height of 112, the text starts at x 116, four pixels right of the vault
  // square.
  const qreal text_left = area.height() + 4;
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setStyleHint(QFont::SansSerif);
  title.setBold(true);
  // With a height of 112, the three fonts come out at 33, 17 and 12 pixels, since static_cast
  // truncates 33.6, 17.92 and 12.32.
  title.setPixelSize(static_cast<int>(area.height() * 0.3));
  p.setFont(title);
  p.setPen(kPaper);
  // The title fills the band from 0.12 to 0.52 of the height. The issue line takes 0.5 to 0.7, the
  // rule lies at 0.7, and the tagline takes 0.72 to 0.88.
  p.drawText(QRectF(text_left, area.height() * 0.12, area.width() - text_left, area.height() * 0.4),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Hintvault"));

  QFont issue = title;
  issue.setPixelSize(static_cast<int>(area.height() * 0.16));
  p.setFont(issue);
  p.setPen(kAmber);
  p.drawText(QRectF(text_left, area.height() * 0.5, area.width() - text_left, area.height() * 0.2),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Issue 11/2008"));

  QFont tagline = title;
  tagline.setBold(false);
  tagline.setPixelSize(static_cast<int>(area.height() * 0.11));
  p.setFont(tagline);
  p.setPen(QColor(0xc8, 0xd3, 0xe6));
  p.drawText(QRectF(text_left, area.height() * 0.72, area.width() - text_left, area.height() * 0.16),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CheatCodes and Hints"));

  p.setPen(QPen(kAmber, 1));
  // The rule stops 12 pixels short of the right edge.
  p.drawLine(QPointF(text_left, area.height() * 0.7), QPointF(area.width() - 12, area.height() * 0.7));
  p.end();
  return pixmap;
}

}  // namespace hv
