#include "chipsimprocess.h"
#include "mainwindow.h"
#include "preparedrecords.h"
#include "serialflashwidget.h"
#include "serialmonitor.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QtTest>
#include <QtWidgets>

// One chip passes, one never answers "startaddr" (1030, nothing written): the window records both runs.
class TestRecordRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Marwenta");
        QCoreApplication::setApplicationName("ZU-Dazazi-Zuvareridi");
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(sim.start(2, {"--fault", "1:dropall=startaddr"}));
        setExtraPorts({sim.linkPath(0), sim.linkPath(1)});
        QTRY_VERIFY_WITH_TIMEOUT(SerialMonitor::instance()->currentPortList().contains(sim.linkPath(1)), 5000);
    }

    void init()
    {
        QSettings settings;
        settings.clear();
        settings.setValue(SettingsKeys::Baudrate, "460800");
        for (int i = 0; i < 2; ++i) {
            QVERIFY(sim.command(QString("reboot %1").arg(i)));
            const QString image = dir.filePath(QString("image%1.bin").arg(i));
            QVERIFY(writeFile(image, patternBytes(9000 + 3000 * i)));
            settings.setValue(SettingsKeys::filePathKey(i), image);
            settings.setValue(SettingsKeys::startAddrKey(i), i == 0 ? "8000" : "40000");
        }
    }

    void windowRecordsBothRuns_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("file locked by another program until both results are in") << "locked.sqlite";
        // Said once, in the log and the status bar; the chips pass.
        QTest::newRow("not a database") << "corrupt.sqlite";
        // The runs wait in the local file and are counted; the reason is logged once, without the password.
        QTest::newRow("server that refuses connections") << "postgresql://line:Wr0ng-s3cret@127.0.0.1:1/yield";
    }

    void windowRecordsBothRuns()
    {
        QFETCH(QString, target);
        const bool server = target.startsWith("postgresql:"), corrupt = target == "corrupt.sqlite";
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString path = server ? data + "/records.sqlite" : dir.filePath(target);
        QFile::remove(path);
        QSettings().setValue(SettingsKeys::RecordFile, server ? target : path);
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        if (target == "locked.sqlite") {
            QCOMPARE(RecordStore().openForWriting(path), RecordStore::STORE_OK);
            holder.setDatabaseName(path);
            QVERIFY(holder.open() && QSqlQuery(holder).exec("BEGIN IMMEDIATE"));
        }
        QVERIFY(!corrupt || writeFile(path, QByteArray(5000, 'c')));

        MainWindow window;
        QVERIFY(QMetaObject::invokeMethod(&window, "slotSerialScanResult", Qt::DirectConnection,
                                          Q_ARG(SerialMonitor::SerialScanResult, SerialMonitor::SCAN_RESULT_ADDED)));
        for (SerialFlashWidget *station : window.findChildren<SerialFlashWidget *>())
            if (station->portName() == sim.linkPath(0) || station->portName() == sim.linkPath(1))
                station->findChild<QAbstractButton *>("rdbtnOpenClose")->click();
        window.findChild<QAbstractButton *>("btnStart")->click();
        const auto log = [&]() { return window.findChild<QPlainTextEdit *>("txtLog")->toPlainText(); };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(sim.linkPath(0) + "]: Success")
                                     && log().contains(sim.linkPath(1) + "]: download failed"), 60000);
        if (holder.isOpen()) {
            // The stations finished while the file was held; only then is it let go.
            QCOMPARE(queryRows(path, "SELECT COUNT(*) FROM chip_runs"), QStringList{"0"});
            QVERIFY(QSqlQuery(holder).exec("COMMIT"));
            holder.close();
        }
        const auto *waiting = window.findChild<QLabel *>("lblRecordsWaiting");
        QCOMPARE(waiting != nullptr, server);
        if (server)
            QTRY_COMPARE_WITH_TIMEOUT(waiting->text(), QString("Records waiting for the server: 2"), 15000);
        const auto listed = [&]() {
            QMetaObject::invokeMethod(&window, "on_actionProduction_Record_triggered");
            return window.findChild<QTableWidget *>("tblRuns")->rowCount();
        };
        QTRY_COMPARE_WITH_TIMEOUT(listed(), corrupt ? 0 : 2, 15000);
        const QString status = window.statusBar()->currentMessage();
        const QString logText = log();
        window.close();
        QSqlDatabase::removeDatabase("holder");
        if (server) {
            QCOMPARE(logText.count("does not take records"), 1);
            QVERIFY2(status.contains("does not take records") && logText.contains("postgresql://line@127.0.0.1:1/yield")
                         && !(status + logText).contains("s3cret"), qPrintable(status + logText));
        }
        if (corrupt) {
            const QString said = path + ": file is not a database - runs are not recorded.";
            QVERIFY2(status.startsWith("Production record ") && status.endsWith(said), qPrintable(status));
            QCOMPARE(logText.count(status), 1);
            return;
        }
        // One run per chip under its station, both images with it; the fields are the worker's own.
        QCOMPARE(queryRows(path, "SELECT station, port, code, (SELECT COUNT(*) FROM chip_run_images i"
                                 " WHERE i.run_id = r.id) FROM chip_runs r ORDER BY station"),
                 (QStringList{"1 " + sim.linkPath(0) + " 0 2", "2 " + sim.linkPath(1) + " 1030 2"}));
        // The day's log file holds every line the window showed, as shown.
        const QString logFile = data + "/logs/" + QDate::currentDate().toString(Qt::ISODate) + ".log";
        QVERIFY(QString::fromUtf8(readFile(logFile)).endsWith(logText + "\n"));
    }

private:
    ChipSimProcess sim;
    QTemporaryDir dir;
};

QTEST_MAIN(TestRecordRuns)
#include "tst_recordruns.moc"
