// The few controls of the demonstration window that Qt has no ready
// counterpart for: a spin edit that reads unparsable text as 0, an image
// control that shows a bitmap centred and proportional, and file pickers
// that tests can answer in place of the user.
#pragma once

#include "vcl/Graphics.h"

#include <QImage>
#include <QLayout>
#include <QObject>
#include <QPixmap>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Unit2 {

// An integer edit without range limit.
class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  // The number in the edit; text that is not a whole number reads as 0.
  int Value() const;
};

// The bitmap as a picture for the screen. A 32-bit bitmap with alpha keeps
// it, straight or premultiplied as its alpha format says; every other bitmap
// is opaque (a picture without an alpha channel). Null for an empty bitmap.
QImage BitmapToImage(vcl::TBitmap& Bitmap);

// Shows its picture centred; one larger than the control is shrunk to fit,
// keeping its proportions. A picture with alpha is drawn over a
// checkerboard, so that what is transparent shows as such. The picture's
// bitmap is kept as loaded, for saving.
class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);

  // The picture's bitmap: empty before anything was shown.
  vcl::TBitmap& Bitmap() { return *bitmap_; }
  // Takes the bitmap over as the new picture; the old one is freed.
  void SetBitmap(std::unique_ptr<vcl::TBitmap> bitmap);
  // What is drawn, and where within the control.
  const QImage& Picture() const { return picture_; }
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<vcl::TBitmap> bitmap_;
  QImage picture_;
  QImage scaled_;  // the picture at the size last drawn, when it had to shrink
  QPixmap checker_;  // one tile of the checkerboard
};

// Lays its items out left to right and starts a new line where the next one
// would not fit: the controls of a panel stay whole, one under the other,
// when the window is made narrow. The items of a line share its height
// (a widget goes in a layout of its own, which centres it); the layout is as
// wide as its widest item at the least, and as high as its lines need for a
// given width.
class TFlowLayout : public QLayout {
 public:
  TFlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
  TFlowLayout(int horizontalSpacing, int verticalSpacing) : TFlowLayout(nullptr, horizontalSpacing, verticalSpacing) {}
  ~TFlowLayout() override;

  // A layout as one item of the flow. Widgets are not taken directly: one
  // the flow held itself outlived its removal when its panel was destroyed.
  void AddLayout(QLayout* layout);
  void addWidget(QWidget*) = delete;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items within the rectangle when `apply`; the height used.
  int Arrange(const QRect& rect, bool apply) const;

  std::vector<std::unique_ptr<QLayoutItem>> items_;
  int horizontalSpacing_;
  int verticalSpacing_;
};

// A file picker. Execute runs the system's dialog unless a picker was set in
// its place; FileName holds the last confirmed choice.
class TFileDialog : public QObject {
  Q_OBJECT

 public:
  using TPicker = std::function<std::optional<QString>()>;

  // True when the user confirmed a file name.
  bool Execute();
  const QString& FileName() const { return fileName_; }
  // The folder the dialog opens in (empty: where the last choice was) and
  // its filters ("Images (*.png *.jpg)", ...; empty: every file, with no
  // extension added).
  const QString& InitialDir() const { return initialDir_; }
  void SetInitialDir(QString folder) { initialDir_ = std::move(folder); }
  const QStringList& Filter() const { return filter_; }
  void SetFilter(QStringList filter) { filter_ = std::move(filter); }
  // Answers Execute in place of the dialog: a name, or nothing for Cancel.
  void SetPicker(TPicker picker) { picker_ = std::move(picker); }

 protected:
  enum class TKind { Open, Save };
  TFileDialog(TKind kind, QWidget* owner);

 private:
  TKind kind_;
  QWidget* owner_;
  QString fileName_;
  QString initialDir_;
  QStringList filter_;
  TPicker picker_;
};

class TOpenDialog : public TFileDialog {
  Q_OBJECT

 public:
  explicit TOpenDialog(QWidget* owner) : TFileDialog(TKind::Open, owner) {}
};

class TSaveDialog : public TFileDialog {
  Q_OBJECT

 public:
  explicit TSaveDialog(QWidget* owner) : TFileDialog(TKind::Save, owner) {}
};

}  // namespace Unit2
