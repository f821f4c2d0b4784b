// Clips for the window tests: lossless, 352 x 288, each frame showing its
// number, so what a panel shows can be read back exactly.
#pragma once

#include "test_clips.h"
#include "window_fixture.h"

#include <QImage>
#include <QWidget>

namespace kalvimo::test {

inline QString NumberedClip(int frames = 100, const char* format = "ffv1-avi")
{
    return QString::fromStdString(MakeNumberedClip(ClipFormatNamed(format), 352, 288, frames));
}

// The frame number the widget shows as it is displayed.
inline int ShownFrameNumber(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return ReadFrameNumber(image.constBits(), image.bytesPerLine());
}

} // namespace kalvimo::test
