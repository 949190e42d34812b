// The main window's pictures, painted at run time for the screen's pixel ratio, so they stay
// sharp on HiDPI screens and no picture file has to be shipped.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace hv {

enum class ToolbarPicture { kPcCheats, kPcWalk, kConsole, kUpdate, kInfo, kNews, kLinks, kExit };

inline constexpr QSize kHeaderSize{797, 65};
inline constexpr QSize kProductBoxSize{233, 321};
inline constexpr QSize kVersionPictureSize{17, 17};

QPixmap PaintHeader(QSize size = kHeaderSize);
QIcon ToolbarIcon(ToolbarPicture picture);
// The picture of the "[ Hintvault Information ]" boxes: a vault door over a stack of pages.
QPixmap PaintInformationPicture(QSize size);
// The full 2008 product's box.
QPixmap PaintProductBox(QSize size = kProductBoxSize);
// Small pictures: a download arrow, a portal (globe) and a magazine page.
QPixmap PaintDownloadPicture(QSize size);
QPixmap PaintPortalPicture(QSize size, const QColor& accent);
QPixmap PaintMagazinePicture(QSize size);
// The program's icon: the vault door on a night-blue tile, `size` pixels square (pixel ratio 1,
// as icon files are). ProgramIcon holds it at the usual icon sizes.
QPixmap PaintProgramIcon(int size);
QIcon ProgramIcon();
// The mark shown beside a version once the update has merged it.
QPixmap PaintVersionDonePicture(QSize size = kVersionPictureSize);

}  // namespace hv
