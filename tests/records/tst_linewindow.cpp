#include "mainwindow.h"
#include "recordstore.h"
#include "settingskeys.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

// The window with the line's server as its record target: runs that wait are counted in the
// status bar, the reason is logged once, and the password shows nowhere.
class TestLineWindow : public QObject
{
    Q_OBJECT

private slots:
    void waitingRuns_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("waiting"); // the status bar's count; empty: no count shown
        QTest::newRow("server that refuses connections")
            << "postgresql://line:Wr0ng-s3cret@127.0.0.1:1/yield" << "Records waiting for the server: 2";
        QTest::newRow("local file only") << "" << "";
    }

    void waitingRuns()
    {
        QFETCH(QString, target);
        QFETCH(QString, waiting);
        QCoreApplication::setOrganizationName(QStringLiteral("Marwenta"));
        QCoreApplication::setApplicationName(QStringLiteral("ZU-Dazazi-Zuvareridi"));
        const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/records.sqlite";
        QFile::remove(file);
        {
            RecordStore store;
            QCOMPARE(store.openForWriting(file), RecordStore::STORE_OK);
            for (const char *uuid : {"w-1", "w-2"}) {
                RunRecord run;
                run.uuid = QString::fromLatin1(uuid);
                run.code = 0;
                QCOMPARE(store.append(run), RecordStore::STORE_OK);
            }
        }
        QSettings().setValue(SettingsKeys::RecordFile, target);

        MainWindow window;
        const auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("txtLog"));
        const auto *count = window.findChild<QLabel *>(QStringLiteral("lblRecordsWaiting"));
        QCOMPARE(count != nullptr, !waiting.isEmpty());
        if (!count)
            return;
        QTRY_COMPARE(count->text(), waiting);
        QTRY_VERIFY(log->toPlainText().contains(QLatin1String("does not take records")));
        // The retry after 1 s meets the same reason: it is not logged again.
        QTest::qWait(1500);
        QVERIFY(window.statusBar()->currentMessage().contains(QLatin1String("does not take records")));
        QVERIFY2(log->toPlainText().contains(QLatin1String("postgresql://line@127.0.0.1:1/yield")), qPrintable(log->toPlainText()));
        QVERIFY(!log->toPlainText().contains(QLatin1String("s3cret")) && !window.statusBar()->currentMessage().contains("s3cret"));
        QCOMPARE(log->toPlainText().count(QLatin1String("does not take records")), 1);
    }
};

QTEST_MAIN(TestLineWindow)
#include "tst_linewindow.moc"
