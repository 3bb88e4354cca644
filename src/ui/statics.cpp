#include "ui/statics.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <cmath>

#include "platform/win32.h"

namespace ui {
namespace {

void OpenWithShell(const std::string& address) {
    // A failure to open the address is not reported.
    ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

CLinkStatic::Opener& LinkOpener() {
    static CLinkStatic::Opener opener = OpenWithShell;
    return opener;
}

}  // namespace

CGradientStatic::CGradientStatic(QWidget* parent) : QLabel(parent) {
    const QPalette palette = QApplication::palette();
    m_crStart = palette.color(QPalette::Active, QPalette::Highlight);        // the active caption
    m_crEnd = palette.color(QPalette::Button);                               // button face
    m_crText = palette.color(QPalette::Active, QPalette::HighlightedText);   // caption text
}

void CGradientStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect rect = this->rect();
    if (m_bCanGradientFill) {
        QLinearGradient gradient(rect.topLeft(), m_bVertical ? rect.bottomLeft() : rect.topRight());
        gradient.setColorAt(0, m_crStart);
        gradient.setColorAt(1, m_crEnd);
        painter.fillRect(rect, gradient);
    } else {
        // 255 bands along the gradient's axis; band i has the colour i / 255 of
        // the way, so the end colour is reached only approximately.
        const float thickness = static_cast<float>(m_bVertical ? rect.height() : rect.width()) / 255.0f;
        for (int i = 0; i < 255; ++i) {
            const int from = static_cast<int>(std::trunc(i * thickness));
            const int to = static_cast<int>(std::trunc((i + 1) * thickness));
            auto channel = [&](int start, int end) {
                return static_cast<int>(std::trunc(start + (end - start) * i / 255.0));
            };
            const QColor color(channel(m_crStart.red(), m_crEnd.red()), channel(m_crStart.green(), m_crEnd.green()),
                               channel(m_crStart.blue(), m_crEnd.blue()));
            const QRect band = m_bVertical ? QRect(rect.left(), rect.top() + from, rect.width(), to - from)
                                           : QRect(rect.left() + from, rect.top(), to - from, rect.height());
            if (!band.isEmpty()) painter.fillRect(band, color);
        }
    }
    painter.setPen(m_crText);
    painter.setFont(font());
    QRect textRect = rect;
    int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    if (m_nAlign == 1) {
        flags |= Qt::AlignHCenter;
    } else if (m_nAlign == 0) {
        flags |= Qt::AlignLeft;
        textRect.setLeft(textRect.left() + m_nMargin);
    } else {
        flags |= Qt::AlignRight;
        textRect.setRight(textRect.right() - m_nMargin);
    }
    painter.drawText(textRect, flags, text());
}

CLinkStatic::CLinkStatic(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    ApplyLook();
}

void CLinkStatic::SetOpener(Opener opener) {
    LinkOpener() = opener ? std::move(opener) : Opener(OpenWithShell);
}

void CLinkStatic::ApplyLook() {
    m_bStyled = true;
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette palette = this->palette();
    // The style's own link colour, readable on its button face, dark or light.
    palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::Link));
    palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    m_bStyled = false;
}

void CLinkStatic::changeEvent(QEvent* event) {
    // A font given later (by the dialog) stays underlined.
    if (event->type() == QEvent::FontChange && !m_bStyled && !font().underline()) ApplyLook();
    QLabel::changeEvent(event);
}

void CLinkStatic::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && LinkOpener()) LinkOpener()(text().toStdString());
    QLabel::mousePressEvent(event);
}

}  // namespace ui
