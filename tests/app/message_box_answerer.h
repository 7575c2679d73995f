#pragma once
// Lets window tests run code that opens modal message boxes: each box is recorded while it
// is open and then answered with its OK button, so that the exec() the code waits in
// returns.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace pagewick::test {

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* parent = nullptr;
};

class MessageBoxAnswerer {
 public:
  // `whileOpen` runs for each box before it is answered: the place to look at what the
  // code under test has done by the time it asks the user.
  explicit MessageBoxAnswerer(std::function<void(const SeenBox&)> whileOpen = {}) : whileOpen_(std::move(whileOpen)) {
    // Fires only while an event loop runs, which is what a box's exec() does.
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start(0);
  }

  // The boxes seen since the last call, oldest first.
  std::vector<SeenBox> take() { return std::exchange(seen_, {}); }

 private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      // Not a message box: record it as one without text, and get out of its loop.
      seen_.push_back(SeenBox{modal->windowTitle(), QString(), QMessageBox::NoIcon, {}, modal->windowModality(),
                              modal->parentWidget()});
      modal->close();
      return;
    }
    SeenBox seen{box->windowTitle(), box->text(),     box->icon(), box->standardButtons(), box->windowModality(),
                 box->parentWidget()};
    if (whileOpen_) whileOpen_(seen);
    seen_.push_back(seen);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->reject();
    }
  }

  std::function<void(const SeenBox&)> whileOpen_;
  std::vector<SeenBox> seen_;
  QTimer timer_;
};

}  // namespace pagewick::test
