// The demonstration window, driven as a user would: real clicks on its
// buttons, its file pickers answered by the test, its message boxes caught.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Unit2.h"
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "library/KorvaneFormats.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using testing_support::Corpus;
using testing_support::ScratchDir;

// The sample that the window's file-name box names, seen from the start
// folder: 1024 x 768, 24-bit RGB.
const QString SampleName = QStringLiteral("../Sample.png");

// The path goes over as its native bytes, which fromStdString() reads as UTF-8, so a file name in
// any other encoding would not come through unchanged.
QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The count is capped at the file's length: asking for 4 bytes of a 1-byte file gives 1 byte, and
// the comparison with a signature then fails instead of reading past the end.
std::string Bytes(const std::filesystem::path& path, std::size_t count) {
  const auto data = testing_support::ReadFile(path);
  return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(count, data.size())));
}

// GoogleTest builds a new fixture for every test, so each one starts from a fresh window with its
// default controls and an empty message list. Within a test the state carries over: boxes, sizes
// and pickers stay as the last step left them, and several tests rely on that order.
class TutorialWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the first click, so that each text the window reports lands in messages in
    // order, where Load() and Save() look for it.
    form.SetMessageHandler([this](const QString& text) { messages.push_back(text); });
    form.show();
    // The clicks and the grabbed pictures need a window that is really on screen. A fatal failure
    // here makes GoogleTest skip the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }

  // Sends a press and a release to the middle of the button. The tests look at the results
  // straight afterwards, so the window must have done its work, any dialog included, by the time
  // this returns.
  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Clicks a load button with a file name; true when no message came.
  bool Load(QPushButton* button, const QString& fileName) {
    form.EditFileName->setText(fileName);
    // Cleared just before the click, so that what is found afterwards comes from this load and not
    // from an earlier one.
    messages.clear();
    Click(button);
    // Success is judged by silence alone; a test that needs to know what was loaded has to look at
    // the labels or the picture as well.
    return messages.isEmpty();
  }

  // Matters to the advanced load on Button3. The plain load on Button1 does not go by these boxes:
  // FailedLoadSaysWhy turns all three off and still expects its message to name all three back
  // ends.
  void SetLoaders(bool libRaw, bool freeImage, bool wic) {
    form.CheckBoxUseLibRAW->setChecked(libRaw);
    form.CheckBoxUseFIL->setChecked(freeImage);
    form.CheckBoxUseWIC->setChecked(wic);
  }

  // Saves through the save button, the dialog answered with this name.
  QString Save(const std::filesystem::path& fileName) {
    // The picker stays in the dialog after this call returns, so it holds its own copy of the
    // name. A later click on Button4 gets the same answer until another picker is set.
    form.SaveDialog1->SetPicker([name = Q(fileName)] { return std::optional<QString>(name); });
    messages.clear();
    Click(form.Button4);
    // A save must report exactly once. Any other number comes back as a text such as "<0
    // messages>", which matches no expected message, so the caller's comparison fails and shows
    // the count.
    return messages.size() == 1 ? messages.front() : QStringLiteral("<%1 messages>").arg(messages.size());
  }

  // The eight value labels of the information panel, top to bottom.
  QStringList Information() const {
    // The order is part of the contract: the tests write their expected lists in it, and Sizes()
    // drops the loading time by keeping the first seven entries. A label added or moved here means
    // changing mid(0, 7) and those lists too.
    return {form.LabelOriginalWidth->text(), form.LabelOriginalHeight->text(), form.LabelOriginalBitDepth->text(),
            form.LabelLoadedWidth->text(),   form.LabelLoadedHeight->text(),   form.LabelImageFormat->text(),
            form.LabelLoaderUsed->text(),    form.LabelLoadingTime->text()};
  }

  // The information labels without the loading time.
  QStringList Sizes() const { return Information().mid(0, 7); }

  Unit2::TForm2 form;
  QStringList messages;
};


TEST_F(TutorialWindow, ControlsAtStart) {
  EXPECT_EQ(form.objectName(), "Form2");
  EXPECT_EQ(form.windowTitle(), "Korvane Tutorial");
  // The designed size. The layout tests below measure growth and shrinking against these same two
  // numbers.
  EXPECT_EQ(form.size(), QSize(1384, 763));

  // The buttons and groups by their names, and the controls whose defaults
  // feed a load or a save, with their weights.
  struct Expected {
    const char* name;
    const char* text;
    bool bold;
  };
  const Expected controls[] = {
      {"EditFileName", "../Sample.png", false},
      {"Button2", "...", true},
      {"Button1", "Load", true},
      {"Button3", "Load", true},
      {"Button4", "Save", true},
      {"GroupBox1", " Information: ", true},
      {"GroupBox2", " Advanced load: ", true},
      {"GroupBox3", " Save image: ", true},
      {"Label2", "Original width:", false},
      {"LabelOriginalWidth", "0", true},
      {"LabelImageFormat", "N/A", true},
      {"SpinEditLoadWidth", "512", false},
      {"SpinEditLoadHeight", "512", false},
      {"SpinEditJPEGReducedMaxWidth", "0", false},
      {"ComboBoxResampler", "FILTER_LANCZOS3", false},
      {"ComboBoxSaveFormat", "FIF_PNG - Portable Network Graphics", false},
      {"RadioButtonSaveWIC", "Save with WIC", false},
  };
  // The names are looked up as object names at any depth below the form, so moving a control into
  // another group does not break the test, while renaming it does.
  for (const auto& [name, text, bold] : controls) {
    SCOPED_TRACE(name);
    const auto* control = form.findChild<QWidget*>(QLatin1String(name));
    // Fatal, because the font is read through this pointer further down; a missing control
    // therefore ends the whole test and not just this row.
    ASSERT_NE(control, nullptr);
    QString shown;
    // Each kind of control keeps its text elsewhere, so every cast is tried and those that do not
    // fit give null. QAbstractButton covers push buttons and radio buttons alike. A control of
    // some other kind leaves the text empty and fails the comparison.
    if (const auto* label = qobject_cast<const QLabel*>(control)) shown = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) shown = button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) shown = group->title();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) shown = edit->text();
    if (const auto* spin = qobject_cast<const QSpinBox*>(control)) shown = spin->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) shown = combo->currentText();
    EXPECT_EQ(shown, QString::fromUtf8(text));
    EXPECT_EQ(control->font().bold(), bold);
  }

  // Found only if both the name and the type fit, so an object called Image1 of another class
  // would count as missing.
  EXPECT_NE(form.findChild<Unit2::TImage*>("Image1"), nullptr);
  EXPECT_TRUE(form.Image1->Bitmap().Empty());
  EXPECT_NE(form.findChild<Unit2::TOpenDialog*>("OpenDialog1"), nullptr);
  EXPECT_NE(form.findChild<Unit2::TSaveDialog*>("SaveDialog1"), nullptr);

  const std::pair<QAbstractButton*, bool> checks[] = {{form.CheckBoxUseLibRAW, true},
                                                      {form.CheckBoxUseFIL, true},
                                                      {form.CheckBoxUseWIC, true},
                                                      {form.CheckBoxKeepAspectRatio, true},
                                                      {form.CheckBoxDontResizeSmaller, true},
                                                      {form.CheckBoxRAWUseCWB, true},
                                                      {form.CheckBoxRAWHalfSize, false},
                                                      {form.CheckBoxSave24bit, false},
                                                      {form.RadioButtonSaveFIL, true},
                                                      {form.RadioButtonSaveWIC, false}};
  for (const auto& [box, checked] : checks) EXPECT_EQ(box->isChecked(), checked) << box->objectName().toStdString();

  // A QSpinBox starts with a range of 0 to 99, which would cut the default 512 down to 99. With
  // the full int range the box itself changes no value that fits an int.
  for (const auto* spin : {form.SpinEditLoadWidth, form.SpinEditLoadHeight, form.SpinEditJPEGReducedMaxWidth}) {
    EXPECT_EQ(spin->minimum(), INT_MIN);
    EXPECT_EQ(spin->maximum(), INT_MAX);
  }

  // An item's index is the code it stands for.
  ASSERT_EQ(form.ComboBoxResampler->count(), 6);
  EXPECT_EQ(form.ComboBoxResampler->itemText(0), "FILTER_BOX");
  // Index 5 is the last of the six items and the FILTER_LANCZOS3 that the table above expects to
  // be shown.
  EXPECT_EQ(form.ComboBoxResampler->currentIndex(), 5);
  ASSERT_EQ(form.ComboBoxSaveFormat->count(), 37);
  EXPECT_EQ(form.ComboBoxSaveFormat->itemText(0), "FIF_BMP - Windows or OS/2 Bitmap");
  EXPECT_EQ(form.ComboBoxSaveFormat->itemText(34), "FIF_RAW - RAW camera image");
  EXPECT_EQ(form.ComboBoxSaveFormat->itemText(36), "FIF_JXR - JPEG JXR Image");
  // The PNG entry, the same 13 that the other tests pass to GetFormatName() and SaveImage().
  EXPECT_EQ(form.ComboBoxSaveFormat->currentIndex(), 13);
  // With free typing the shown text could differ from every item, and the index would no longer
  // stand for what the user sees.
  EXPECT_FALSE(form.ComboBoxSaveFormat->isEditable());
  EXPECT_FALSE(form.ComboBoxResampler->isEditable());
}

// The plain load reports the picture's own size both as original and as loaded, and leaves bit
// depth, format and loader at "N/A". The three files go through one window, so each load must also
// replace the sizes of the one before.
TEST_F(TutorialWindow, PlainLoadShowsThePictureSizeOnly) {
  struct Case {
    QString fileName;
    int width, height;
  };
  const Case cases[] = {
      {SampleName, 1024, 768},  // the default name, from the start folder
      {Q(Corpus("jpeg/pillow-flower.jpg")), 480, 360},
      {Q(Corpus("gif/giflib-porsche.gif")), 320, 200},
  };
  for (const auto& [fileName, width, height] : cases) {
    SCOPED_TRACE(fileName.toStdString());
    ASSERT_TRUE(Load(form.Button1, fileName)) << messages.join("; ").toStdString();
    const QString w = QString::number(width), h = QString::number(height);
    EXPECT_EQ(Sizes(), QStringList({w, h, "N/A", w, h, "N/A", "N/A"}));
    // The time differs from run to run, so just its form is checked: a whole number, which may be
    // 0, followed by " ms" and nothing else.
    EXPECT_TRUE(QRegularExpression("^[0-9]+ ms$").match(form.LabelLoadingTime->text()).hasMatch())
        << form.LabelLoadingTime->text().toStdString();
    EXPECT_EQ(form.Image1->Bitmap().Width(), width);
    // The bitmap handed over by the loader and the image made from it for display are separate, so
    // the size of both is checked.
    EXPECT_EQ(form.Image1->Picture().size(), QSize(width, height));
  }
}

TEST_F(TutorialWindow, AdvancedLoadWithTheDefaultControls) {
  ASSERT_TRUE(Load(form.Button3, SampleName)) << messages.join("; ").toStdString();
  const QString png = QString::fromStdU16String(Korvane::GetFormatName(13));
  // The sample is fitted into the default 512 x 512 box with its aspect kept: 1024 to 512 is a
  // factor of 0.5, and 768 x 0.5 gives 384. With all three back ends ticked, FreeImage is the one
  // that reads the PNG.
  EXPECT_EQ(Sizes(), QStringList({"1024", "768", "24 bits", "512", "384", png, "FIL"}));
  EXPECT_TRUE(QRegularExpression("^[0-9]+ ms$").match(form.LabelLoadingTime->text()).hasMatch());
  EXPECT_EQ(form.Image1->Bitmap().Width(), 512);
  EXPECT_EQ(form.Image1->Bitmap().Height(), 384);
}

TEST_F(TutorialWindow, AdvancedLoadTakesItsOptionsFromTheControls) {
  const QString png = QString::fromStdU16String(Korvane::GetFormatName(13));
  // Only the imaging component: it decodes at full size, and the result is
  // fitted afterwards.
  SetLoaders(false, false, true);
  ASSERT_TRUE(Load(form.Button3, SampleName)) << messages.join("; ").toStdString();
  EXPECT_EQ(Sizes(), QStringList({"1024", "768", "24 bits", "512", "384", png, "WIC"}));

  // Without aspect, to exactly the size asked; FreeImage only.
  SetLoaders(false, true, false);
  // With aspect kept, a box of 300 x 100 could not be filled by a 4:3 picture; switched off, both
  // sides are taken as they stand and the result is distorted on purpose.
  form.CheckBoxKeepAspectRatio->setChecked(false);
  form.SpinEditLoadWidth->setValue(300);
  form.SpinEditLoadHeight->setValue(100);
  ASSERT_TRUE(Load(form.Button3, SampleName));
  EXPECT_EQ(Sizes(), QStringList({"1024", "768", "24 bits", "300", "100", png, "FIL"}));

  // A width that is no number reads as 0: no rescaling.
  form.SpinEditLoadWidth->findChild<QLineEdit*>()->setText(QString());
  // The height box still holds 100 here, so a single side of 0 is enough to turn rescaling off for
  // both.
  ASSERT_TRUE(Load(form.Button3, SampleName));
  EXPECT_EQ(Sizes(), QStringList({"1024", "768", "24 bits", "1024", "768", png, "FIL"}));

  // The JPEG size hint: the original size is the file's, whether the decoder
  // scaled down (hint 200: 240 x 180) or not (hint 256, above half the width).
  const QString jpeg = QString::fromStdU16String(Korvane::GetFormatName(2));
  // The hint works on the 480-pixel width. Half of it, 240, still covers 200, so the decoder
  // halves the picture to 240 x 180; it falls short of 256, so the full size is kept. The width
  // box is still empty from the step above, which keeps later fitting from hiding the decoder's
  // own size.
  for (const auto& [hint, width, height] : {std::tuple{200, "240", "180"}, std::tuple{256, "480", "360"}}) {
    SCOPED_TRACE(hint);
    form.SpinEditJPEGReducedMaxWidth->setValue(hint);
    ASSERT_TRUE(Load(form.Button3, Q(Corpus("jpeg/pillow-flower.jpg"))));
    EXPECT_EQ(Sizes(), QStringList({"480", "360", "24 bits", width, height, jpeg, "FIL"}));
  }
}

// What only the imaging component reads has no format code: the format label
// names the container it saw.
TEST_F(TutorialWindow, FormatLabelNamesTheImagingComponentsContainer) {
  // Code -1 stands for no known format; its name is the first part of the label and the container
  // follows in brackets.
  const QString unknown = QString::fromStdU16String(Korvane::GetFormatName(-1));
  // AVIF is built on the HEIF container, which is why both kinds of file are expected to show the
  // same name.
  const std::pair<const char*, const char*> cases[] = {{"card.heic", " (HEIF)"},
                                                       {"card.avif", " (HEIF)"},
                                                       {"card.jxl", " (JPEG XL)"},
                                                       {"card-boxed.jxl", " (JPEG XL)"}};
  for (const auto& [file, container] : cases) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(Load(form.Button3, Q(testing_support::Fixture(file))));
    EXPECT_EQ(form.LabelImageFormat->text(), unknown + container);
    // All three boxes are ticked at this point, so the imaging component gets the file because the
    // other back ends did not read it.
    EXPECT_EQ(form.LabelLoaderUsed->text(), "WIC");
  }
  // A container with a format code is named by the code alone.
  SetLoaders(false, false, true);
  // Loaded through the imaging component as well, so that a container name could have been added;
  // exact equality shows that none is.
  ASSERT_TRUE(Load(form.Button3, SampleName));
  EXPECT_EQ(form.LabelImageFormat->text(), QString::fromStdU16String(Korvane::GetFormatName(13)));
}

// Runs the advanced load on one PNG with different sets of boxes. The last two rows show the order
// of preference: without FreeImage the imaging component takes the file, and with all three
// enabled FreeImage comes first.
TEST_F(TutorialWindow, LoaderBoxesMakeTheSet) {
  struct Case {
    bool libRaw, freeImage, wic;
    const char* loader;  // null: the load fails
  };
  const Case cases[] = {
      {false, false, false, nullptr},  // an empty set: no back end runs
      {true, false, false, nullptr},   // LibRaw takes no PNG name
      {false, true, false, "FIL"},    {false, false, true, "WIC"},
      {true, false, true, "WIC"},     {true, true, true, "FIL"},
  };
  for (const auto& [libRaw, freeImage, wic, loader] : cases) {
    SCOPED_TRACE(testing::Message() << libRaw << freeImage << wic);
    // A marker that no back end would write. After a failure it must still be there, and after a
    // success it must be gone; without it, a "FIL" left by the previous row could pass for a new
    // result.
    form.LabelLoaderUsed->setText("before");
    SetLoaders(libRaw, freeImage, wic);
    const bool loaded = Load(form.Button3, SampleName);
    if (loader == nullptr) {
      EXPECT_FALSE(loaded);
      // Fatal, since front() on an empty list is undefined behaviour.
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages.front().startsWith("Could not load the image.\n")) << messages.front().toStdString();
      EXPECT_EQ(form.LabelLoaderUsed->text(), "before");
    } else {
      EXPECT_TRUE(loaded) << messages.join("; ").toStdString();
      EXPECT_EQ(form.LabelLoaderUsed->text(), loader);
    }
  }
}

TEST_F(TutorialWindow, FailedLoadKeepsPictureAndLabels) {
  ScratchDir scratch;
  ASSERT_TRUE(Load(form.Button3, SampleName));
  // The loading time is included here on purpose: if the labels were rewritten with the same
  // sizes, a new time could still give it away.
  const QStringList before = Information();
  const HBITMAP picture = form.Image1->Bitmap().Handle();
  // QImage's key identifies the image data itself, so an equal key means that the very same image
  // is on show and not a new one that happens to look alike.
  const qint64 shown = form.Image1->Picture().cacheKey();

  for (QPushButton* button : {form.Button1, form.Button3}) {
    SCOPED_TRACE(button->objectName().toStdString());
    // One file fails because it is not there, the other exists but cannot be decoded. Both must
    // leave the bitmap handle, the shown image and all eight labels alone.
    for (const auto& fileName : {scratch / "missing.png", Corpus("malformed/bmp/gdkpixbuf-invalid.1.bmp")}) {
      EXPECT_FALSE(Load(button, Q(fileName)));
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages.front().startsWith("Could not load the image.\n")) << messages.front().toStdString();
      EXPECT_EQ(Information(), before);
      EXPECT_EQ(form.Image1->Bitmap().Handle(), picture);
      EXPECT_EQ(form.Image1->Picture().cacheKey(), shown);
    }
  }
}

// A failed load keeps the known first line and says why on the second.
TEST_F(TutorialWindow, FailedLoadSaysWhy) {
  ScratchDir scratch;
  testing_support::WriteFile(scratch / "empty.png", "", 0);
  testing_support::WriteFile(scratch / "text.png", "no picture here", 15);
  // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody does
  // here. The load must recognise the file type first, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((scratch / "fifo.png").c_str(), 0600), 0);
  const QString text = Q(scratch / "text.png");
  struct Case {
    QPushButton* button;
    QString fileName;
    std::array<bool, 3> loaders;  // LibRaw, FreeImage, imaging component
    QString reason;
  };
  // The reasons come in steps. What is wrong with the name or the file itself is told first; a
  // readable file that is no picture names the back ends that were tried. For Button3 that list
  // follows the boxes, and with none ticked the message is about the back ends and not about the
  // file. LibRaw on its own adds a hint about extensions.
  const Case cases[] = {
      {form.Button1, Q(scratch / "missing.png"), {true, true, true},
       QStringLiteral("There is no file named \"%1\".").arg(Q(scratch / "missing.png"))},
      {form.Button3, QString(), {true, true, true}, "No file name was given."},
      {form.Button1, Q(scratch.path()), {true, true, true},
       QStringLiteral("\"%1\" is a folder, not a file.").arg(Q(scratch.path()))},
      {form.Button3, Q(scratch / "fifo.png"), {true, true, true},
       QStringLiteral("\"%1\" is not a regular file.").arg(Q(scratch / "fifo.png"))},
      {form.Button1, Q(scratch / "empty.png"), {true, true, true},
       QStringLiteral("\"%1\" is empty.").arg(Q(scratch / "empty.png"))},
      {form.Button1, text, {false, false, false}, "It is not a picture that any of LibRAW, FIL and WIC reads."},
      {form.Button3, text, {true, true, true}, "It is not a picture that any of LibRAW, FIL and WIC reads."},
      {form.Button3, text, {false, true, true}, "It is not a picture that any of FIL and WIC reads."},
      {form.Button3, text, {false, false, true}, "It is not a picture that WIC reads."},
      {form.Button3, SampleName, {false, false, false}, "No back end is enabled."},
      {form.Button3, SampleName, {true, false, false},
       "It is not a picture that LibRAW reads. LibRAW takes camera RAW files only, known by their extension."},
  };
  for (const auto& [button, fileName, loaders, reason] : cases) {
    SCOPED_TRACE(testing::Message() << button->objectName().toStdString() << " " << fileName.toStdString() << " "
                                    << loaders[0] << loaders[1] << loaders[2]);
    SetLoaders(loaders[0], loaders[1], loaders[2]);
    EXPECT_FALSE(Load(button, fileName));
    // Compares the whole list, so a second message box would fail the test just as a wrong text
    // would.
    EXPECT_EQ(messages, QStringList{"Could not load the image.\n" + reason});
  }

  // The enabled back end's library is missing.
  FreeImageLoader::UnloadFreeImageLibrary();
  // FreeImage is ticked but unloaded, so the enabled set is not empty and yet has nothing to run;
  // the message must tell this apart from no box being ticked.
  SetLoaders(false, true, false);
  const bool loaded = Load(form.Button3, SampleName);
  // The outcome is put aside and the library loaded again before anything is checked. A fatal
  // check in between would leave the test early, and later tests in the same process would run
  // without FreeImage.
  const QStringList said = messages;
  ASSERT_TRUE(FreeImageLoader::LoadFreeImageLibrary());
  EXPECT_FALSE(loaded);
  EXPECT_EQ(said, QStringList{"Could not load the image.\nNo back end is enabled: FIL is not available."});
}

// A LibRaw that cannot create its processor while the object lives.
class BrokenLibRaw {
 public:
  // The real library is unloaded first so that the stub can take its place. The swap affects the
  // whole process, not just one window, so an object of this class should live no longer than the
  // loads it is meant to disturb.
  BrokenLibRaw() {
    LibRawLoader::UnloadLibRawLibrary();
    loaded_ = LibRawLoader::LoadLibRawLibrary(
        testing_support::U16(testing_support::StubDir() / "libraw-null-init" / "libraw_r.so"));
  }
  // Brings the real library back when the scope ends, also when a fatal assertion returns from the
  // test early.
  ~BrokenLibRaw() {
    LibRawLoader::UnloadLibRawLibrary();
    LibRawLoader::LoadLibRawLibrary();
  }
  // A copy would run the destructor too and bring the real library back while the first object is
  // still meant to keep it out.
  BrokenLibRaw(const BrokenLibRaw&) = delete;
  BrokenLibRaw& operator=(const BrokenLibRaw&) = delete;
  // Tells whether the stub itself was loaded. If it was not, there would be no LibRaw at all and
  // the loads would fail for a different reason than the one under test.
  bool Loaded() const { return loaded_; }

 private:
  bool loaded_ = false;
};

TEST_F(TutorialWindow, ExceptionFromTheLoaderShowsItsMessage) {
  ScratchDir scratch;
  // The extension decides here: LibRaw takes files known by a camera RAW extension, so the name
  // alone leads the load to the stub, whatever the content.
  const auto raw = scratch / "photo.nef";
  testing_support::WriteFile(raw, "not a raw file", 14);
  ASSERT_TRUE(Load(form.Button3, SampleName));
  const QStringList before = Information();
  const HBITMAP picture = form.Image1->Bitmap().Handle();
  {
    BrokenLibRaw broken;
    ASSERT_TRUE(broken.Loaded());
    for (QPushButton* button : {form.Button1, form.Button3}) {
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_FALSE(Load(button, Q(raw)));
      // The exception's own text stands alone, without the "Could not load the image." line of an
      // ordinary failure.
      EXPECT_EQ(messages, QStringList{"Failed to initialize LibRaw."});
      EXPECT_EQ(Information(), before);
      EXPECT_EQ(form.Image1->Bitmap().Handle(), picture);
    }
  }
  // The window goes on working.
  EXPECT_TRUE(Load(form.Button1, SampleName));
  // The advanced load at the start showed 512 here, so 1024 proves that this load really replaced
  // the picture once the real library was back.
  EXPECT_EQ(form.LabelLoadedWidth->text(), "1024");
}

TEST_F(TutorialWindow, SaveWithWICAsIconWritesBMP) {
  ScratchDir scratch;
  ASSERT_TRUE(Load(form.Button3, SampleName));
  Click(form.RadioButtonSaveWIC);
  // The click on one radio button must also release the other, since a save goes by which engine
  // is chosen.
  ASSERT_TRUE(form.RadioButtonSaveWIC->isChecked());
  ASSERT_FALSE(form.RadioButtonSaveFIL->isChecked());
  form.ComboBoxSaveFormat->setCurrentIndex(1);  // FIF_ICO
  const auto file = scratch / "picture.ico";
  EXPECT_EQ(Save(file), "Image saved successfully.");
  // "BM" opens a BMP file, so the .ico name and the chosen icon format did not decide what was
  // written.
  EXPECT_EQ(Bytes(file, 2), "BM");
  int format = 0, width = 0, height = 0, depth = 0;
  ASSERT_TRUE(Korvane::ImageInfo(testing_support::U16(file), format, width, height, depth));
  // The saved picture has the size it was loaded at, 1024 x 768 fitted to 512 x 384, and not that
  // of the original file.
  EXPECT_EQ(QSize(width, height), QSize(512, 384));
}

TEST_F(TutorialWindow, SaveWithFreeImageUsesTheNameAsTyped) {
  ScratchDir scratch;
  ASSERT_TRUE(Load(form.Button1, SampleName));
  struct Case {
    int format;
    bool save24Bit;
    const char* name;
    std::string signature;
  };
  // The name and the format disagree on purpose. PNG goes to a name without an extension, and
  // index 0, which is BMP, goes to a name ending in .png; the first bytes then show which of the
  // two was followed.
  const Case cases[] = {
      {13, false, "picture", "\x89PNG"},  // no extension is added
      {0, true, "picture.png", "BM"},     // nor does the extension choose
  };
  for (const auto& [format, save24Bit, name, signature] : cases) {
    SCOPED_TRACE(name);
    form.ComboBoxSaveFormat->setCurrentIndex(format);
    form.CheckBoxSave24bit->setChecked(save24Bit);
    EXPECT_EQ(Save(scratch / name), "Image saved successfully.");
    EXPECT_EQ(Bytes(scratch / name, signature.size()), signature);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "picture.png.png"));
  // Counts every entry in the folder: "picture" and "picture.png" and nothing else, so a file
  // written under some other name would be noticed too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 2);
}

// FreeImage hands the sample (24 bits) over without alpha: whichever Load
// button loaded it, either engine writes its own colours, opaque.
TEST_F(TutorialWindow, SavedSampleKeepsItsColours) {
  ScratchDir scratch;
  form.SpinEditLoadWidth->setValue(0);  // the advanced load keeps the size too
  for (QPushButton* load : {form.Button1, form.Button3}) {
    ASSERT_TRUE(Load(load, SampleName));
    for (QRadioButton* engine : {form.RadioButtonSaveFIL, form.RadioButtonSaveWIC}) {
      Click(engine);
      // PNG is lossless and must match exactly, while JPEG may be off by up to 6 per channel. The
      // two names are used again in all four rounds of button and engine, so each save also has to
      // replace an existing file.
      for (const auto& [format, name, tolerance] : {std::tuple{13, "sample.png", 0}, std::tuple{2, "sample.jpg", 6}}) {
        SCOPED_TRACE(load->objectName().toStdString() + ", " + engine->objectName().toStdString() + ", " + name);
        form.ComboBoxSaveFormat->setCurrentIndex(format);
        ASSERT_EQ(Save(scratch / name), "Image saved successfully.");
        const QImage saved(Q(scratch / name));
        ASSERT_EQ(saved.size(), QSize(1024, 768));
        // Red 147 and blue 101 lie far more than 6 apart, so swapped channels would fail even with
        // the JPEG tolerance.
        const QRgb pixel = saved.pixel(500, 400);
        EXPECT_NEAR(qRed(pixel), 147, tolerance);
        EXPECT_NEAR(qGreen(pixel), 109, tolerance);
        EXPECT_NEAR(qBlue(pixel), 101, tolerance);
        // Passes when the file has no alpha channel at all or when its first pixel is fully
        // opaque.
        EXPECT_FALSE(saved.hasAlphaChannel() && qAlpha(saved.pixel(0, 0)) != 255);
      }
    }
  }
}

// A translucent picture loaded by either back end and saved by either engine
// keeps its alpha, and its colours wherever its alpha is 16 or more.
TEST_F(TutorialWindow, SavedTranslucentPictureKeepsItsColours) {
  ScratchDir scratch;
  QImage original(64, 16, QImage::Format_ARGB32);
  // Alpha rises along x from 0 to 255 while blue rises with it and green goes by row. Column 3 has
  // alpha 765 / 63 = 12 and column 4 has 1020 / 63 = 16, so the colours count from column 4 on.
  for (int y = 0; y < original.height(); ++y)
    for (int x = 0; x < original.width(); ++x) original.setPixel(x, y, qRgba(255, 16 * y, 4 * x + 3, x * 255 / 63));
  const auto file = scratch / "translucent.png";
  ASSERT_TRUE(original.save(Q(file), "PNG"));
  form.ComboBoxSaveFormat->setCurrentIndex(13);
  for (const bool freeImage : {true, false}) {
    SetLoaders(false, freeImage, !freeImage);
    // The size boxes still say 512 x 512, but enlarging is off by default, so the 64 x 16 picture
    // keeps its size and can be compared pixel by pixel.
    ASSERT_TRUE(Load(form.Button3, Q(file)));
    for (QRadioButton* engine : {form.RadioButtonSaveFIL, form.RadioButtonSaveWIC}) {
      SCOPED_TRACE(std::string(freeImage ? "FreeImage" : "WIC") + " load, " + engine->objectName().toStdString());
      Click(engine);
      ASSERT_EQ(Save(scratch / "saved.png"), "Image saved successfully.");
      // Brought to straight alpha, like the original, so that the channels can be compared
      // directly whatever layout the file was read into.
      const QImage saved = QImage(Q(scratch / "saved.png")).convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(saved.size(), original.size());
      int wrong = 0;
      QString first;
      for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x) {
          const QRgb want = original.pixel(x, y), got = saved.pixel(x, y);
          constexpr int tolerance = 2;
          const int off = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                    std::abs(qBlue(got) - qBlue(want))});
          // Alpha must match exactly everywhere. Colours may be off by 2, and below alpha 16 they
          // are left out: multiplied by an alpha of 4, a channel has just the five values 0 to 4
          // left, too few to get the colour back.
          if (qAlpha(got) == qAlpha(want) && (qAlpha(want) < 16 || off <= tolerance)) continue;
          if (wrong++ == 0)
            first = QStringLiteral("%1,%2: #%3 for #%4")
                        .arg(x)
                        .arg(y)
                        .arg(got, 8, 16, QChar('0'))
                        .arg(want, 8, 16, QChar('0'));
        }
      // Checked once after the loops, with the number of wrong pixels and the first of them,
      // instead of up to 1024 separate failures for one cause.
      EXPECT_EQ(wrong, 0) << "first at " << first.toStdString();
    }
  }
}

TEST_F(TutorialWindow, SaveBeforeAnyLoadShowsTheMessageForItsResult) {
  ScratchDir scratch;
  for (QRadioButton* engine : {form.RadioButtonSaveFIL, form.RadioButtonSaveWIC}) {
    SCOPED_TRACE(engine->objectName().toStdString());
    Click(engine);
    // What the saver itself makes of an empty bitmap.
    vcl::TBitmap empty;
    // The expected text comes from calling the saver directly with an empty bitmap: true, false
    // and an exception each have their own message. The window has to show the same outcome, so
    // the test does not fix which engine fails in which way.
    QString expected;
    try {
      expected = Korvane::SaveImage(testing_support::U16(scratch / "direct.png"), empty, 13, 0,
                                    engine == form.RadioButtonSaveWIC ? Korvane::seWIC : Korvane::seFreeImage, false)
                     ? "Image saved successfully."
                     : "Error while saving image.";
    } catch (const std::exception& error) {
      expected = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(Save(scratch / "window.png"), expected);
    // Nothing to save: FreeImage says so, the imaging component raises.
    EXPECT_FALSE(std::filesystem::exists(scratch / "window.png"));
  }
  EXPECT_TRUE(Load(form.Button1, SampleName));  // the window goes on working
}

TEST_F(TutorialWindow, CancelledDialogsChangeNothing) {
  ScratchDir scratch;
  // An empty optional stands for a cancelled dialog.
  form.OpenDialog1->SetPicker([] { return std::optional<QString>(); });
  Click(form.Button2);
  EXPECT_EQ(form.EditFileName->text(), SampleName);

  const QString chosen = Q(Corpus("jpeg/pillow-flower.jpg"));
  form.OpenDialog1->SetPicker([&] { return std::optional<QString>(chosen); });
  Click(form.Button2);
  EXPECT_EQ(form.EditFileName->text(), chosen);

  // There must be a picture to save, so that nothing but the cancelled dialog keeps the save from
  // happening.
  ASSERT_TRUE(Load(form.Button1, SampleName));
  form.SaveDialog1->SetPicker([] { return std::optional<QString>(); });
  Click(form.Button4);
  // Load() emptied the list just before, so neither a success nor an error was reported for the
  // cancelled save.
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// The open dialog starts in the folder of the named file (at first the
// sample's) and offers images first, then every file.
TEST_F(TutorialWindow, OpenDialogStartsWhereTheFileIsAndFiltersImages) {
  QString folder;
  QStringList filter;
  // Opens the dialog once with the given answer and notes the folder and filter at the moment the
  // dialog asks. The picker outlives this call, so it copies the answer, which is a parameter;
  // folder and filter belong to the test and can be held by reference.
  const auto pick = [&](std::optional<QString> answer) {
    form.OpenDialog1->SetPicker([&, answer] {
      folder = form.OpenDialog1->InitialDir();
      filter = form.OpenDialog1->Filter();
      return answer;
    });
    Click(form.Button2);
  };
  // The canonical path has its ".." and links resolved, as a relative name would not compare equal
  // to the dialog's folder.
  const QString sampleFolder = QFileInfo(SampleName).canonicalPath();
  pick(std::nullopt);
  EXPECT_EQ(folder, sampleFolder);
  ASSERT_EQ(filter.size(), 2);
  EXPECT_TRUE(filter[0].startsWith("Images (*.")) << filter[0].toStdString();
  EXPECT_EQ(filter[1], "All files (*)");

  const QString flower = Q(Corpus("jpeg/pillow-flower.jpg"));
  pick(flower);
  // Asked a second time because the pick before it noted the folder before its answer took effect;
  // only now does the dialog start from the flower picture.
  pick(std::nullopt);
  EXPECT_EQ(folder, QFileInfo(flower).canonicalPath());
  form.EditFileName->setText("/no/such/folder/picture.png");
  pick(std::nullopt);
  // A folder that does not exist is not passed on; the dialog falls back to the current one.
  EXPECT_EQ(folder, QDir::currentPath());

  // Every extension of the format table, the camera RAW files and what only
  // the imaging component reads, each once.
  const QStringList patterns = filter[0].mid(8, filter[0].size() - 9).split(' ');
  // The patterns are what stands between "Images (", 8 characters, and the closing bracket, hence
  // 8 and 9 above. A set drops repeats, so equal sizes mean that no pattern is listed twice.
  EXPECT_EQ(patterns.size(), QSet<QString>(patterns.begin(), patterns.end()).size());
  QStringList names;
// KVN_FORMAT_TABLE applies this macro to its rows. Just the extensions column is used, a
// space-separated list, and each entry becomes a made-up name such as "x.png" to be tested against
// the filter.
#define KORVANE_FORMAT_NAMES(name, code, description, key, extensions, shortName, mime) \
  for (const QString& extension : QStringLiteral(extensions).split(' ')) names.push_back("x." + extension);
  KVN_FORMAT_TABLE(KORVANE_FORMAT_NAMES)
#undef KORVANE_FORMAT_NAMES
  for (const auto& entry : std::filesystem::directory_iterator(Corpus("raw"))) names.push_back(Q(entry.path().filename()));
  // The folder is read at run time, so a fixture added later must have its extension in the filter
  // as well. Notes in .md files and hidden files are no pictures and are passed over.
  for (const auto& entry : std::filesystem::directory_iterator(testing_support::Fixture(".")))
    if (entry.path().extension() != ".md" && !entry.path().filename().string().starts_with('.')) names.push_back(Q(entry.path().filename()));
  // QDir::match() ignores case, so a camera's upper-case name is covered by a lower-case pattern.
  names << "PHOTO.CR2" << "shot.heif";
  for (const QString& name : names) EXPECT_TRUE(QDir::match(patterns, name)) << name.toStdString();
  // Guards against a pattern so wide that all the checks above would pass for nothing.
  EXPECT_FALSE(QDir::match(patterns, "notes.txt"));
}

// Without a picker the real dialog runs, set up as the window asks.
TEST_F(TutorialWindow, OpenDialogIsTheRealOne) {
  const QString flower = QFileInfo(Q(Corpus("jpeg/pillow-flower.jpg"))).canonicalFilePath();
  form.EditFileName->setText(flower);
  QString folder;
  QStringList filters;
  // Has to be queued before the click, because Click() does not return until the dialog closes.
  // The timer then fires inside the dialog's own event loop and answers it from there.
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Read before selectFile(), which names a file in another folder and may move the dialog
    // there.
    folder = dialog->directory().canonicalPath();
    filters = dialog->nameFilters();
    dialog->selectFile(Q(Corpus("gif/giflib-porsche.gif")));
    // Called by name because QFileDialog makes accept() protected; as a slot it can still be
    // reached this way.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  Click(form.Button2);
  EXPECT_EQ(folder, QFileInfo(flower).canonicalPath());
  EXPECT_EQ(filters, form.OpenDialog1->Filter());
  EXPECT_EQ(QFileInfo(form.EditFileName->text()).canonicalFilePath(),
            QFileInfo(Q(Corpus("gif/giflib-porsche.gif"))).canonicalFilePath());
}

// Compares the free space on opposite sides. One pixel of difference is allowed because an odd
// remainder cannot be halved: a 480-pixel picture in 1023 leaves 543, that is 271 and 272.
void ExpectCentred(const QRect& inner, const QRect& outer) {
  EXPECT_LE(std::abs(inner.left() - outer.left() - (outer.right() - inner.right())), 1);
  EXPECT_LE(std::abs(inner.top() - outer.top() - (outer.bottom() - inner.bottom())), 1);
}

TEST_F(TutorialWindow, LayoutGrowsWithTheWindow) {
  ASSERT_TRUE(Load(form.Button1, SampleName));
  // The controls sit in nested groups, each with its own origin, so their places are compared in
  // the window's coordinates.
  const auto box = [&](QWidget* w) { return QRect(w->mapTo(&form, QPoint(0, 0)), w->size()); };
  // Checks the arrangement at the current window size and returns the two measures that are
  // expected to grow, so that it can run before and after the resize.
  const auto check = [&] {
    const QRect edit = box(form.EditFileName), info = box(form.GroupBox1), advanced = box(form.GroupBox2),
                save = box(form.GroupBox3), image = box(form.Image1);
    EXPECT_LT(edit.bottom(), info.top());      // file row above the information
    EXPECT_GT(advanced.left(), info.right());  // panels to the right
    EXPECT_GT(save.top(), advanced.bottom());  // one above the other
    EXPECT_GT(image.top(), std::max(info.bottom(), save.bottom()));
    EXPECT_GT(image.width(), form.width() * 9 / 10);  // the rest of the window
    EXPECT_GT(image.bottom(), form.height() - 20);

    // Centred and proportional.
    const QRect picture = form.Image1->PictureRect();
    EXPECT_TRUE(form.Image1->rect().contains(picture));
    ExpectCentred(picture, form.Image1->rect());
    EXPECT_NEAR(double(picture.width()) / picture.height(), 1024.0 / 768.0, 0.01);
    // Shrunk to touch two sides only when it does not fit.
    const bool fits = form.Image1->width() >= 1024 && form.Image1->height() >= 768;
    // When it fits, the picture is shown pixel for pixel and is not enlarged; otherwise it must
    // reach the full width or the full height of the control.
    EXPECT_TRUE(fits ? picture.size() == QSize(1024, 768)
                     : picture.width() == form.Image1->width() || picture.height() == form.Image1->height());
    return std::pair{advanced.width(), image.size()};
  };
  const auto [advancedBefore, imageBefore] = check();
  form.resize(1800, 900);
  // Lets the layout react to the new size before anything is measured.
  QCoreApplication::processEvents();
  const auto [advancedAfter, imageAfter] = check();
  // The advanced panel takes all of the 416 pixels of extra width, and the picture takes the same
  // 416 and the 137 of extra height, so nothing else in the window may grow in their place.
  EXPECT_EQ(advancedAfter - advancedBefore, 1800 - 1384);
  EXPECT_EQ(imageAfter - imageBefore, QSize(1800 - 1384, 900 - 763));

  // A picture smaller than the control keeps its size, centred.
  ASSERT_TRUE(Load(form.Button1, Q(Corpus("jpeg/pillow-flower.jpg"))));
  const QRect picture = form.Image1->PictureRect();
  EXPECT_EQ(picture.size(), QSize(480, 360));
  ExpectCentred(picture, form.Image1->rect());
}

// Every control of the window whole (no text cut), inside the window and
// clear of the others.
void ExpectControlsWhole(Unit2::TForm2& form) {
  // Pending layout work from a show or a resize has to be done first, or the old places would be
  // measured.
  QCoreApplication::processEvents();
  // Anchored at the start of the name only, so "Label" also finds LabelOriginalWidth. Group boxes,
  // the picture and the unnamed or internal children of Qt's own controls stay out.
  static const QRegularExpression controlName("^(Label|CheckBox|RadioButton|Button|ComboBox|SpinEdit|EditFileName)");
  std::vector<std::pair<QString, QRect>> boxes;
  for (QWidget* control : form.findChildren<QWidget*>(controlName)) {
    const QString name = control->objectName();
    SCOPED_TRACE(name.toStdString());
    const QRect box(control->mapTo(&form, QPoint(0, 0)), control->size());
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(form.rect().contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    // A push button is measured against the width of its text plus 8 pixels, every other control
    // against its own smallest size hint.
    if (const auto* button = qobject_cast<QPushButton*>(control))
      EXPECT_GE(box.width(), button->fontMetrics().horizontalAdvance(button->text()) + 8);
    else
      EXPECT_GE(box.width(), control->minimumSizeHint().width());
    EXPECT_GE(box.height(), control->minimumSizeHint().height());
    // Each control is compared with those already collected, so every pair is looked at once.
    for (const auto& [other, otherBox] : boxes)
      EXPECT_FALSE(box.intersects(otherBox)) << "overlaps " << other.toStdString();
    boxes.emplace_back(name, box);
  }
  // The exact number keeps the loop from passing because it found too little. Adding, removing or
  // renaming a control of these kinds means changing it.
  EXPECT_EQ(boxes.size(), 42u);
  for (const QGroupBox* group : {form.GroupBox1, form.GroupBox2, form.GroupBox3})
    EXPECT_GE(group->width(), group->fontMetrics().horizontalAdvance(group->title()));
  EXPECT_GE(form.Image1->height(), 100);  // room left for the picture
}

// Gives null when no screen has this name, which the caller checks; the test run has to provide a
// screen called "laptop".
QScreen* ScreenNamed(const char* name) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == QLatin1String(name)) return screen;
  return nullptr;
}

TEST_F(TutorialWindow, FitsALaptopScreenAndKeepsItsControlsWholeWhenNarrow) {
  ExpectControlsWhole(form);  // the designed size, on the wide screen

  QScreen* laptop = ScreenNamed("laptop");
  ASSERT_NE(laptop, nullptr);
  ASSERT_EQ(laptop->availableGeometry().size(), QSize(1366, 768));
  Unit2::TForm2 small;
  // Screen and position are set before show(), so that the window can choose its first size for
  // the laptop and not for the wide screen.
  small.setScreen(laptop);
  small.move(laptop->geometry().topLeft());
  small.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
  EXPECT_TRUE(laptop->availableGeometry().contains(small.frameGeometry()));
  EXPECT_EQ(small.height(), 763);  // the designed height still fits; the width gives
  // The designed 1384 pixels are wider than the 1366 of this screen.
  EXPECT_LT(small.width(), 1384);
  ExpectControlsWhole(small);

  // The minimum size fits the screen too, frame included.
  EXPECT_TRUE(laptop->availableGeometry().contains(
      QRect(laptop->availableGeometry().topLeft(), small.minimumSize() + (small.frameSize() - small.size()))));
  EXPECT_LT(small.minimumWidth(), 1000);
  // Goes from the smallest width at full height through a middle size down to 200 x 150, which is
  // below the minimum on purpose.
  for (const QSize size : {QSize(small.minimumWidth(), small.height()), QSize(small.minimumWidth() + 150, 500),
                           small.minimumSize(), QSize(200, 150)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    small.resize(size);
    // expandedTo() takes the larger value for each side, so a request below the minimum has to end
    // exactly at the minimum.
    EXPECT_EQ(small.size(), size.expandedTo(small.minimumSize()));
    ExpectControlsWhole(small);
  }
}

// What is transparent shows a checkerboard of 8-pixel squares, only under
// the picture; an opaque picture covers its place whole.
TEST_F(TutorialWindow, TransparencyShowsAsACheckerboard) {
  ScratchDir scratch;
  QImage half(64, 32, QImage::Format_ARGB32);
  // The right half stays opaque blue while the loop below clears the left 32 columns, so one
  // picture holds both cases.
  half.fill(qRgba(0, 0, 255, 255));
  for (int y = 0; y < half.height(); ++y)
    for (int x = 0; x < 32; ++x) half.setPixel(x, y, qRgba(0, 0, 0, 0));
  ASSERT_TRUE(half.save(Q(scratch / "half.png"), "PNG"));

  for (const bool freeImage : {true, false}) {
    SCOPED_TRACE(freeImage ? "FreeImage" : "WIC");
    SetLoaders(false, freeImage, !freeImage);
    form.SpinEditLoadWidth->setValue(0);  // no rescaling
    ASSERT_TRUE(Load(form.Button3, Q(scratch / "half.png")));
    const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = form.Image1->PictureRect().topLeft();
    // The squares are counted from the picture's corner, not the control's: (1, 1) lies in the
    // first square and (9, 1) in its right neighbour. One pixel in from the edge keeps the samples
    // clear of the borders.
    const QRgb light = shown.pixel(at + QPoint(1, 1)), dark = shown.pixel(at + QPoint(9, 1));
    EXPECT_NE(light, dark);
    EXPECT_EQ(shown.pixel(at + QPoint(9, 9)), light);
    EXPECT_EQ(shown.pixel(at + QPoint(1, 9)), dark);
    // Dividing by 8 gives squares (3, 3) and (2, 2). Both have an even sum, so both must be of the
    // same shade, further inside the pattern.
    EXPECT_EQ(shown.pixel(at + QPoint(30, 30)), shown.pixel(at + QPoint(22, 22)));
    // Column 40 lies in the opaque half, where nothing of the pattern may show through.
    EXPECT_EQ(shown.pixel(at + QPoint(40, 5)), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(at - QPoint(1, 1)), shown.pixel(0, 0));  // the background around
  }

  SetLoaders(true, true, true);
  ASSERT_TRUE(Load(form.Button1, Q(Corpus("jpeg/pillow-flower.jpg"))));
  const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect place = form.Image1->PictureRect();
  // Equality of every pixel under the picture, so neither the checkerboard nor scaling has touched
  // it.
  EXPECT_EQ(shown.copy(place), form.Image1->Picture().convertToFormat(QImage::Format_RGB32));
}

TEST_F(TutorialWindow, PictureShowsAlphaAlikeFromEitherBackEnd) {
  // A translucent picture: alpha rising from left to right over bright
  // colours. FreeImage hands it over with straight alpha, the imaging
  // component premultiplied; both must look like the original.
  ScratchDir scratch;
  QImage original(64, 16, QImage::Format_ARGB32);
  for (int y = 0; y < original.height(); ++y)
    for (int x = 0; x < original.width(); ++x) original.setPixel(x, y, qRgba(255, 16 * y, 4 * x, x * 255 / 63));
  const auto file = scratch / "translucent.png";
  ASSERT_TRUE(original.save(Q(file), "PNG"));
  // Both sides are compared premultiplied, that is, weighted as they appear on screen; a colour
  // that differs under an alpha of 0 makes no visible difference and drops out.
  const QImage expected = original.convertToFormat(QImage::Format_ARGB32_Premultiplied);

  form.SpinEditLoadWidth->setValue(0);  // no rescaling
  for (const bool freeImage : {true, false}) {
    SCOPED_TRACE(freeImage ? "FreeImage" : "WIC");
    SetLoaders(false, freeImage, !freeImage);
    ASSERT_TRUE(Load(form.Button3, Q(file)));
    const QImage shown = form.Image1->Picture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(shown.size(), expected.size());
    // Keeps the largest difference over all pixels and all four channels, alpha included. A limit
    // of 1 leaves room for rounding in the conversion and for nothing more.
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        for (const int shift : {0, 8, 16, 24})
          worst = std::max(
              worst, std::abs(int((shown.pixel(x, y) >> shift) & 0xFF) - int((expected.pixel(x, y) >> shift) & 0xFF)));
    EXPECT_LE(worst, 1);
  }

  // A dark translucent picture (no colour above its alpha) is shown with
  // straight alpha when FreeImage loaded it, not taken for premultiplied.
  QImage dark(16, 16, QImage::Format_ARGB32);
  // Each channel lies below the alpha of 128, so the values alone could also pass for
  // premultiplied ones. Taken that way, red would be shown as 40 x 255 / 128, about 80, instead of
  // 40.
  dark.fill(qRgba(40, 30, 20, 128));
  ASSERT_TRUE(dark.save(Q(scratch / "dark.png"), "PNG"));
  SetLoaders(false, true, false);
  ASSERT_TRUE(Load(form.Button3, Q(scratch / "dark.png")));
  const QRgb shown = form.Image1->Picture().convertToFormat(QImage::Format_ARGB32).pixel(5, 5);
  EXPECT_EQ(shown, qRgba(40, 30, 20, 128));

  // A picture without alpha is opaque, whatever its fourth byte holds.
  SetLoaders(true, true, true);
  ASSERT_TRUE(Load(form.Button1, Q(Corpus("jpeg/pillow-flower.jpg"))));
  const QImage opaque = form.Image1->Picture().convertToFormat(QImage::Format_ARGB32);
  // Gathers the answer over the whole picture, so that a wrong alpha gives one failure and not one
  // for each pixel.
  bool allOpaque = true;
  for (int y = 0; y < opaque.height(); ++y)
    for (int x = 0; x < opaque.width(); ++x) allOpaque = allOpaque && qAlpha(opaque.pixel(x, y)) == 255;
  EXPECT_TRUE(allOpaque);
}

}  // namespace
