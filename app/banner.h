// The start window's banner, painted at run time so no picture file is needed.
#pragma once

#include <QPixmap>
#include <QSize>

namespace hv {

inline constexpr QSize kBannerSize{361, 112};

QPixmap PaintBanner(QSize size = kBannerSize);

}  // namespace hv
