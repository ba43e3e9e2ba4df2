// Entry points of the controller whose work lands with the frame pipeline, timed shots,
// recording, localized texts, the settings and About panels and the status line. Until then
// each does the least that keeps the application sound.
#include "app/AppController.h"

#include "app/RotateSample.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
