#include "ui/roundbutton.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

double Limit01(double v) { return std::clamp(v, 0.0, 1.0); }

// A weight that came out as not-a-number (a ring or face of zero width) adds nothing.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

ButtonStyleParams::ButtonStyleParams() {
    const QRgb face = QApplication::palette().color(QPalette::Button).rgb();
    crBackground.fill(face);
    crBorder = {qRgb(128, 128, 128), qRgb(164, 128, 128), qRgb(255, 255, 0), qRgb(164, 128, 128),
                qRgb(164, 128, 128)};
    crFace = {qRgb(128, 128, 128), qRgb(164, 164, 164), qRgb(164, 164, 164), qRgb(64, 64, 64), qRgb(192, 192, 192)};
}

bool CRoundButtonStyle::GetStyle(ButtonStyleParams* params) const {
    if (!params) return false;
    *params = m_params;
    return true;
}

bool CRoundButtonStyle::SetStyle(const ButtonStyleParams* params) {
    if (!params) return false;
    m_params = *params;
    m_bDrawn = false;
    return true;
}

const QImage& CRoundButtonStyle::GetEdgeBitmap() {
    if (!m_bDrawn) {
        int edge = 0;
        m_bmpEdge = RenderEdge(m_params, &edge);
        m_szEdge = QSize(edge, edge);
        m_bDrawn = true;
    }
    return m_bmpEdge;
}

QImage CRoundButtonStyle::RenderEdge(const ButtonStyleParams& p, int* edge) {
    const double p0 = p.dSoftness;
    const double r = p.dRadius;
    const double rin = std::clamp((1.0 - p.dBorderRatio) * r, 0.0, std::max(r, 0.0));
    const int n = std::max(0, static_cast<int>(std::ceil(r + p0 / 2.0)));
    const int side = 2 * n + 1;
    if (edge) *edge = n;

    QImage image(side, kButtonStates * side, QImage::Format_RGB32);
    const double a = p.dFaceRelief > 0 ? 1.0 : 1.0 + p.dFaceRelief;
    for (int x = -n; x <= n; ++x) {
        for (int y = -n; y <= n; ++y) {
            const double d = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
            const double wB = Finite(Limit01(2.0 * (d - r) / p0 + 0.5));
            const double ring = (r + rin - 2.0 * d) / (r - rin);
            const double wR = Finite((1.0 - p.dBorderRelief * ring * ring) * Limit01(0.5 - 2.0 * (d - r) / p0) *
                                     Limit01(2.0 * (d - rin) / p0 + 0.5));
            for (int k = 0; k < kButtonStates; ++k) {
                const double d2 = std::sqrt((x - p.dHighlightX) * (x - p.dHighlightX) +
                                            (y - p.dHighlightY) * (y - p.dHighlightY));
                const double s = std::clamp(1.0 - p.dFaceRelief * d2 / p.dHighlightRadius, -1.0, 1.0);
                const double h = 1.0 + p.dHighlightStrength * Finite(s);
                const double dome = d / rin;
                const double wF = Finite((a - p.dFaceRelief * dome * dome) * Limit01(0.5 - 2.0 * (d - rin) / p0) * h);
                auto channel = [&](int (*part)(QRgb)) {
                    const double v = part(p.crBackground[k]) * wB + part(p.crBorder[k]) * wR + part(p.crFace[k]) * wF;
                    // Truncation toward zero, then the channel's range.
                    return std::clamp(static_cast<int>(std::trunc(std::clamp(v, -1.0, 256.0))), 0, 255);
                };
                image.setPixel(n + x, n + y + side * k, qRgb(channel(qRed), channel(qGreen), channel(qBlue)));
            }
        }
    }
    return image;
}

CRoundButton2::CRoundButton2(QWidget* parent) : QPushButton(parent) {
    // Default caption font: Tahoma, 16 pixels, bold, antialiased.
    m_fontCaption = QFont(QStringLiteral("Tahoma"));
    m_fontCaption.setPixelSize(16);
    m_fontCaption.setWeight(QFont::Bold);
    m_fontCaption.setStyleStrategy(QFont::PreferAntialias);
    // Owner-drawn buttons are never the dialog's default button.
    setAutoDefault(false);
    setDefault(false);
    setAttribute(Qt::WA_Hover);
}

void CRoundButton2::SetRoundStyle(CRoundButtonStyle* style) {
    if (!style) return;
    m_pStyle = style;
    m_bRedraw = true;
    update();
}

bool CRoundButton2::GetCaptionFont(QFont* font) const {
    if (!font) return false;
    *font = m_fontCaption;
    return true;
}

bool CRoundButton2::SetCaptionFont(const QFont* font) {
    if (!font) return false;
    m_fontCaption = *font;
    m_bRedraw = true;
    update();
    return true;
}

bool CRoundButton2::GetCaptionColors(CaptionColors* colors) const {
    if (!colors) return false;
    *colors = m_captionColors;
    return true;
}

bool CRoundButton2::SetCaptionColors(const CaptionColors* colors) {
    if (!colors) return false;
    m_captionColors = *colors;
    m_bRedraw = true;
    update();
    return true;
}

int CRoundButton2::CurrentState() const {
    int state = kStateNormal;
    if (m_bHotTracking && m_bMouseOver) state = kStateHot;
    if (!isEnabled()) {
        state = kStateDisabled;
    } else if (isDown()) {
        state = kStatePressed;
    }
    return state;
}

void CRoundButton2::BuildStates(int w, int h) {
    m_bmpStates = QImage(w, kButtonStates * h, QImage::Format_RGB32);
    m_rcButton = m_bmpStates.isNull() ? QSize() : QSize(w, h);
    if (m_bmpStates.isNull()) return;
    QPainter painter(&m_bmpStates);
    if (m_pStyle) {
        const QImage& edgeImage = m_pStyle->GetEdgeBitmap();
        const int e = m_pStyle->GetEdgeSize().width();
        const int m = m_pStyle->GetMaskSize().width();
        int c = e;
        if (e >= std::min(w / 2, h / 2)) c = std::min(w / 2, h / 2);
        m_nCorner = c;
        // Nearest-pixel stretching, as a plain block copy does.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (int i = 0; i < kButtonStates; ++i) {
            const int ty = i * h, sy = i * m;
            auto piece = [&](int tx, int tyy, int tw, int th, int sx, int syy, int sw, int sh) {
                if (tw <= 0 || th <= 0) return;
                painter.drawImage(QRect(tx, tyy, tw, th), edgeImage, QRect(sx, syy, sw, sh));
            };
            piece(0, ty, c, c, 0, sy, e, e);                                        // top left
            piece(0, ty + h - c, c, c, 0, sy + m - e, e, e);                        // bottom left
            piece(w - c, ty, c, c, m - e, sy, e, e);                                // top right
            piece(w - c, ty + h - c, c, c, m - e, sy + m - e, e, e);                // bottom right
            piece(c, ty, w - 2 * c, c, e, sy, 1, e);                                // top edge
            piece(c, ty + h - c, w - 2 * c, c, e, sy + m - e, 1, e);                // bottom edge
            piece(0, ty + c, c, h - 2 * c, 0, sy + e, e, 1);                        // left edge
            piece(w - c, ty + c, c, h - 2 * c, m - e, sy + e, e, 1);                // right edge
            piece(c, ty + c, w - 2 * c, h - 2 * c, e, sy + e, 1, 1);                // centre
        }
    } else {
        // Without a style the caption stands on the plain button colour.
        m_nCorner = 0;
        painter.fillRect(m_bmpStates.rect(), palette().color(QPalette::Button));
    }
    painter.setFont(m_fontCaption);
    const QString caption = DisplayCaption(text());
    for (int i = 0; i < kButtonStates; ++i) {
        painter.setPen(QColor::fromRgb(m_captionColors.color[i]));
        painter.drawText(QRect(0, i * h, w, h), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, caption);
    }
}

QString CRoundButton2::DisplayCaption(const QString& text) {
    // The "Stopping" caption ends in U+0081, which this desktop's faces draw as
    // a box: it shows as a plain ellipsis; other control characters as nothing.
    QString shown;
    shown.reserve(text.size() + 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x81) {
            shown += QStringLiteral("...");
        } else if (u >= 0x20 && (u < 0x7F || u > 0x9F)) {
            shown += c;
        }
    }
    return shown;
}

void CRoundButton2::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    bool rebuild = false;
    if (m_rcButton != QSize(w, h) || m_bRedraw) {
        rebuild = true;
        m_bRedraw = false;
    }
    if (text() != m_strLastCaption) rebuild = true;
    m_strLastCaption = text();
    if (rebuild) BuildStates(w, h);
    if (m_bmpStates.isNull()) return;
    QPainter painter(this);
    const int state = CurrentState();
    painter.drawImage(QPoint(0, 0), m_bmpStates, QRect(0, state * h, w, h));
    if (hasFocus()) {
        // The keyboard focus: a dotted frame inside the rounded ends, in the
        // caption's colour, so it shows on every face colour.
        const int inset = std::max(3, m_nCorner / 2 + 1);
        painter.setPen(QPen(QColor::fromRgb(m_captionColors.color[state]), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(inset, 3, w - 2 * inset - 1, h - 7));
    }
}

void CRoundButton2::enterEvent(QEnterEvent* event) {
    m_bMouseOver = true;
    if (m_bHotTracking) update();
    QPushButton::enterEvent(event);
}

void CRoundButton2::leaveEvent(QEvent* event) {
    m_bMouseOver = false;
    if (m_bHotTracking) update();
    QPushButton::leaveEvent(event);
}

}  // namespace ui
