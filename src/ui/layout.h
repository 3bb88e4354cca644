// The main window's two layouts, computed in client pixels from the rectangles
// the controls had at the first layout: the restored one (which writes its
// results back, so sizes carry over) and the maximised one (which reads them
// and leaves them alone). Nothing clamps: a tiny window gives negative sizes.
#pragma once

#include <QRect>
#include <array>

namespace ui {

// Edges as the platform's rectangles have them: right and bottom exclusive.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    QRect ToRect() const { return QRect(left, top, right - left, bottom - top); }
    static Edges From(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
    bool operator==(const Edges&) const = default;
};

// The fifteen laid-out controls.
enum LayoutSlot : int {
    kScan, kTree, kFilterEdit, kRecover, kWipe, kList, kFoundLabel, kFoundCount, kFilterLabel,
    kScanProgress, kWorkProgress, kDone, kTotal, kSlash, kGroup, kLayoutSlots
};

using LayoutRects = std::array<Edges, kLayoutSlots>;

// Restored: updates `remembered` in place for a client area of cw × ch.
void RestoredLayout(LayoutRects& remembered, int cw, int ch);
// Maximised: where the controls go; `remembered` stays as it is.
LayoutRects MaximisedLayout(const LayoutRects& remembered, int cw, int ch);

// The order in which each layout moves the controls (Scan never moves).
inline constexpr std::array<int, 14> kRestoredMoveOrder = {kList, kScanProgress, kRecover, kWipe, kWorkProgress,
                                                           kFoundLabel, kFoundCount, kTotal, kDone, kSlash,
                                                           kTree, kGroup, kFilterLabel, kFilterEdit};
inline constexpr std::array<int, 14> kMaximisedMoveOrder = {kList, kTree, kGroup, kFilterEdit, kFilterLabel,
                                                            kScanProgress, kTotal, kSlash, kDone, kWipe,
                                                            kRecover, kWorkProgress, kFoundLabel, kFoundCount};

}  // namespace ui
