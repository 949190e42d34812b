// Writes plain text lines as an RTF document of the kind a rich-text control saves: Windows-1252
// text, "MS Sans Serif" at 8 points, one paragraph per line.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace hv::browser {

// The whole document, as bytes to write to a file. Characters of Windows-1252 above 0x7F are
// written as \'hh, characters outside it as \uN with "?" for readers without Unicode.
std::string WriteRtf(const QStringList& lines);

}  // namespace hv::browser
