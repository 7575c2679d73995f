#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <thread>

#include "app/error_box.h"
#include "app/log_window.h"
#include "site/site.h"
#include "support/fixed_client.h"
#include "support/nowhere_site.h"

using namespace pagewick;

class MainFormTest : public QObject {
  Q_OBJECT

 private:
  // The request handling of a server with no PHP behind it, logging into `log`.
  struct RequestHandling {
    explicit RequestHandling(std::shared_ptr<gateway::Log> log)
        : site(test::nowhereSite(), std::move(log),
               std::make_shared<platform::NeverPressedEscapeKey>()) {}
    void handle(const http::Request& request, http::Response& response) {
      site.handler().handle(request, test::FixedClient(), response);
    }
    site::Site site;
  };

  // Runs `work` on a thread of its own, as a request does, and lets the UI thread show what it
  // queued: a request thread never waits for the UI thread.
  template <typename Work>
  static void fromRequestThread(Work work) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      work();
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    thread.join();
    QCoreApplication::processEvents();
  }

 private slots:
  void layoutCaptionsAndPlaces() {
    app::LogWindow form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Pagewick"));
    QCOMPARE(form.geometry(), QRect(211, 107, 350, 283));
    QVERIFY(!form.isVisible());

    auto* panel = form.findChild<QWidget*>(QStringLiteral("Panel"));
    auto* close = form.findChild<QPushButton*>(QStringLiteral("B_Close"));
    auto* clear = form.findChild<QPushButton*>(QStringLiteral("Clear"));
    QVERIFY(panel && close && clear);
    QCOMPARE(panel->geometry(), QRect(0, 254, 350, 29));
    QCOMPARE(close->geometry(), QRect(184, 3, 75, 25));
    QCOMPARE(close->text(), QStringLiteral("閉じる"));
    QCOMPARE(clear->geometry(), QRect(96, 3, 75, 25));
    QCOMPARE(clear->text(), QStringLiteral("クリア"));

    QPlainTextEdit& memo = form.logView();
    QCOMPARE(memo.geometry(), QRect(0, 0, 350, 254));
    QCOMPARE(memo.toPlainText(), QStringLiteral("Memo1"));
    QVERIFY(!memo.isReadOnly());
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QStringList items;
    for (QAction* action : form.trayMenu().actions()) items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, (QStringList{"表示", "非表示", "設定", "-", "終了"}));
    // The window's own right-click menu, for a desktop without a notification area.
    QStringList windowItems;
    for (QAction* action : form.windowMenu()->actions())
      windowItems << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(windowItems, (QStringList{"設定", "-", "終了"}));
    QCOMPARE(memo.contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(panel->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(form.trayIcon().toolTip(), QStringLiteral("Pagewick"));
    QCOMPARE(form.trayIcon().contextMenu(), &form.trayMenu());
    QVERIFY(!form.trayIcon().icon().isNull());
  }

  void countsLinesAsDisplayed() {
    app::LogWindow form;
    auto& log = *form.log();
    QCOMPARE(log.lineCount(), 1);  // "Memo1"
    log.append("short");
    QCOMPARE(log.lineCount(), 2);
    log.append(std::string(300, 'x'));
    const int wrapped = log.lineCount() - 2;
    QVERIFY2(wrapped >= 3, qPrintable(QString::number(wrapped)));

    form.showLog();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(700, 283);
    QTRY_VERIFY(log.lineCount() - 2 < wrapped);
    form.resize(200, 283);
    QTRY_VERIFY(log.lineCount() - 2 > wrapped);

    log.clear();
    QCOMPARE(log.lineCount(), 0);
    log.append("after clear");
    QCOMPARE(form.logView().toPlainText(), QStringLiteral("after clear"));
    // Text the user typed, ending with a line break: the next entry goes on the empty line.
    form.logView().setPlainText(QStringLiteral("typed\n"));
    QCOMPARE(log.lineCount(), 1);
    log.append("next");
    QCOMPARE(form.logView().toPlainText(), QStringLiteral("typed\nnext\n"));
    QCOMPARE(log.lineCount(), 2);
  }

  void requestThreadsReachTheLogThroughTheUiThread() {
    app::LogWindow form;
    auto log = form.log();
    RequestHandling handling(log);
    auto& handler = handling;
    const auto request = [&] {
      http::Response response;
      http::Request get;
      get.document = "/a.txt";
      get.host = "localhost";
      get.method = "GET";
      handler.handle(get, response);
    };

    // "Memo1" and 19 more: 20 lines stay.
    for (int i = 0; i < 19; ++i) log->append("line " + std::to_string(i));
    fromRequestThread(request);
    QCOMPARE(log->lineCount(), 20);
    fromRequestThread([&] { log->append("twenty-one"); });
    QCOMPARE(log->lineCount(), 21);
    fromRequestThread(request);
    QCOMPARE(log->lineCount(), 0);
    fromRequestThread([&] { log->append("設定 \xFD"); });  // UTF-8, one byte undecodable
    QCOMPARE(form.logView().toPlainText(), QStringLiteral("設定 \uFFFD"));
  }

  // A login's password never shows in the window; its other fields and a page that is not
  // there do.
  void theWindowShowsNoPostedPassword() {
    app::LogWindow form;
    auto log = form.log();
    RequestHandling handling(log);
    auto& handler = handling;
    fromRequestThread([&] {
      http::Response response;
      http::Request login;
      login.document = "/login.php";
      login.host = "localhost";
      login.method = "POST";
      login.body = "user=me&password=hunter2";
      handler.handle(login, response);
      // A JSON login and a multipart form with a file: their fields, no secret, no file bytes.
      login.headers = {{"Content-Type", "application/json"}};
      login.body = R"({"user":"you","password":"jsonsecret"})";
      handler.handle(login, response);
      login.headers = {{"Content-Type", "multipart/form-data; boundary=B"}};
      login.body = "--B\r\nContent-Disposition: form-data; name=\"pwd\"\r\n\r\nmultisecret\r\n"
                   "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\nFILEBYTES\r\n--B--\r\n";
      handler.handle(login, response);
    });
    const QString shown = form.logView().toPlainText();
    for (const char* hidden : {"jsonsecret", "multisecret", "FILEBYTES"})
      QVERIFY2(!shown.contains(QLatin1String(hidden)), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral(R"(\"password\":\"[filtered]\")")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral(R"(pwd=[filtered]&f=[file \"a.bin\", 9 bytes])")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("_GX_filepath=/nowhere//login.php&_GX_cmd=POST")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("user=me&password=[filtered]")), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("hunter2")), qPrintable(shown));
  }

  void aClosedLogNeitherBlocksNorTouchesTheWindow() {
    std::shared_ptr<app::UiThreadLog> log;
    {
      app::LogWindow form;
      log = form.log();
    }
    // The window is gone; a late request still uses the log.
    bool done = false;
    std::thread late([&] {
      log->append("late");
      done = log->lineCount() == 0;
    });
    late.join();
    QVERIFY(done);
  }

  void showHideAndClose() {
    app::LogWindow form;
    form.showLog();
    QVERIFY(form.isVisible());
    form.showLog();
    QVERIFY(form.isVisible());
    // With an icon in a notification area, "非表示" and "閉じる" hide the window; without
    // one nothing could bring a hidden window back, so they leave it minimized, reachable.
    form.addTrayIcon();
    const bool inTray = QSystemTrayIcon::isSystemTrayAvailable();
    QCOMPARE(form.trayIcon().isVisible(), inTray);
    auto hiddenOrMinimized = [&] { return inTray ? !form.isVisible() : form.isVisible() && form.isMinimized(); };
    form.hideLog();
    QVERIFY(hiddenOrMinimized());
    form.hideLog();
    QVERIFY(hiddenOrMinimized());
    form.showLog();
    QVERIFY(form.isVisible() && !form.isMinimized());
    form.findChild<QPushButton*>(QStringLiteral("B_Close"))->click();
    QVERIFY(hiddenOrMinimized());
    form.showLog();
    QVERIFY(form.isVisible() && !form.isMinimized());
    // "クリア" does nothing; clearLog clears.
    form.findChild<QPushButton*>(QStringLiteral("Clear"))->click();
    QCOMPARE(form.logView().toPlainText(), QStringLiteral("Memo1"));
    form.clearLog();
    QCOMPARE(form.logView().toPlainText(), QString());

    // Closing the window (title bar, or "終了") ends the event loop.
    form.showLog();
    QTimer::singleShot(0, &form, [&] { form.close(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form.trayIcon().isVisible());
  }

  void errorBoxTextAndTitle() {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"", ""},
        {"Failed", "Failed."},
        {"Done.", "Done."},
        {"Ends in a digit 1", "Ends in a digit 1."},
        {"Ends in a comma,", "Ends in a comma,"},
        {"Ends in a dash-", "Ends in a dash-"},
        {"Ends in a slash/", "Ends in a slash/."},
        {"設定", "設定."},
        {"line\r\n", "line\r\n"},
    };
    for (const auto& [message, shown] : texts) QCOMPARE(app::errorBoxText(message), shown);

    const std::vector<std::pair<std::string, QString>> titles = {
        {"/usr/bin/pagewick", "pagewick"},
        {"/opt/x/PageWick.bin", "Pagewick"},
        {"/a.b/MY.PROG.exe", "My"},
        {"plain", "plain"},
    };
    for (const auto& [path, title] : titles) QCOMPARE(app::titleFromProgramPath(path), title);
  }
};

QTEST_MAIN(MainFormTest)
#include "log_window_test.moc"
