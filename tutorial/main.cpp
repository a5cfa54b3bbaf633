// TutorialKorvane: the demonstration program. It takes no options: Qt sees
// the program's name only.
#include "ProgramModules.h"
#include "Unit2.h"

#include <QApplication>

int main(int, char** argv) {
  const Unit2::TProgramModules modules;
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  QApplication application(argc, args);
  Unit2::TForm2 form;
  form.show();
  return QApplication::exec();
}
