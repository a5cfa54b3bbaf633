// The demonstration window: a plain load with the default options, an
// advanced load whose options come from the controls, the load result, and
// saving of the shown image through either encoder.
#pragma once

#include "Controls.h"
#include "core/Korvane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

namespace Unit2 {

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // Every message box of the window goes through here; a handler, when set,
  // receives the text in place of the box.
  void ShowMessage(const QString& text);
  void SetMessageHandler(std::function<void(const QString&)> handler) { messageHandler_ = std::move(handler); }
  // What the application does with an exception that ended an event
  // handler: it shows the exception's message, and the window goes on.
  void HandleException(const std::exception& error);

  // Event handlers.
  void FormCreate();
  void Button1Click();  // plain load
  void Button2Click();  // pick a file
  void Button3Click();  // advanced load
  void Button4Click();  // save

  QLabel* Label1;
  QLineEdit* EditFileName;
  QPushButton* Button2;
  QPushButton* Button1;

  QGroupBox* GroupBox1;
  QLabel* Label2;
  QLabel* LabelOriginalWidth;
  QLabel* Label3;
  QLabel* LabelOriginalHeight;
  QLabel* Label7;
  QLabel* LabelOriginalBitDepth;
  QLabel* Label16;
  QLabel* LabelLoadedWidth;
  QLabel* Label13;
  QLabel* LabelLoadedHeight;
  QLabel* Label8;
  QLabel* LabelImageFormat;
  QLabel* Label10;
  QLabel* LabelLoaderUsed;
  QLabel* Label5;
  QLabel* LabelLoadingTime;

  QGroupBox* GroupBox2;
  QLabel* Label4;
  TSpinEdit* SpinEditLoadWidth;
  QLabel* Label6;
  TSpinEdit* SpinEditLoadHeight;
  QLabel* Label11;
  TSpinEdit* SpinEditJPEGReducedMaxWidth;
  QCheckBox* CheckBoxUseLibRAW;
  QCheckBox* CheckBoxUseFIL;
  QCheckBox* CheckBoxUseWIC;
  QPushButton* Button3;
  QLabel* Label12;
  QComboBox* ComboBoxResampler;
  QCheckBox* CheckBoxKeepAspectRatio;
  QCheckBox* CheckBoxDontResizeSmaller;
  QCheckBox* CheckBoxRAWUseCWB;
  QCheckBox* CheckBoxRAWHalfSize;

  QGroupBox* GroupBox3;
  QLabel* Label9;
  QComboBox* ComboBoxSaveFormat;
  QCheckBox* CheckBoxSave24bit;
  QRadioButton* RadioButtonSaveFIL;
  QRadioButton* RadioButtonSaveWIC;
  QPushButton* Button4;

  TImage* Image1;
  TOpenDialog* OpenDialog1;
  TSaveDialog* SaveDialog1;

 protected:
  // On the first showing, the window takes its designed size where the
  // screen it opens on has room for it, and less where not, and is centred.
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceOnScreen();
  // Connects a button to a handler the way the application runs handlers:
  // an exception that leaves the handler reaches HandleException.
  void OnClick(QPushButton* button, void (TForm2::*handler)());
  // "Could not load the image." and why, for a load with these back ends.
  void ShowLoadFailure(Korvane::TLoaderKinds loaders);
  // The loaded-size labels from the shown picture.
  void ShowLoadedSize();

  std::function<void(const QString&)> messageHandler_;
  bool placed_ = false;
};

}  // namespace Unit2
