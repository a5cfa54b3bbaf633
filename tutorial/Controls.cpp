/*
 * Shows vcl bitmaps in Qt and supplies a few controls to go around them. A bitmap handed to the
 * image widget is converted once to a QImage, and painting then works from that picture and a
 * cached shrunken copy of it. The flow layout measures and places its items through one routine,
 * so the height it reports for a width matches what it later lays out. The file dialog keeps the
 * last chosen name and can take its answer from a picker function instead of showing a window.
 */
#include "Controls.h"

#include "win32/gdi.h"

#include <QFileDialog>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Unit2 {

// --- TSpinEdit ----------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) { setRange(INT_MIN, INT_MAX); }

// Reads the text as it stands, so typing that the spin box has not yet committed counts too. Empty
// text, a lone minus sign or a number too big for int gives 0.
int TSpinEdit::Value() const {
  bool ok = false;
  const int value = cleanText().toInt(&ok);
  return ok ? value : 0;
}

// --- BitmapToImage --------------------------------------------------------------

namespace {

// The screen's device context for one scope.
class TScreenDC {
 public:
  TScreenDC() : dc_(GetDC(nullptr)) {}
  ~TScreenDC() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  // A copy would release the same device context twice.
  TScreenDC(const TScreenDC&) = delete;
  TScreenDC& operator=(const TScreenDC&) = delete;
  operator HDC() const { return dc_; }

 private:
  HDC dc_;
};

constexpr std::uint32_t OpaqueAlpha = 0xFF000000u;

// 0xAARRGGBB words, as QImage's 32-bit formats hold them in memory.
std::uint32_t* Pixels(QImage& image) { return reinterpret_cast<std::uint32_t*>(image.bits()); }

}  // namespace

QImage BitmapToImage(vcl::TBitmap& Bitmap) {
  if (Bitmap.Empty()) return {};
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  QImage image(width, height, QImage::Format_ARGB32);
  // QImage reports a failed allocation by being null, and the rows written below need real memory.
  if (image.isNull()) throw vcl::EOutOfMemory("Out of memory");

  // GDI hands out the rows top-down as 32-bit BGRA, the byte order of
  // QImage's 32-bit formats, straight into the image: its rows of 4-byte
  // pixels have no padding either.
  vcl::ReadPixels32(Bitmap, image.bits());

  std::uint32_t* const pixels = Pixels(image);
  // Widened before multiplying, so that the product cannot overflow int.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const bool alpha = Bitmap.PixelFormat() == vcl::pf32bit && Bitmap.AlphaFormat() != vcl::afIgnored;
  if (!alpha) {
    // The fourth byte means nothing here.
    std::for_each(pixels, pixels + count, [](std::uint32_t& p) { p |= OpaqueAlpha; });
    // Only the format label changes, not the pixels. RGB32 expects the top byte to be 0xFF, so the
    // fill has to come first: 0x00C86432 is by now 0xFFC86432. It also makes hasAlphaChannel
    // false, and paintEvent then leaves out the checkerboard.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
  }
  // FreeImage's pixels come with straight alpha, the imaging component's
  // premultiplied; the bitmap says which.
  if (Bitmap.AlphaFormat() == vcl::afPremultiplied) image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return image;
}

// --- TImage -----------------------------------------------------------------------

namespace {

// Two squares of each shade, in the usual light greys.
QPixmap CheckerTile() {
  // The tile is 16 x 16 with its dark squares at top right and bottom left, so the pattern
  // continues across tile edges.
  constexpr int Square = 8;
  QPixmap tile(2 * Square, 2 * Square);
  tile.fill(QColor(0xFF, 0xFF, 0xFF));
  QPainter painter(&tile);
  const QColor dark(0xCC, 0xCC, 0xCC);
  painter.fillRect(Square, 0, Square, Square, dark);
  painter.fillRect(0, Square, Square, Square, dark);
  return tile;
}

}  // namespace

TImage::TImage(QWidget* parent)
    : QWidget(parent), bitmap_(std::make_unique<vcl::TBitmap>()), checker_(CheckerTile()) {}

// Takes ownership of the bitmap, which must not be null. The conversion runs before any member
// changes, so if it throws, the old bitmap and picture stay on show.
void TImage::SetBitmap(std::unique_ptr<vcl::TBitmap> bitmap) {
  QImage picture = BitmapToImage(*bitmap);
  bitmap_ = std::move(bitmap);
  picture_ = std::move(picture);
  // paintEvent compares only sizes, so without this a new picture with the same target size would
  // be painted from the old one's shrunken copy.
  scaled_ = QImage();
  update();
}

// Centres the picture and shrinks it if needed, but never enlarges it. A 400 x 200 picture in a
// 200 x 200 widget becomes 200 x 100 at (0, 50).
QRect TImage::PictureRect() const {
  if (picture_.isNull()) return {};
  QSize size = picture_.size();
  if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
  return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void TImage::paintEvent(QPaintEvent*) {
  const QRect target = PictureRect();
  // Besides a missing picture, this covers a very long, thin one whose shorter side shrinks to 0.
  if (target.isEmpty()) return;
  QPainter painter(this);
  if (picture_.hasAlphaChannel()) painter.drawTiledPixmap(target, checker_);
  if (target.size() == picture_.size()) {
    painter.drawImage(target.topLeft(), picture_);
    return;
  }
  // Shrunk once per size, not on every paint.
  if (scaled_.size() != target.size())
    scaled_ = picture_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  painter.drawImage(target.topLeft(), scaled_);
}

// --- TFlowLayout -------------------------------------------------------------------

TFlowLayout::TFlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {}

TFlowLayout::~TFlowLayout() = default;

// The layout needs a parent as well as a place in the item list; addItem alone does not give it
// one.
void TFlowLayout::AddLayout(QLayout* layout) {
  addChildLayout(layout);
  addItem(layout);
}

// The list owns the item from here on.
void TFlowLayout::addItem(QLayoutItem* item) { items_.emplace_back(item); }

int TFlowLayout::count() const { return static_cast<int>(items_.size()); }

// Qt walks a layout until it gets null, so an index past the end is a normal call.
QLayoutItem* TFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  // Ownership passes to the caller; erasing without the release would delete the item being
  // returned.
  QLayoutItem* item = items_[static_cast<std::size_t>(index)].release();
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

// Only the width matters for measuring, so the rectangle has no height and no item is moved.
int TFlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::minimumSize() const {
  QSize size;
  // The widest and the tallest visible item set the minimum. Size hints count as well because
  // Arrange places items by their hints.
  for (const auto& item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize TFlowLayout::sizeHint() const {
  // Everything on one line.
  int width = 0, height = 0, shown = 0;
  for (const auto& item : items_) {
    if (item->isEmpty()) continue;
    // Spacing goes before each visible item but the first: widths 50 and 30 with spacing 6 give
    // 86.
    width += item->sizeHint().width() + (shown++ > 0 ? horizontalSpacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

// Fills lines from left to right and returns the height used, margins included. Items are moved
// only when apply is set.
int TFlowLayout::Arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  std::vector<QLayoutItem*> line;
  int y = area.top();
  const auto finishLine = [&] {
    if (line.empty()) return;
    int height = 0;
    for (const QLayoutItem* item : line) height = std::max(height, item->sizeHint().height());
    if (apply) {
      int x = area.left();
      for (QLayoutItem* item : line) {
        // An item wider than the whole area is cut to the area's width.
        const int width = std::min(item->sizeHint().width(), area.width());
        item->setGeometry(QRect(x, y, width, height));
        x += width + horizontalSpacing_;
      }
    }
    y += height + verticalSpacing_;
    line.clear();
  };
  int lineWidth = 0;
  for (const auto& item : items_) {
    if (item->isEmpty()) continue;
    const int width = item->sizeHint().width();
    // With width 100 and spacing 6, items of 50 and 40 share a line (96), and one of 30 would make
    // 132, so it wraps. The check for an empty line keeps an oversized item from closing a line
    // with nothing on it.
    if (!line.empty() && lineWidth + horizontalSpacing_ + width > area.width()) finishLine();
    lineWidth = line.empty() ? width : lineWidth + horizontalSpacing_ + width;
    line.push_back(item.get());
  }
  // The last line is still pending when the loop ends.
  finishLine();
  // Takes off the spacing added after the last line: two lines of 20 with spacing 4 leave y 48
  // below the top, so 44 is used. With no visible items nothing was added, and the result is 0.
  const int used = y == area.top() ? 0 : y - verticalSpacing_ - area.top();
  return used + contentsMargins().top() + contentsMargins().bottom();
}

// --- TFileDialog ------------------------------------------------------------------

TFileDialog::TFileDialog(TKind kind, QWidget* owner) : QObject(owner), kind_(kind), owner_(owner) {}

bool TFileDialog::Execute() {
  std::optional<QString> chosen;
  if (picker_) {
    chosen = picker_();
  } else {
    // Without an initial folder, the dialog starts from the name chosen last time.
    QFileDialog dialog(owner_, QString(), initialDir_.isEmpty() ? fileName_ : initialDir_);
    dialog.setAcceptMode(kind_ == TKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(kind_ == TKind::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // No default extension: a saved name stays as the user typed it.
    if (!filter_.isEmpty()) dialog.setNameFilters(filter_);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().front();
  }
  // Cancelling keeps the previous file name.
  if (!chosen) return false;
  fileName_ = *std::move(chosen);
  return true;
}

}  // namespace Unit2
