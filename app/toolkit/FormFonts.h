// The window's faces. The design was measured in MS Sans Serif at 8 point
// (text height 13 px); a free bitmap recreation of it is used where it is
// installed, on a screen of one device pixel per design pixel. On a screen
// that scales, a scalable face as tall as the recreation's letters and
// narrowed to its captions' widths takes its place; without the recreation,
// a scalable sans, shrunk until the captions fit.
#pragma once

#include <QFont>
#include <QList>
#include <QPair>
#include <QString>

namespace FormFonts {

// A caption and the width in pixels that the design gives it.
using TCaptionRoom = QPair<QString, int>;

// The face of every control but "!", 11 px character height, made smaller
// while a caption would not fit its room, for a screen of that device-pixel
// ratio.
QFont regular(const QList<TCaptionRoom>& captions, qreal devicePixelRatio);

// The face of the "!" button: 21 px character height, bold.
QFont large(qreal devicePixelRatio);

} // namespace FormFonts
