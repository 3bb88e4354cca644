// Round buttons: push buttons with rounded, shaded, coloured edges and a look
// per state. CRoundButtonStyle renders, once, a shaded circle for each of the
// five states; CRoundButton2 stretches it to its own size (nine slices), writes
// its caption into each stripe, and on every paint copies the stripe of its
// current state. Several buttons can share one style.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <array>

namespace ui {

// Button states, the stripe index in every bitmap.
enum ButtonState : int { kStateDisabled = 0, kStateNormal = 1, kStateChecked = 2, kStatePressed = 3, kStateHot = 4 };
inline constexpr int kButtonStates = 5;

struct ButtonStyleParams {
    double dSoftness = 2.0;           // width of the soft transitions, pixels
    double dRadius = 10.0;            // outer radius R
    double dBorderRatio = 0.2;        // border width as a share of R
    double dBorderRelief = 0.5;       // shading depth across the ring
    double dFaceRelief = 0.5;         // dome shading of the face
    double dHighlightX = 0.0;         // highlight centre from the circle's centre
    double dHighlightY = -7.0;
    double dHighlightRadius = 7.0;
    double dHighlightStrength = 0.4;
    std::array<QRgb, kButtonStates> crBackground{};  // outside the circle
    std::array<QRgb, kButtonStates> crBorder{};      // the ring
    std::array<QRgb, kButtonStates> crFace{};        // inside the ring

    // The defaults: the background is the desktop's button colour.
    ButtonStyleParams();
};

class CRoundButtonStyle {
public:
    CRoundButtonStyle() = default;

    bool GetStyle(ButtonStyleParams* params) const;
    // New parameters; the edge bitmap is drawn again at its next use.
    bool SetStyle(const ButtonStyleParams* params);
    // The edge bitmap, drawn on first use: 2N + 1 wide, five stripes of 2N + 1 rows.
    const QImage& GetEdgeBitmap();
    // (N, N) and (2N + 1, 2N + 1); N is known once the bitmap is drawn.
    QSize GetEdgeSize() const { return m_szEdge; }
    QSize GetMaskSize() const { return QSize(2 * m_szEdge.width() + 1, 2 * m_szEdge.height() + 1); }

    // Renders the five shaded circles of `params`; sets `edge` to N.
    static QImage RenderEdge(const ButtonStyleParams& params, int* edge);

private:
    bool m_bDrawn = false;
    QSize m_szEdge{0, 0};
    QImage m_bmpEdge;
    ButtonStyleParams m_params;
};

// The caption's text colour per state.
struct CaptionColors {
    std::array<QRgb, kButtonStates> color{qRgb(64, 64, 64), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0)};
};

class CRoundButton2 : public QPushButton {
    Q_OBJECT
public:
    explicit CRoundButton2(QWidget* parent = nullptr);

    // Attaches a style (not owned); null changes nothing.
    void SetRoundStyle(CRoundButtonStyle* style);
    bool GetCaptionFont(QFont* font) const;
    bool SetCaptionFont(const QFont* font);
    bool GetCaptionColors(CaptionColors* colors) const;
    bool SetCaptionColors(const CaptionColors* colors);
    void SetHotTracking(bool on) { m_bHotTracking = on; }
    bool HotTracking() const { return m_bHotTracking; }

    // The stripe the next paint shows.
    int CurrentState() const;
    // The five-stripe bitmap of the last paint, and its corner size.
    const QImage& StateBitmap() const { return m_bmpStates; }
    int CornerSize() const { return m_nCorner; }
    bool MouseOver() const { return m_bMouseOver; }
    // The caption as drawn: U+0081 as "...", other control characters left out.
    static QString DisplayCaption(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void BuildStates(int width, int height);

    QSize m_rcButton;
    QImage m_bmpStates;
    QFont m_fontCaption;
    CaptionColors m_captionColors;
    QString m_strLastCaption;
    bool m_bHotTracking = false;
    bool m_bMouseOver = false;
    bool m_bRedraw = false;
    CRoundButtonStyle* m_pStyle = nullptr;
    int m_nCorner = 0;
};

}  // namespace ui
