// Puts a whole picture into another of any size and format the converter knows, as a frame
// source's fit setting says.
#pragma once

#include "imaging/color_convert.h"

namespace corva::imaging {

enum class Fit : int {
  kStretch = 0,  // onto all of the destination, the ratio not kept
  kBars = 1,     // whole, centred inside black bars
  kFill = 2,     // onto all of the destination, the source's edges cut
};

// The part of a picture at (x, y), w x h; x and y must be even where the chroma is subsampled.
Picture PartOf(const Picture& pic, int x, int y, int w, int h);
ConstPicture PartOf(const ConstPicture& pic, int x, int y, int w, int h);

// Renders src into dst as the fit says, mirrored left to right when bMirror. The bars are
// painted only when bPaintBars (a caller that painted them once keeps them). False, with
// nothing written, when the converter refuses the pair.
bool FitPicture(const ConstPicture& src, const Picture& dst, Fit fit, bool bMirror,
                bool bPaintBars = true);

}  // namespace corva::imaging
