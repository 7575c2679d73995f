#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/error_box.h"
#include "message_box_answerer.h"
#include "app/settings_dialog.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

using namespace pagewick;

namespace {

// Test sources are UTF-8; the settings file is CP932.
std::string sjis(std::string_view utf8) { return text::utf8ToCp932(utf8); }

std::string settingsFile(std::string_view utf8Body) {
  return "<?xml version=\"1.0\" encoding=\"SJIS\"?>\n" + sjis(utf8Body) + "\n";
}

// As the program writes it at the first start.
const std::string kFirstStart = settingsFile(
    "<settings>\r\n    <php>/opt/pw/php/</php>\r\n    <doc>/opt/pw/phpdoc/</doc>\r\n    <port>8099</port>\r\n</settings>");

const QString kRestartText = QStringLiteral("設定を有効にするには、プログラムを再起動してください。");

// A dialog over a working directory of its own. Every message box it opens is answered.
struct Scene {
  explicit Scene(std::function<void(const test::SeenBox&)> whileOpen = {}) : boxes(std::move(whileOpen)) {}

  test::TempDir dir;
  test::WorkingDirectory cwd{dir.path()};
  test::MessageBoxAnswerer boxes;
  app::SettingsDialog form;

  std::filesystem::path path() const { return dir.path() / "settings.xml"; }
  void write(std::string_view content) const { dir.write("settings.xml", content); }
  std::string file() const { return test::readFile(path()); }

  template <typename Widget>
  Widget& child(const char* name) {
    auto* widget = form.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no child %s", name);
    return *widget;
  }
  QLineEdit& edit(const char* name) { return child<QLineEdit>(name); }
  QPushButton& button(const char* name) { return child<QPushButton>(name); }

  // php, doc, port: the order in which the dialog reads them.
  QStringList texts() { return {edit("E_Php").text(), edit("E_Doc").text(), edit("E_Port").text()}; }
  void type(const QString& php, const QString& doc, const QString& port) {
    edit("E_Php").setText(php);
    edit("E_Doc").setText(doc);
    edit("E_Port").setText(port);
  }

  // Shown and active, so that keys reach the focused control.
  bool showActive() {
    form.showOrRaise();
    return QTest::qWaitForWindowActive(&form);
  }
};

// "critical: <text>" or "information: <text>" for each box, to compare as a whole.
QStringList described(const std::vector<test::SeenBox>& boxes) {
  QStringList out;
  for (const auto& box : boxes) {
    const QString kind = box.icon == QMessageBox::Critical      ? QStringLiteral("critical")
                         : box.icon == QMessageBox::Information ? QStringLiteral("information")
                                                                : QStringLiteral("other");
    out << kind + QStringLiteral(": ") + box.text;
  }
  return out;
}

}  // namespace

class SettingFormTest : public QObject {
  Q_OBJECT

 private slots:
  void layoutCaptionAndControls() {
    Scene scene;
    app::SettingsDialog& form = scene.form;
    QVERIFY(!form.isVisible());
    QCOMPARE(form.windowTitle(), QStringLiteral("設定"));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!form.isModal());
    QCOMPARE(form.minimumSize(), QSize(352, 159));
    QCOMPARE(form.maximumSize(), QSize(352, 159));
    QCOMPARE(form.font().pixelSize(), 12);

    struct Control {
      const char* name;
      const char* kind;
      QRect place;
      QString text;
    };
    const Control controls[] = {
        {"Label1", "QLabel", {8, 8, 74, 12}, "php.exeの位置"},
        {"E_Php", "QLineEdit", {8, 24, 337, 20}, ""},
        {"Label2", "QLabel", {8, 48, 89, 12}, "ドキュメントルート"},
        {"E_Doc", "QLineEdit", {8, 64, 337, 20}, ""},
        {"Label3", "QLabel", {8, 88, 55, 12}, "ポート設定"},
        {"E_Port", "QLineEdit", {8, 104, 337, 20}, ""},
        {"B_OK", "QPushButton", {72, 128, 75, 25}, "OK"},
        {"B_Cancel", "QPushButton", {200, 128, 75, 25}, "Cancel"},
    };
    for (const Control& control : controls) {
      QWidget& widget = scene.child<QWidget>(control.name);
      QCOMPARE(widget.metaObject()->className(), control.kind);
      QCOMPARE(widget.property("text").toString(), control.text);
      if (auto* label = qobject_cast<QLabel*>(&widget)) {
        // A label may be wider, where the font found here draws its text wider: the text
        // must not be cut off.
        QCOMPARE(label->pos(), control.place.topLeft());
        QCOMPARE(label->height(), control.place.height());
        QVERIFY(label->width() >= control.place.width());
        QVERIFY2(label->width() >= label->sizeHint().width(), control.name);
      } else {
        QCOMPARE(widget.geometry(), control.place);
      }
    }
    for (const char* name : {"E_Php", "E_Doc", "E_Port"}) {
      QLineEdit& edit = scene.edit(name);
      QCOMPARE(edit.validator(), nullptr);
      QCOMPARE(edit.inputMask(), QString());
    }
    QVERIFY(scene.button("B_Cancel").isDefault());
    QVERIFY(!scene.button("B_OK").isDefault());

    // Showing places it where it was told, not where Qt centres dialogs, and the first
    // control of the tab order has the focus.
    scene.write(kFirstStart);
    QVERIFY(scene.showActive());
    QCOMPARE(form.geometry(), QRect(246, 134, 352, 159));
    QCOMPARE(QApplication::focusWidget(), &scene.edit("E_Port"));
    QVERIFY(scene.boxes.take().empty());
  }

  void tabRunsThroughPortPhpDocOkCancel() {
    Scene scene;
    scene.write(kFirstStart);
    QVERIFY(scene.showActive());
    QStringList order;
    for (int i = 0; i < 6; ++i) {
      QWidget* focused = QApplication::focusWidget();
      QVERIFY(focused != nullptr);
      order << focused->objectName();
      QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"E_Port", "E_Php", "E_Doc", "B_OK", "B_Cancel", "E_Port"}));
  }

  void enterInAnEditCancelsWithoutSaving_data() {
    QTest::addColumn<QString>("editName");
    QTest::addColumn<int>("key");
    QTest::newRow("port, Return") << "E_Port" << int(Qt::Key_Return);
    QTest::newRow("php, keypad Enter") << "E_Php" << int(Qt::Key_Enter);
    QTest::newRow("doc, Return") << "E_Doc" << int(Qt::Key_Return);
  }
  void enterInAnEditCancelsWithoutSaving() {
    QFETCH(QString, editName);
    QFETCH(int, key);
    Scene scene;
    scene.write(kFirstStart);
    QVERIFY(scene.showActive());
    QLineEdit& edit = scene.edit(editName.toLatin1().constData());
    edit.setFocus();
    QTest::keyClicks(&edit, QStringLiteral("changed"));
    QTest::keyClick(&edit, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QVERIFY(!scene.form.isVisible());
    QCOMPARE(scene.file(), kFirstStart);
    QVERIFY(scene.boxes.take().empty());
    // The typed text stays until the next showing reloads the file.
    QVERIFY(edit.text().endsWith(QStringLiteral("changed")));
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{"/opt/pw/php/", "/opt/pw/phpdoc/", "8099"}));
  }

  void aFocusedButtonAnswersEnterAndEscapeDoesNothing() {
    Scene scene;
    scene.write(kFirstStart);
    QVERIFY(scene.showActive());
    scene.edit("E_Port").setText(QStringLiteral("8100"));

    // Escape in an edit and on either button: nothing closes, nothing is saved.
    for (const char* name : {"E_Port", "B_OK", "B_Cancel"}) {
      QWidget& widget = scene.child<QWidget>(name);
      widget.setFocus();
      QTest::keyClick(&widget, Qt::Key_Escape);
      QVERIFY2(scene.form.isVisible(), name);
    }
    QCOMPARE(scene.file(), kFirstStart);
    QCOMPARE(scene.edit("E_Port").text(), QStringLiteral("8100"));

    // Enter on the focused Cancel button: closed, not saved.
    scene.button("B_Cancel").setFocus();
    QTest::keyClick(&scene.button("B_Cancel"), Qt::Key_Return);
    QVERIFY(!scene.form.isVisible());
    QCOMPARE(scene.file(), kFirstStart);
    QVERIFY(scene.boxes.take().empty());

    // Enter on the focused OK button saves.
    QVERIFY(scene.showActive());
    scene.edit("E_Port").setText(QStringLiteral("8100"));
    scene.button("B_OK").setFocus();
    QTest::keyClick(&scene.button("B_OK"), Qt::Key_Return);
    QVERIFY(!scene.form.isVisible());
    QVERIFY(scene.file().find("<port>8100</port>") != std::string::npos);
    QCOMPARE(described(scene.boxes.take()), QStringList{"information: " + kRestartText});

    // Back in an edit, Enter goes to Cancel again.
    QVERIFY(scene.showActive());
    scene.button("B_OK").setFocus();
    scene.edit("E_Port").setFocus();
    scene.edit("E_Port").setText(QStringLiteral("8200"));
    QTest::keyClick(&scene.edit("E_Port"), Qt::Key_Return);
    QVERIFY(!scene.form.isVisible());
    QVERIFY(scene.file().find("<port>8100</port>") != std::string::npos);
    QVERIFY(scene.boxes.take().empty());
  }

  void theCloseBoxOnlyHides() {
    Scene scene;
    scene.write(kFirstStart);
    QPointer<app::SettingsDialog> form(&scene.form);
    scene.form.showOrRaise();
    scene.edit("E_Doc").setText(QStringLiteral("unsaved"));
    scene.form.close();  // what the window system's close box does
    QVERIFY(form);
    QVERIFY(!scene.form.isVisible());
    QCOMPARE(scene.file(), kFirstStart);
    scene.form.showOrRaise();
    QCOMPARE(scene.edit("E_Doc").text(), QStringLiteral("/opt/pw/phpdoc/"));
  }

  void okSavesAndTheNextShowingShowsTheSavedTexts() {
    // While the restart message is open, the file is saved and the dialog still shown.
    std::string savedWhileOpen;
    bool shownWhileOpen = false;
    Scene* current = nullptr;
    Scene scene([&](const test::SeenBox&) {
      savedWhileOpen = current->file();
      shownWhileOpen = current->form.isVisible();
    });
    current = &scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{"/opt/pw/php/", "/opt/pw/phpdoc/", "8099"}));

    scene.type(QStringLiteral("/usr/lib/cgi-bin/"), QStringLiteral("/home/me/site/"), QStringLiteral("8080"));
    scene.button("B_OK").click();
    QVERIFY(!scene.form.isVisible());

    // The layout of the first start is gone: the load dropped it and the save adds none.
    const std::string saved = settingsFile(
        "<settings><php>/usr/lib/cgi-bin/</php><doc>/home/me/site/</doc><port>8080</port></settings>");
    QCOMPARE(scene.file(), saved);
    QCOMPARE(savedWhileOpen, saved);
    QVERIFY(shownWhileOpen);

    const auto boxes = scene.boxes.take();
    QCOMPARE(described(boxes), QStringList{"information: " + kRestartText});
    QCOMPARE(boxes[0].caption, app::applicationTitle());
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes[0].modality != Qt::NonModal);
    QCOMPARE(boxes[0].parent, &scene.form);

    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{"/usr/lib/cgi-bin/", "/home/me/site/", "8080"}));
  }

  void eachShowingReadsTheFileAndAVisibleDialogKeepsItsEdits() {
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    scene.edit("E_Doc").setText(QStringLiteral("typed, not saved"));

    // Shown again while on screen: nothing is reloaded.
    scene.write(settingsFile("<settings><php>/a/</php><doc>/b/</doc><port>1</port></settings>"));
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{"/opt/pw/php/", "typed, not saved", "8099"}));
    // Nor when the window system shows it again after minimising it.
    QVERIFY(QTest::qWaitForWindowExposed(&scene.form));
    scene.form.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(scene.form.isMinimized());
    scene.form.setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(!scene.form.isMinimized());
    QCoreApplication::processEvents();
    QCOMPARE(scene.texts(), (QStringList{"/opt/pw/php/", "typed, not saved", "8099"}));

    // Changed by hand between two showings: the next showing shows the new texts, in any
    // order of the elements, the first of two with the same name.
    scene.button("B_Cancel").click();
    QVERIFY(!scene.form.isVisible());
    scene.write(settingsFile(
        "<config><port>9000</port><other/><doc>/srv/www/</doc><php>/usr/bin/</php><port>9001</port></config>"));
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{"/usr/bin/", "/srv/www/", "9000"}));
    QVERIFY(scene.boxes.take().empty());
  }

  void textsAreSavedAsTypedAndShownUnchanged_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("inFile");  // the element text as the file holds it
    QTest::newRow("a port that is no number") << "abc" << QByteArray("abc");
    QTest::newRow("blanks are not trimmed") << " 8080 " << QByteArray(" 8080 ");
    QTest::newRow("reserved characters") << "a&b<c>d\"e'f" << QByteArray("a&amp;b&lt;c&gt;d\"e'f");
    // 表 is 0x95 0x5C in CP932: its second byte is no backslash.
    QTest::newRow("Japanese, backslashes") << "C:\\ドキュメント\\表\\~"
                                           << QByteArray::fromStdString(sjis("C:\\ドキュメント\\表\\~"));
    QTest::newRow("longer than a default edit holds") << QString(40000, QLatin1Char('x')) << QByteArray(40000, 'x');
  }
  void textsAreSavedAsTypedAndShownUnchanged() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, inFile);
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    scene.type(typed, typed, typed);
    QCOMPARE(scene.texts(), (QStringList{typed, typed, typed}));
    scene.button("B_OK").click();
    QCOMPARE(described(scene.boxes.take()), QStringList{"information: " + kRestartText});

    const std::string value = inFile.toStdString();
    QCOMPARE(scene.file(), "<?xml version=\"1.0\" encoding=\"SJIS\"?>\n<settings><php>" + value + "</php><doc>" + value +
                               "</doc><port>" + value + "</port></settings>\n");
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{typed, typed, typed}));
  }

  void aCharacterWithoutAShiftJisFormIsSavedAndShownUnchanged() {
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    const QString doc = QStringLiteral("/srv/caf\u00E9\U0001F600/\uB2E4\uC6B4/\u8A2D\u5B9A/");
    scene.type(QStringLiteral("/usr/bin/"), doc, QStringLiteral("8080"));
    scene.button("B_OK").click();

    const auto boxes = scene.boxes.take();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    // The file stays Shift-JIS; what it cannot hold is a character reference.
    QVERIFY2(scene.file().find("/srv/caf&#233;&#128512;/&#45796;&#50868;/" + sjis("設定") + "/") != std::string::npos,
             scene.file().c_str());
    QVERIFY(!scene.form.isVisible());
    scene.form.showOrRaise();
    QCOMPARE(scene.texts(), (QStringList{QStringLiteral("/usr/bin/"), doc, QStringLiteral("8080")}));
  }

  void aFileThatCannotBeLoadedLeavesNoDocument_data() {
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("breakage");
    for (bool before : {false, true}) {
      const char* when = before ? "after a good showing" : "at the first showing";
      QTest::addRow("no file, %s", when) << before << "none";
      QTest::addRow("not well-formed, %s", when) << before << "malformed";
      QTest::addRow("no root element, %s", when) << before << "declaration only";
      QTest::addRow("a folder of that name, %s", when) << before << "folder";
    }
  }
  void aFileThatCannotBeLoadedLeavesNoDocument() {
    QFETCH(bool, shownBefore);
    QFETCH(QString, breakage);
    Scene scene;
    QStringList expectedTexts{"", "", ""};
    if (shownBefore) {
      scene.write(kFirstStart);
      scene.form.showOrRaise();
      scene.button("B_Cancel").click();
      expectedTexts = QStringList{"/opt/pw/php/", "/opt/pw/phpdoc/", "8099"};
    }
    std::filesystem::remove(scene.path());
    if (breakage == "malformed") scene.write(settingsFile("<settings><php>/usr/bin/</php><doc>"));
    if (breakage == "declaration only") scene.write(settingsFile(""));
    if (breakage == "folder") std::filesystem::create_directory(scene.path());
    const auto before = std::filesystem::status(scene.path()).type();
    const std::string content = breakage == "malformed" || breakage == "declaration only" ? scene.file() : "";

    scene.form.showOrRaise();
    QVERIFY(scene.form.isVisible());
    auto boxes = scene.boxes.take();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].caption, app::applicationTitle());
    QVERIFY2(boxes[0].text.contains(QStringLiteral("settings.xml")), qPrintable(boxes[0].text));
    QCOMPARE(scene.texts(), expectedTexts);

    // The dialog holds no document now: OK fails and saves nothing.
    scene.type(QStringLiteral("/p/"), QStringLiteral("/d/"), QStringLiteral("1"));
    scene.button("B_OK").click();
    QCOMPARE(described(scene.boxes.take()), QStringList{"critical: There is no active document."});
    QVERIFY(scene.form.isVisible());
    QCOMPARE(std::filesystem::status(scene.path()).type(), before);
    if (!content.empty()) QCOMPARE(scene.file(), content);

    scene.button("B_Cancel").click();
    QVERIFY(!scene.form.isVisible());
  }

  void anElementThatCannotBeReadKeepsTheEditsNotReached_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("shown");       // php, doc, port after the showing
    QTest::addColumn<QString>("reported");        // part of the error box text
    QTest::addColumn<QByteArray>("savedByOk");    // the file after OK, behind the declaration
    const QString php = "/opt/pw/php/", doc = "/opt/pw/phpdoc/", port = "8099";  // the first showing's
    QTest::newRow("no php") << "<settings><doc>/d/</doc><port>1</port></settings>" << QStringList{php, doc, port}
                            << "\"php\"" << QByteArray("<settings><doc>/y/</doc><port>1</port><php>/x/</php></settings>");
    QTest::newRow("no doc") << "<settings><php>/p/</php><port>1</port></settings>"
                            << QStringList{"/p/", doc, port} << "\"doc\""
                            << QByteArray("<settings><php>/x/</php><port>1</port><doc>/y/</doc></settings>");
    QTest::newRow("empty port") << "<settings><php>/p/</php><doc>/d/</doc><port></port></settings>"
                                << QStringList{"/p/", "/d/", port} << "\"port\""
                                << QByteArray("<settings><php>/x/</php><doc>/y/</doc><port>1</port></settings>");
    QTest::newRow("port holds a comment")
        << "<settings><php>/p/</php><doc>/d/</doc><port><!-- old -->8080</port></settings>"
        << QStringList{"/p/", "/d/", port} << "single text node"
        << QByteArray("<settings><php>/x/</php><doc>/y/</doc><port>1</port></settings>");
  }
  void anElementThatCannotBeReadKeepsTheEditsNotReached() {
    QFETCH(QString, body);
    QFETCH(QStringList, shown);
    QFETCH(QString, reported);
    QFETCH(QByteArray, savedByOk);
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    scene.button("B_Cancel").click();

    scene.write(settingsFile(body.toStdString()));
    scene.form.showOrRaise();
    QVERIFY(scene.form.isVisible());
    const auto boxes = scene.boxes.take();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes[0].text.contains(reported), qPrintable(boxes[0].text));
    QCOMPARE(scene.texts(), shown);

    // OK writes all three edits; a missing element is appended last, without layout.
    scene.type(QStringLiteral("/x/"), QStringLiteral("/y/"), QStringLiteral("1"));
    scene.button("B_OK").click();
    QCOMPARE(described(scene.boxes.take()), QStringList{"information: " + kRestartText});
    QCOMPARE(scene.file(), settingsFile(savedByOk.toStdString()));
  }

  void okWithAnEmptyEditWritesAnElementTheNextShowingRejects() {
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    scene.type(QStringLiteral("/p/"), QString(), QStringLiteral("1"));
    scene.button("B_OK").click();
    QCOMPARE(described(scene.boxes.take()), QStringList{"information: " + kRestartText});
    QCOMPARE(scene.file(), settingsFile("<settings><php>/p/</php><doc></doc><port>1</port></settings>"));

    // The edits before it show the file; the empty one and the port keep what they had.
    scene.edit("E_Port").setText(QStringLiteral("unchanged"));
    scene.form.showOrRaise();
    const auto boxes = scene.boxes.take();
    QCOMPARE(boxes.size(), std::size_t{1});
    QVERIFY2(boxes[0].text.contains(QStringLiteral("\"doc\"")), qPrintable(boxes[0].text));
    QCOMPARE(scene.texts(), (QStringList{"/p/", "", "unchanged"}));
  }

  void aFailedSaveIsReportedAndTheDialogStaysOpen() {
    Scene scene;
    scene.write(kFirstStart);
    scene.form.showOrRaise();
    scene.type(QStringLiteral("/p/"), QStringLiteral("/d/"), QStringLiteral("8080"));
    // A folder where the file was: no save can replace it, whoever runs the test.
    std::filesystem::remove(scene.path());
    std::filesystem::create_directory(scene.path());
    scene.button("B_OK").click();

    const auto boxes = scene.boxes.take();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes[0].text.contains(QStringLiteral("settings.xml")), qPrintable(boxes[0].text));
    QVERIFY(scene.form.isVisible());
    QVERIFY(std::filesystem::is_directory(scene.path()));

    // The document is still the one the showing loaded: once the way is clear, OK saves it.
    std::filesystem::remove(scene.path());
    scene.button("B_OK").click();
    QCOMPARE(described(scene.boxes.take()), QStringList{"information: " + kRestartText});
    QVERIFY(!scene.form.isVisible());
    QCOMPARE(scene.file(), settingsFile("<settings><php>/p/</php><doc>/d/</doc><port>8080</port></settings>"));
  }
};

QTEST_MAIN(SettingFormTest)
#include "settings_dialog_test.moc"
