#include "ui/layout.h"

#include <algorithm>

namespace ui {

void RestoredLayout(LayoutRects& r, int cw, int ch) {
    const Edges& S = r[kScan];
    auto set = [&](int slot, int left, int top, int right, int bottom) { r[slot] = {left, top, right, bottom}; };
    // Each row takes its own control's size from before this call, and the
    // places of the rows above it from this call.
    const int hP = r[kScanProgress].Height();
    set(kScanProgress, S.right + 10, S.top, cw - 10, S.top + hP);
    const int wN = r[kTotal].Width(), hN = r[kTotal].Height();
    set(kTotal, cw - 10 - wN, 0, cw - 10, hN);
    const int wSL = r[kSlash].Width(), hSL = r[kSlash].Height();
    set(kSlash, r[kTotal].left - wSL, 0, r[kTotal].left, hSL);
    const int wD = r[kDone].Width(), hD = r[kDone].Height();
    set(kDone, r[kSlash].left - 10 - wD, 0, r[kSlash].left - 10, hD);
    const int wR = r[kRecover].Width(), hR = r[kRecover].Height();
    set(kRecover, 10, ch - 10 - hR, 10 + wR, ch - 10);
    const Edges& R = r[kRecover];
    const int wFC = r[kFoundCount].Width(), hFC = r[kFoundCount].Height();
    set(kFoundCount, cw - 10 - wFC, R.top, cw - 10, R.top + hFC);
    const int wFL = r[kFoundLabel].Width(), hFL = r[kFoundLabel].Height();
    set(kFoundLabel, r[kFoundCount].left - 10 - wFL, R.top + 3, r[kFoundCount].left - 10, R.top + 3 + hFL);
    const int hQ = r[kWorkProgress].Height();
    set(kWorkProgress, R.right + 10, R.top, r[kFoundLabel].left - 10, R.top + hQ);
    const int wT = r[kTree].Width();
    set(kTree, S.left, S.bottom + 10, S.left + wT, ch / 2);
    const Edges& T = r[kTree];
    const int wG = r[kGroup].Width(), hG = r[kGroup].Height();
    set(kGroup, S.left, T.bottom + 20, S.left + wG, T.bottom + 20 + hG);
    const int wE = r[kFilterEdit].Width(), hE = r[kFilterEdit].Height();
    set(kFilterEdit, S.left + 5, T.bottom + 40, S.left + 5 + wE, T.bottom + 40 + hE);
    const int wB = r[kFilterLabel].Width(), hB = r[kFilterLabel].Height();
    set(kFilterLabel, S.left, T.bottom + 70, S.left + wB, T.bottom + 70 + hB);
    const int wW = r[kWipe].Width(), hW = r[kWipe].Height();
    set(kWipe, S.right - wW, R.top - 20 - hW, S.right, R.top - 20);
    set(kList, T.right + 10, T.top, cw - 10, R.top - 10);
}

LayoutRects MaximisedLayout(const LayoutRects& r, int cw, int ch) {
    LayoutRects out = r;
    const Edges &S = r[kScan], &T = r[kTree], &R = r[kRecover];
    auto place = [&](int slot, int x, int y, int w, int h) { out[slot] = {x, y, x + w, y + h}; };
    const int hR = R.Height();
    const int wN = r[kTotal].Width(), wSL = r[kSlash].Width(), wD = r[kDone].Width();
    const int wFL = r[kFoundLabel].Width(), wFC = r[kFoundCount].Width();
    // The list starts beside the tree, which the splitter may have widened.
    const int side = std::max(S.right, T.right);
    place(kList, side + 8, S.bottom + 7, cw - side - 20, ch - S.bottom - hR - 25);
    place(kTree, T.left, T.top, T.Width(), T.Height() + 50);
    place(kGroup, r[kGroup].left, T.bottom + 70, r[kGroup].Width(), r[kGroup].Height());
    place(kFilterEdit, r[kFilterEdit].left, T.bottom + 90, r[kFilterEdit].Width(), r[kFilterEdit].Height());
    place(kFilterLabel, r[kFilterLabel].left, T.bottom + 120, r[kFilterLabel].Width(), r[kFilterLabel].Height());
    place(kScanProgress, S.right + 8, 21, cw - S.right - 20, r[kScanProgress].Height());
    place(kTotal, cw - wN - 10, 21 - r[kTotal].Height(), wN, r[kTotal].Height());
    place(kSlash, cw - wN - 10 - wSL, 21 - r[kSlash].Height(), wSL, r[kSlash].Height());
    place(kDone, cw - wN - 10 - wSL - wD - 10, 21 - r[kDone].Height(), wD, r[kDone].Height());
    place(kWipe, r[kWipe].left, ch - hR - 60, r[kWipe].Width(), r[kWipe].Height());
    place(kRecover, R.left, ch - hR - 10, R.Width(), hR);
    place(kWorkProgress, R.right + 8, ch - hR - 9, cw - R.right - wFL - wFC - 35, r[kWorkProgress].Height());
    place(kFoundLabel, cw - wFL - wFC - 20, ch - hR - 6, wFL, r[kFoundLabel].Height());
    place(kFoundCount, cw - wFC - 10, ch - hR - 9, wFC, r[kFoundCount].Height());
    return out;
}

}  // namespace ui
