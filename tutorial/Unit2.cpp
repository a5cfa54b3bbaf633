/*
 * Builds the demonstration window and runs its four buttons: pick a file, load it plainly, load it
 * with the options of the panel, and save the picture. The constructor creates the controls, then
 * arranges them in layouts, connects the buttons and derives the minimum size from the finished
 * layout; the position on the screen waits for the first show. A load fills a new bitmap and hands
 * it to the image control only on success, and the labels and the save button then read it from
 * there. Errors thrown by a button's handler end up in the same message path as ordinary notices.
 */
#include "Unit2.h"

#include "FileChoice.h"
#include "core/Korvane.h"
#include "library/KorvaneFormats.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace Unit2 {

namespace {

using Clock = std::chrono::steady_clock;

// The designed size. The constructor applies it as it stands; PlaceOnScreen applies it again,
// limited to the room on the screen.
constexpr int ClientWidth = 1384;
constexpr int ClientHeight = 763;
constexpr int LeftColumnWidth = 340;
// Added to the height the layout needs at its narrowest, so that the picture does not vanish
// there.
constexpr int MinimumPictureHeight = 120;
// Room for a frame the window system has not reported yet (a title bar and
// borders), so that a window placed before its frame is known still fits.
constexpr QMargins AssumedFrame(8, 32, 8, 8);
constexpr int FontPixelSize = 11;

// Tahoma where the system has it, the default sans-serif otherwise.
QFont WindowFont(bool bold) {
  // Looked up once, on the first call. The font database needs the application object, so no
  // control may be created before it.
  static const bool hasTahoma = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
  QFont font(hasTahoma ? QStringLiteral("Tahoma") : QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  // In pixels, not points, so that the text keeps its proportion to the pixel sizes used in the
  // layout whatever resolution the screen reports.
  font.setPixelSize(FontPixelSize);
  // Set explicitly on every control, so that nothing inherits the weight of
  // a bold group caption.
  font.setBold(bold);
  return font;
}

// A plain enum over bool, so that a weight converts by itself to the flag WindowFont takes, while
// the calls below read as words.
enum TWeight : bool { Regular = false, Bold = true };

// A control of the window: its object name is its name in the form.
template <class TControl, class... TArgs>
TControl* Control(QWidget* parent, const char* name, TWeight weight, TArgs&&... args) {
  // The parent goes last, as Qt's widget constructors expect it: a label is made from (text,
  // parent), a combo box from (parent) alone. The parent owns the control, so the returned pointer
  // must not be deleted by the caller.
  auto* control = new TControl(std::forward<TArgs>(args)..., parent);
  control->setObjectName(QLatin1String(name));
  control->setFont(WindowFont(weight));
  return control;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = Control<QPushButton>(parent, name, Bold, QString::fromUtf8(caption));
  button->setAutoDefault(false);
  return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, bool checked) {
  auto* box = Control<QCheckBox>(parent, name, Regular, QString::fromUtf8(caption));
  box->setChecked(checked);
  return box;
}

TSpinEdit* SpinEdit(QWidget* parent, const char* name, int value) {
  auto* edit = Control<TSpinEdit>(parent, name, Regular);
  edit->setValue(value);
  return edit;
}

QComboBox* ComboBox(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* box = Control<QComboBox>(parent, name, Regular);
  for (const char* item : items) box->addItem(QLatin1String(item));
  return box;
}

// The elapsed milliseconds, rounded to the nearest whole number with halves
// to the even neighbour (the default rounding mode).
QString ElapsedText(Clock::time_point start, Clock::time_point stop) {
  // 2.5 ms shows as "2 ms" and 3.5 ms as "4 ms". The steady clock keeps a change of the system
  // time from distorting the difference.
  const double milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
  return QString::number(static_cast<qint64>(std::nearbyint(milliseconds))) + QStringLiteral(" ms");
}

// The format's name; for what only the imaging component reads (no format
// code), followed by the container it saw: "Unknown picture format (HEIF)".
QString FormatText(const Korvane::TLoadResult& result) {
  QString text = QString::fromStdU16String(Korvane::GetFormatName(result.ImageFormat));
  // Both conditions are needed: the container is only of interest when the imaging component did
  // the reading and no format code was found. If the container has no name either, the text stays
  // without brackets.
  if (result.LoaderUsed == Korvane::lkWIC && result.ImageFormat == -1) {
    const std::u16string container = Korvane::GetContainerName(result.Container);
    if (!container.empty()) text += QStringLiteral(" (") + QString::fromStdU16String(container) + QStringLiteral(")");
  }
  return text;
}

}  // namespace

// The order of the sections matters: the layouts use the control pointers set before them, the
// minimum size needs the complete layout, and FormCreate needs the filled format list.
TForm2::TForm2(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Korvane Tutorial"));
  setFont(WindowFont(Regular));

  // File row.
  Label1 = Control<QLabel>(this, "Label1", Regular, QStringLiteral("File name:"));
  // A relative name, so it is resolved against the current folder of the process, not the folder
  // of the program.
  EditFileName = Control<QLineEdit>(this, "EditFileName", Regular, QStringLiteral("../Sample.png"));
  Button2 = Button(this, "Button2", "...");
  Button2->setFixedWidth(28);
  Button1 = Button(this, "Button1", "Load");

  // Information.
  GroupBox1 = Control<QGroupBox>(this, "GroupBox1", Bold, QStringLiteral(" Information: "));
  // Creates a caption and its value label and stores both in the members passed by reference. The
  // value's starting text stays until the first successful load replaces it.
  const auto infoRow = [&](const char* captionName, const char* caption, const char* valueName, const char* value,
                           QLabel*& captionLabel, QLabel*& valueLabel) {
    captionLabel = Control<QLabel>(GroupBox1, captionName, Regular, QString::fromUtf8(caption));
    valueLabel = Control<QLabel>(GroupBox1, valueName, Bold, QString::fromUtf8(value));
  };
  infoRow("Label2", "Original width:", "LabelOriginalWidth", "0", Label2, LabelOriginalWidth);
  infoRow("Label3", "Original height:", "LabelOriginalHeight", "0", Label3, LabelOriginalHeight);
  infoRow("Label7", "Original bit depth:", "LabelOriginalBitDepth", "0", Label7, LabelOriginalBitDepth);
  infoRow("Label16", "Loaded width:", "LabelLoadedWidth", "0", Label16, LabelLoadedWidth);
  infoRow("Label13", "Loaded height:", "LabelLoadedHeight", "0", Label13, LabelLoadedHeight);
  infoRow("Label8", "Image format:", "LabelImageFormat", "N/A", Label8, LabelImageFormat);
  infoRow("Label10", "Loader used:", "LabelLoaderUsed", "N/A", Label10, LabelLoaderUsed);
  infoRow("Label5", "Loading time:", "LabelLoadingTime", "0", Label5, LabelLoadingTime);

  // Advanced load.
  GroupBox2 = Control<QGroupBox>(this, "GroupBox2", Bold, QStringLiteral(" Advanced load: "));
  Label4 = Control<QLabel>(GroupBox2, "Label4", Regular, QStringLiteral("Load width:"));
  SpinEditLoadWidth = SpinEdit(GroupBox2, "SpinEditLoadWidth", 512);
  Label6 = Control<QLabel>(GroupBox2, "Label6", Regular, QStringLiteral("Load height:"));
  SpinEditLoadHeight = SpinEdit(GroupBox2, "SpinEditLoadHeight", 512);
  Label11 = Control<QLabel>(GroupBox2, "Label11", Regular, QStringLiteral("JPEG max. width:"));
  SpinEditJPEGReducedMaxWidth = SpinEdit(GroupBox2, "SpinEditJPEGReducedMaxWidth", 0);
  CheckBoxUseLibRAW = CheckBox(GroupBox2, "CheckBoxUseLibRAW", "Use LibRAW", true);
  CheckBoxUseFIL = CheckBox(GroupBox2, "CheckBoxUseFIL", "Use FIL", true);
  CheckBoxUseWIC = CheckBox(GroupBox2, "CheckBoxUseWIC", "Use WIC", true);
  Button3 = Button(GroupBox2, "Button3", "Load");
  Label12 = Control<QLabel>(GroupBox2, "Label12", Regular, QStringLiteral("Resampler:"));
  // The position of an item is handed to the loader as the resampler code by Button3Click, so the
  // items must stay in the order of those codes.
  ComboBoxResampler = ComboBox(
      GroupBox2, "ComboBoxResampler",
      {"FILTER_BOX", "FILTER_BICUBIC", "FILTER_BILINEAR", "FILTER_BSPLINE", "FILTER_CATMULLROM", "FILTER_LANCZOS3"});
  // Counted from 0, this is the last item, FILTER_LANCZOS3.
  ComboBoxResampler->setCurrentIndex(5);
  CheckBoxKeepAspectRatio = CheckBox(GroupBox2, "CheckBoxKeepAspectRatio", "Keep aspect", true);
  CheckBoxDontResizeSmaller = CheckBox(GroupBox2, "CheckBoxDontResizeSmaller", "Don't resize smaller", true);
  CheckBoxRAWUseCWB = CheckBox(GroupBox2, "CheckBoxRAWUseCWB", "RAW use CWB", true);
  CheckBoxRAWHalfSize = CheckBox(GroupBox2, "CheckBoxRAWHalfSize", "RAW half size", false);

  // Save.
  GroupBox3 = Control<QGroupBox>(this, "GroupBox3", Bold, QStringLiteral(" Save image: "));
  Label9 = Control<QLabel>(GroupBox3, "Label9", Regular, QStringLiteral("Format:"));
  // One item per format code, in code order, named as the code is.
  ComboBoxSaveFormat = ComboBox(GroupBox3, "ComboBoxSaveFormat", {
#define KORVANE_FORMAT_ITEM(name, code, description, key, extensions, shortName, mime) "FIF_" #name,
                                                                     KVN_FORMAT_TABLE(KORVANE_FORMAT_ITEM)
#undef KORVANE_FORMAT_ITEM
                                                                 });
  // The items grow long; the list keeps to the room the panel gives it.
  ComboBoxSaveFormat->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Asks for room for about 32 characters, whatever FormCreate later appends to the items.
  ComboBoxSaveFormat->setMinimumContentsLength(32);
  CheckBoxSave24bit = CheckBox(GroupBox3, "CheckBoxSave24bit", "24 bit", false);
  RadioButtonSaveFIL =
      Control<QRadioButton>(GroupBox3, "RadioButtonSaveFIL", Regular, QStringLiteral("Save with Free Image Library"));
  // The two radio buttons exclude each other because they share a parent. One is checked from the
  // start, so there is always a choice of engine.
  RadioButtonSaveFIL->setChecked(true);
  RadioButtonSaveWIC = Control<QRadioButton>(GroupBox3, "RadioButtonSaveWIC", Regular, QStringLiteral("Save with WIC"));
  Button4 = Button(GroupBox3, "Button4", "Save");

  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  // Set once here; the patterns are not collected again each time the dialog opens.
  OpenDialog1->SetFilter(ImageFileFilters());
  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

  // Layout: the file row and the information panel on the left, the
  // advanced-load and save panels to their right taking the rest of the
  // width, the picture below everything, growing with the window.
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(Label1);
  fileRow->addWidget(EditFileName, 1);
  fileRow->addWidget(Button2);
  fileRow->addWidget(Button1);

  auto* info = new QGridLayout(GroupBox1);
  info->setColumnStretch(1, 1);
  // The order of the pairs is the order of the rows from top to bottom.
  const std::pair<QLabel*, QLabel*> infoRows[] = {{Label2, LabelOriginalWidth},    {Label3, LabelOriginalHeight},
                                                  {Label7, LabelOriginalBitDepth}, {Label16, LabelLoadedWidth},
                                                  {Label13, LabelLoadedHeight},    {Label8, LabelImageFormat},
                                                  {Label10, LabelLoaderUsed},      {Label5, LabelLoadingTime}};
  int row = 0;
  for (const auto& [caption, value] : infoRows) {
    info->addWidget(caption, row, 0);
    info->addWidget(value, row, 1);
    ++row;
  }
  // After the eight pairs `row` is 8, an empty row below the last one (7), which takes up the
  // spare height.
  info->setRowStretch(row, 1);  // the rows stay together at the top

  auto* left = new QVBoxLayout;
  left->addLayout(fileRow);
  left->addWidget(GroupBox1, 1);
  // A widget rather than a bare layout, because only a widget can be given a fixed width. Setting
  // the layout on it also makes it the parent of the file row's controls and of GroupBox1, which
  // were created as children of the form.
  auto* leftColumn = new QWidget(this);
  leftColumn->setLayout(left);
  left->setContentsMargins(0, 0, 0, 0);
  leftColumn->setFixedWidth(LeftColumnWidth);

  // The two panels on the right wrap their groups of controls onto more
  // lines when the window is narrow. The advanced panel's groups are columns
  // of three rows of one height, so that its rows line up across them.
  const int rowHeight = SpinEditLoadWidth->sizeHint().height();
  auto* advanced = new TFlowLayout(GroupBox2, 14, 8);
  // Adds one group to the advanced panel. The outer list holds the rows and each inner list the
  // cells from left to right; a null cell leaves its place empty but still counts as a column.
  const auto column = [&](std::initializer_list<std::initializer_list<QWidget*>> rows) {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    // All three rows get their height even if fewer are filled, so a group with two check boxes is
    // laid out as tall as its neighbours.
    for (int r = 0; r < 3; ++r) grid->setRowMinimumHeight(r, rowHeight);
    int r = 0;
    for (const auto& cells : rows) {
      int c = 0;
      for (QWidget* cell : cells) {
        if (cell != nullptr) grid->addWidget(cell, r, c);
        ++c;
      }
      ++r;
    }
    advanced->AddLayout(grid);
  };
  column({{Label4, SpinEditLoadWidth}, {Label6, SpinEditLoadHeight}, {Label11, SpinEditJPEGReducedMaxWidth}});
  column({{CheckBoxUseLibRAW}, {CheckBoxUseFIL}, {CheckBoxUseWIC}});
  column({{CheckBoxKeepAspectRatio}, {CheckBoxDontResizeSmaller}});
  column({{CheckBoxRAWUseCWB}, {CheckBoxRAWHalfSize}});
  // The empty second row and the null cell put Button3 in row 2, column 1, counted from 0: right
  // below the resampler list, with one line free between them.
  column({{Label12, ComboBoxResampler}, {}, {nullptr, Button3}});

  auto* save = new TFlowLayout(GroupBox3, 14, 8);
  auto* format = new QHBoxLayout;
  format->setContentsMargins(0, 0, 0, 0);
  format->setSpacing(14);
  format->addWidget(Label9);
  format->addWidget(ComboBoxSaveFormat, 1);
  save->AddLayout(format);
  // The flow layout accepts only layouts, so each control gets a small one of its own. That also
  // lets them wrap one by one, unlike the format label and its list, which stay together.
  for (QWidget* control :
       std::initializer_list<QWidget*>{CheckBoxSave24bit, RadioButtonSaveFIL, RadioButtonSaveWIC, Button4}) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(0, 0, 0, 0);
    cell->addWidget(control);
    save->AddLayout(cell);
  }

  auto* right = new QVBoxLayout;
  // The advanced panel takes the spare height, so that the right side ends level with the left
  // column; the save panel keeps the height it needs.
  right->addWidget(GroupBox2, 1);
  right->addWidget(GroupBox3);

  auto* top = new QHBoxLayout;
  top->addWidget(leftColumn);
  top->addLayout(right, 1);

  auto* root = new QVBoxLayout(this);
  root->addLayout(top);
  // The only stretch in the root layout: height gained by enlarging the window goes to the picture
  // and not to the panels.
  root->addWidget(Image1, 1);

  OnClick(Button1, &TForm2::Button1Click);
  OnClick(Button2, &TForm2::Button2Click);
  OnClick(Button3, &TForm2::Button3Click);
  OnClick(Button4, &TForm2::Button4Click);

  // Narrower than this, the panels' widest group would not fit; at this
  // width the panels need their most lines, and the picture keeps some room.
  root->activate();
  // Read after the activation above, which makes the layout work out its sizes now rather than
  // when the window is first shown.
  const int minimumWidth = root->minimumSize().width();
  // The height must be asked for this width, since the flow layouts grow taller as they get
  // narrower. PlaceOnScreen later uses this minimum as its lower limit.
  setMinimumSize(minimumWidth, root->totalHeightForWidth(minimumWidth) + MinimumPictureHeight);
  resize(ClientWidth, ClientHeight);

  FormCreate();
}

// Places the window on its first show only; hiding and showing it again keeps the position and
// size the user gave it. The constructor would be too early, as the native window that reports the
// frame may not exist yet.
void TForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  PlaceOnScreen();
}

// Centres the window, frame included, in the part of the screen left free by task bars. With 1920
// x 1040 available and the assumed frame, the room is 1904 x 1000, so the designed 1384 x 763
// fits; the outer size is 1400 x 803 and the window goes 260 to the right and 118 down.
void TForm2::PlaceOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // Margins that are all zero are taken as not known yet, and the assumed frame is used instead.
  QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  if (frame.isNull()) frame = AssumedFrame;
  // The designed size where the screen has room for it and its frame;
  // never below the size at which every label stays whole.
  const QSize room = available.size().shrunkBy(frame);
  // The limit to the room comes before the minimum, so on a very small screen the minimum wins and
  // the window may reach beyond the edge.
  resize(QSize(ClientWidth, ClientHeight).boundedTo(room).expandedTo(minimumSize()));
  // If this is larger than the available area, the offsets below stop at 0: the window then starts
  // at the top left corner, where its title bar can still be reached, and overhangs to the right
  // and bottom.
  const QSize outer = size().grownBy(frame);
  // A window's position is that of its frame.
  move(available.topLeft() + QPoint(std::max(0, (available.width() - outer.width()) / 2),
                                    std::max(0, (available.height() - outer.height()) / 2)));
}

// Runs a handler inside a try block, because Qt does not support exceptions passing out of a slot
// into its event loop. New buttons should be connected through here as well. With the form as
// context object, the connection ends when the form is destroyed.
void TForm2::OnClick(QPushButton* button, void (TForm2::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] {
    try {
      (this->*handler)();
    } catch (const std::exception& error) {
      HandleException(error);
    } catch (...) {
      ShowMessage(QStringLiteral("Unknown exception."));
    }
  });
}

// A handler that was set replaces the message box entirely. That matters when nobody is there to
// answer: the box is modal and blocks until it is dismissed, which would halt an unattended run
// such as the screenshot helper's.
void TForm2::ShowMessage(const QString& text) {
  if (messageHandler_) {
    messageHandler_(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
  box.exec();
}

// The exception's text is read as UTF-8.
void TForm2::HandleException(const std::exception& error) { ShowMessage(QString::fromUtf8(error.what())); }

// Extends each item from "FIF_PNG" to "FIF_PNG - " and the format's name. Item i is taken to be
// format code i, both for the name and for the preselected PNG. It must run only once, since a
// second call would append the names again.
void TForm2::FormCreate() {
  for (int i = 0; i < ComboBoxSaveFormat->count(); ++i)
    ComboBoxSaveFormat->setItemText(i, ComboBoxSaveFormat->itemText(i) + QStringLiteral(" - ") +
                                           QString::fromStdU16String(Korvane::GetFormatName(i)));
  ComboBoxSaveFormat->setCurrentIndex(KVN_FIF_PNG);
}

// Only fills in the file name; loading is left to the two Load buttons. Cancelling leaves the name
// as it was.
void TForm2::Button2Click() {
  // The dialog opens where the named file lies (at first the sample), or in
  // the current folder when that folder is gone.
  const QDir folder = QFileInfo(EditFileName->text()).absoluteDir();
  // The canonical path removes the ".." parts: with /work/build as current folder, "../Sample.png"
  // opens the dialog in /work. It is empty for a folder that does not exist, hence the check
  // before it.
  OpenDialog1->SetInitialDir(folder.exists() ? folder.canonicalPath() : QDir::currentPath());
  if (OpenDialog1->Execute()) EditFileName->setText(OpenDialog1->FileName());
}

// The plain load, with the library's default options. It works on a new bitmap, so a failure
// leaves the picture shown, and the labels about it, untouched.
void TForm2::Button1Click() {
  const auto start = Clock::now();
  auto bitmap = std::make_unique<vcl::TBitmap>();
  if (!Korvane::LoadImage(EditFileName->text().toStdU16String(), *bitmap)) {
    // No options were passed, so the reason is worked out for the back ends that are allowed by
    // default, whatever the check boxes say.
    ShowLoadFailure(Korvane::DefaultLoadOptions().Loaders);
    return;
  }
  Image1->SetBitmap(std::move(bitmap));
  // The clock is read after the bitmap was handed over, so the time covers the image control's
  // share of the work as well as the load. Painting comes later and is not included.
  LabelLoadingTime->setText(ElapsedText(start, Clock::now()));
  // Has to follow SetBitmap, as it reads the size from the image control, and to precede the lines
  // below, which copy its labels.
  ShowLoadedSize();
  // The plain load has no result record: what the picture holds is all we
  // know.
  LabelOriginalWidth->setText(LabelLoadedWidth->text());
  LabelOriginalHeight->setText(LabelLoadedHeight->text());
  LabelOriginalBitDepth->setText(QStringLiteral("N/A"));
  LabelImageFormat->setText(QStringLiteral("N/A"));
  LabelLoaderUsed->setText(QStringLiteral("N/A"));
}

// The load with the panel's settings. It starts from the default options, so an option without a
// control here keeps its default. Unlike the plain load it gets a result record, from which the
// original size, bit depth, format and back end are shown.
void TForm2::Button3Click() {
  Korvane::TLoadOptions options = Korvane::DefaultLoadOptions();
  Korvane::TLoadResult result{};
  Korvane::ClearLoadResult(result);
  const auto start = Clock::now();
  auto bitmap = std::make_unique<vcl::TBitmap>();

  options.LoadWidth = SpinEditLoadWidth->Value();
  options.LoadHeight = SpinEditLoadHeight->Value();
  options.KeepAspectRatio = CheckBoxKeepAspectRatio->isChecked();
  options.DontResizeSmaller = CheckBoxDontResizeSmaller->isChecked();
  // The list position itself is the code; see the order of the items in the constructor.
  options.Resampler = ComboBoxResampler->currentIndex();
  options.JPEGReducedMaxWidth = SpinEditJPEGReducedMaxWidth->Value();
  options.RAWUseCWB = CheckBoxRAWUseCWB->isChecked();
  options.RAWHalfSize = CheckBoxRAWHalfSize->isChecked();
  // Emptied first, because the defaults already hold a set of back ends and a cleared box could
  // not take one out. With no box ticked the set stays empty, and a failed load is then explained
  // with "No back end is enabled."
  options.Loaders = {};
  if (CheckBoxUseLibRAW->isChecked()) options.Loaders.Include(Korvane::lkLibRAW);
  if (CheckBoxUseFIL->isChecked()) options.Loaders.Include(Korvane::lkFreeImage);
  if (CheckBoxUseWIC->isChecked()) options.Loaders.Include(Korvane::lkWIC);

  // On failure the new bitmap is freed on return, and the old picture and its labels stay.
  if (!Korvane::LoadImageEx(EditFileName->text().toStdU16String(), *bitmap, options, result)) {
    ShowLoadFailure(options.Loaders);
    return;
  }
  Image1->SetBitmap(std::move(bitmap));
  LabelLoadingTime->setText(ElapsedText(start, Clock::now()));
  ShowLoadedSize();
  LabelOriginalWidth->setText(QString::number(result.OriginalWidth));
  LabelOriginalHeight->setText(QString::number(result.OriginalHeight));
  LabelOriginalBitDepth->setText(QString::number(result.OriginalBitDepth) + QStringLiteral(" bits"));
  LabelImageFormat->setText(FormatText(result));
  LabelLoaderUsed->setText(BackEndName(result.LoaderUsed));
}

// The name is read from the edit again. It is still the one that was tried, since the handler runs
// without returning to the event loop in between. The set must be the one used for that load, or
// the message would blame the wrong back ends.
void TForm2::ShowLoadFailure(Korvane::TLoaderKinds loaders) {
  ShowMessage(QStringLiteral("Could not load the image.\n") + LoadFailureReason(EditFileName->text(), loaders));
}

// Takes the size from the bitmap now held by the image control, so after a load with resizing
// these are the final measures, next to the original ones from the result record.
void TForm2::ShowLoadedSize() {
  vcl::TBitmap& picture = Image1->Bitmap();
  LabelLoadedWidth->setText(QString::number(picture.Width()));
  LabelLoadedHeight->setText(QString::number(picture.Height()));
}

// Saves the bitmap as loaded, not the copy shrunk for display. The format comes from the list and
// not from the extension of the chosen name, so the two can differ. Cancelling the dialog ends it
// without a message.
void TForm2::Button4Click() {
  if (!SaveDialog1->Execute()) return;
  // Only the WIC button is asked; FreeImage is the choice in the other case.
  const Korvane::TSaveEngine engine = RadioButtonSaveWIC->isChecked() ? Korvane::seWIC : Korvane::seFreeImage;
  // The list position is passed as the format code, which holds because the items stand in code
  // order. A false result gives only the general message below; an exception goes to the handler
  // in OnClick.
  if (Korvane::SaveImage(SaveDialog1->FileName().toStdU16String(), Image1->Bitmap(), ComboBoxSaveFormat->currentIndex(),
                         0, engine, CheckBoxSave24bit->isChecked()))
    ShowMessage(QStringLiteral("Image saved successfully."));
  else
    ShowMessage(QStringLiteral("Error while saving image."));
}

}  // namespace Unit2
