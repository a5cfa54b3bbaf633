// TutorialKorvaneScreenshot OUTPUT.png: opens the demonstration window, clicks
// its plain Load button (the file-name box names the sample), lets the window
// paint, and writes a picture of it. A helper for machines without a screen;
// the demonstration program itself stays free of options.
#include "ProgramModules.h"
#include "Unit2.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const Unit2::TProgramModules modules;
  int qtArgc = 1;
  char* qtArgs[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgs);

  Unit2::TForm2 form;
  bool failed = false;
  form.SetMessageHandler([&](const QString& text) {
    std::fprintf(stderr, "The window says: %s\n", qPrintable(text));
    failed = true;
  });
  form.show();

  // Time for the window to come up and for the picture to be painted.
  constexpr int SettleMilliseconds = 500;
  QTimer::singleShot(SettleMilliseconds, &form, [&] {
    form.Button1->click();
    QTimer::singleShot(SettleMilliseconds, &form, [&] {
      if (!form.grab().save(output, "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(output));
        failed = true;
      }
      QApplication::quit();
    });
  });
  QApplication::exec();
  return failed ? 1 : 0;
}
