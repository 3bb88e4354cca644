// Dialog templates give positions in dialog units: a quarter of the dialog
// font's average character width across, an eighth of its height down. These
// helpers pick a template's font and map its rectangles to pixels.
#pragma once

#include <QFont>
#include <QRect>

namespace ui {

// The face the templates name; it is used where it is installed, otherwise the
// desktop's default face stands in.
inline constexpr const char* kTemplateFace = "MS UI Gothic";

// The template face (or the desktop's) at `points` and `weight` (400 normal,
// 600 semi-bold, 700 bold).
QFont TemplateFont(int points, int weight);
// The template face (or the desktop's) at a cell height of `pixels`, as a font
// description with a positive height asks for.
QFont TemplatePixelFont(int pixels, int weight);

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    // The base units: average character width and the character height.
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int X(int units) const;
    int Y(int units) const;
    // A template rectangle in pixels: each edge is mapped on its own, so
    // neighbouring controls keep their gaps.
    QRect Map(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace ui
