// Pictures as the VMAF library lays them out: for subsampled chroma, its
// planes are the luma's width (and, for 4:2:0, height) halved and rounded
// down, so that of a picture of odd size it reads neither the last chroma
// column nor the last chroma row that decoders give. The codec groups'
// measures read pictures through this view to give the library's numbers.
#pragma once

#include "picture_view.h"

namespace kalvimo {

// picture's planes, chroma cut to the library's sizes (no copy).
inline YuvView LibraryLayout(const YuvView& picture)
{
    YuvView view = picture;
    const PlaneView& luma = picture.plane[0];
    for (int p = 1; p < 3; ++p) {
        PlaneView& c = view.plane[p];
        if (c.width < luma.width)
            c.width = luma.width / 2;
        if (c.height < luma.height)
            c.height = luma.height / 2;
    }
    return view;
}

} // namespace kalvimo
