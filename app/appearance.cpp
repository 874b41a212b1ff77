/*
 * Supplies the fonts every form shares and paints the program's pictures in code: the icon, the
 * welcome banner and the save-button disk. FormFont is the base from which the narrow, title and
 * about-box fonts are derived, so changing it changes all of them. DrawBox and DrawArrow are
 * shared by the icon and the banner, and the caller picks the pixmap or image size. DrawBanner
 * always draws in 402 x 111 coordinates and relies on the painter's scale for any other size.
 */
#include "app/appearance.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "wizard/forms.h"

QFont FormFont() {
  // The family name alone may not exist on a system; the SansSerif style hint lets Qt fall back to
  // the platform's default sans face.
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QFont NarrowFormFont() {
  QFont font = FormFont();
  font.setStretch(QFont::Condensed);
  return font;
}

QFont TitleFont(int pixels) {
  QFont font = FormFont();
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

QFont LogFont() {
  // Starts from the system's fixed-pitch font and forces an 11-pixel size, so the log's columns
  // line up whatever point size the platform chose.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(11);
  return font;
}

namespace {

// The box seen from the front, filling `r`: dark body, display window, a green LED.
void DrawBox(QPainter& p, const QRectF& r) {
  // Every proportion follows the height, so the pen, the corner radius and the LED scale together.
  // For a 16-pixel icon the box is about 6.08 pixels high, and 6.08 / 16 gives a pen width below
  // 1, which is clamped to 1.
  const qreal unit = r.height();
  p.setPen(QPen(QColor(20, 20, 30), qMax<qreal>(1.0, unit / 16)));
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(90, 95, 110));
  body.setColorAt(1, QColor(35, 38, 48));
  p.setBrush(body);
  p.drawRoundedRect(r, unit / 8, unit / 8);
  const QRectF display(r.left() + r.width() * 0.12, r.top() + unit * 0.3, r.width() * 0.36,
                       unit * 0.4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 200, 240));
  p.drawRect(display);
  p.setBrush(QColor(80, 230, 90));
  // The radius is clamped to 1.5 so the LED stays visible on small icons. At 16 pixels the
  // unclamped radius would be 6.08 * 0.16, about 0.97.
  const qreal led = qMax<qreal>(1.5, unit * 0.16);
  p.drawEllipse(QPointF(r.right() - r.width() * 0.15, r.center().y()), led, led);
}

// A downward arrow into the top of the box.
void DrawArrow(QPainter& p, const QRectF& r, const QColor& colour) {
  QPainterPath arrow;
  const qreal w = r.width();
  // Traces a shaft 40% of the width wide down to half the height, then a head spanning the full
  // width that ends in a point at the bottom centre.
  arrow.moveTo(r.left() + w * 0.3, r.top());
  arrow.lineTo(r.left() + w * 0.7, r.top());
  arrow.lineTo(r.left() + w * 0.7, r.top() + r.height() * 0.5);
  arrow.lineTo(r.right(), r.top() + r.height() * 0.5);
  arrow.lineTo(r.center().x(), r.bottom());
  arrow.lineTo(r.left(), r.top() + r.height() * 0.5);
  arrow.lineTo(r.left() + w * 0.3, r.top() + r.height() * 0.5);
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(arrow);
}

QPixmap DiskPixmap(bool enabled) {
  // A kGlyphSize square, cleared to transparent so that only the rectangles listed by
  // SaveGlyphRects show.
  QPixmap pixmap(kGlyphSize, kGlyphSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::NoPen);
  for (const TGlyphRect& part : SaveGlyphRects()) {
    const uint32_t rgb = enabled ? part.colour : part.disabledColour;
    // Colours are packed as 0xRRGGBB; for 0x336699 the shifts give red 0x33, green 0x66 and blue
    // 0x99.
    p.setBrush(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    p.drawRect(part.rect.x, part.rect.y, part.rect.width, part.rect.height);
  }
  return pixmap;
}

}  // namespace

QImage ProgramIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // The box fills 56% to 94% of the height and the arrow the top 2% to 54%, so the arrow's tip
  // stops just above the box.
  DrawBox(p, QRectF(s * 0.04, s * 0.56, s * 0.92, s * 0.38));
  DrawArrow(p, QRectF(s * 0.28, s * 0.02, s * 0.44, s * 0.52), QColor(230, 120, 20));
  return image;
}

QIcon ProgramIcon() {
  QIcon icon;
  // Each size is drawn separately rather than scaled from one image, so each keeps its own clamped
  // pen and LED sizes.
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  return icon;
}

namespace {

// The banner in the form's pixels, 402 x 111; a painter that scales draws it larger.
void DrawBanner(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // A diagonal gradient from the top-left corner to the bottom-right corner of the banner.
  QLinearGradient sky(0, 0, 402, 111);
  sky.setColorAt(0, QColor(16, 48, 112));
  sky.setColorAt(1, QColor(40, 120, 190));
  p.fillRect(QRect(0, 0, 402, 111), sky);

  // The PC on the left, a serial cable, the box on the right.
  p.setPen(QPen(QColor(230, 230, 235), 2));
  p.setBrush(QColor(20, 30, 50));
  p.drawRoundedRect(QRectF(250, 22, 52, 38), 3, 3);
  p.fillRect(QRectF(270, 60, 12, 8), QColor(230, 230, 235));
  p.fillRect(QRectF(258, 68, 36, 4), QColor(230, 230, 235));
  QPainterPath cable;
  cable.moveTo(302, 66);
  cable.cubicTo(330, 100, 330, 40, 352, 70);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(250, 190, 60), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  DrawBox(p, QRectF(320, 70, 70, 24));
  DrawArrow(p, QRectF(266, 28, 20, 26), QColor(250, 190, 60));

  p.setPen(Qt::white);
  QFont title = FormFont();
  title.setPixelSize(30);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRectF(16, 14, 230, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Brevant"));
  QFont sub = FormFont();
  sub.setPixelSize(14);
  p.setFont(sub);
  p.drawText(QRectF(18, 54, 230, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Server"));
  sub.setPixelSize(11);
  p.setFont(sub);
  p.setPen(QColor(200, 220, 245));
  p.drawText(QRectF(18, 80, 230, 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Software laden via de seriele kabel"));
}

}  // namespace

QPixmap BannerPicture() {
  // No fill is needed first, because DrawBanner covers all 402 x 111 pixels with its gradient
  // before drawing anything else.
  QPixmap pixmap(402, 111);
  QPainter p(&pixmap);
  DrawBanner(p);
  return pixmap;
}

QImage BannerImage(int percent) {
  // The image is sized to the scaled banner: 150 percent gives 603 x 166, because integer division
  // drops the half pixel of 166.5. The painter's scale then maps DrawBanner's fixed coordinates
  // onto it.
  QImage image(402 * percent / 100, 111 * percent / 100, QImage::Format_RGB32);
  QPainter p(&image);
  p.scale(percent / 100.0, percent / 100.0);
  DrawBanner(p);
  return image;
}

QIcon SaveGlyph() {
  QIcon icon;
  // The greyed pixmap is registered for QIcon::Disabled, so a disabled button shows it instead of
  // Qt's own greying.
  icon.addPixmap(DiskPixmap(true), QIcon::Normal);
  icon.addPixmap(DiskPixmap(false), QIcon::Disabled);
  return icon;
}
