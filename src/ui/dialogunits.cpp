#include "ui/dialogunits.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <cmath>

namespace ui {
namespace {

QString TemplateFamily() {
    static const QString family = QFontDatabase::families().contains(QString::fromLatin1(kTemplateFace))
                                      ? QString::fromLatin1(kTemplateFace)
                                      : QApplication::font().family();
    return family;
}

QFont::Weight WeightOf(int weight) {
    if (weight >= 700) return QFont::Bold;
    if (weight >= 600) return QFont::DemiBold;
    return QFont::Normal;
}

// Rounds units × base / divisor to the nearest whole number, halves away from 0.
int MulDiv(int units, int base, int divisor) {
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

}  // namespace

QFont TemplateFont(int points, int weight) {
    QFont font(TemplateFamily());
    font.setPointSize(points);
    font.setWeight(WeightOf(weight));
    return font;
}

QFont TemplatePixelFont(int pixels, int weight) {
    QFont font(TemplateFamily());
    font.setPixelSize(pixels);
    font.setWeight(WeightOf(weight));
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (width / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int DialogUnits::X(int units) const { return MulDiv(units, m_baseX, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, m_baseY, 8); }

QRect DialogUnits::Map(int x, int y, int width, int height) const {
    const int left = X(x), top = Y(y);
    return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

}  // namespace ui
