#include "chipsimprocess.h"
#include "errorcodes.h"
#include "mainwindow.h"
#include "preparedrecords.h"
#include "serialflashwidget.h"
#include "serialmonitor.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QtTest>
#include <QtWidgets>

// Two chips, the first passes and the second never answers "startaddr" (1030, nothing written):
// the window and zdz-flash record both runs with every field, whatever happens to the record.
class TestRecordRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Marwenta");
        QCoreApplication::setApplicationName("ZU-Dazazi-Zuvareridi");
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(dir.isValid());
        for (int i = 0; i < 2; ++i) {
            const QByteArray bytes = randomBytes(9000 + 3000 * i);
            images[i] = dir.filePath(QString("image%1.bin").arg(i));
            QVERIFY(writeFile(images[i], bytes));
            // As the record holds it: path, size, SHA-256, address (0x8000 and 0x40000).
            imageFields[i] = QStringList{images[i], QString::number(bytes.size()),
                                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
                                         QString::number(i == 0 ? 0x8000 : 0x40000)}.join(' ');
        }
        QVERIFY(sim.start(2, {"--fault", "1:dropall=startaddr"}));
        setExtraPorts({sim.linkPath(0), sim.linkPath(1)});
        QTRY_VERIFY_WITH_TIMEOUT(SerialMonitor::instance()->currentPortList().contains(sim.linkPath(1)), 5000);
    }

    void init()
    {
        for (int chip = 0; chip < 2; ++chip)
            QVERIFY(sim.command(QString("reboot %1").arg(chip)));
        QSettings settings;
        settings.clear();
        settings.setValue(SettingsKeys::Baudrate, "460800");
        for (int i = 0; i < 2; ++i) {
            settings.setValue(SettingsKeys::filePathKey(i), images[i]);
            settings.setValue(SettingsKeys::startAddrKey(i), i == 0 ? "8000" : "40000");
        }
    }

    void windowRecordsBothRuns_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("default file") << "";
        QTest::newRow("file locked by another program until both results are in") << "locked.sqlite";
        // Said once, in the log and the status bar; the chips pass and the file is left as it was.
        QTest::newRow("not a database") << "corrupt.sqlite";
        // The runs wait in the local file and are counted; the reason is logged once, without the password.
        QTest::newRow("server that refuses connections") << "postgresql://line:Wr0ng-s3cret@127.0.0.1:1/yield";
    }

    void windowRecordsBothRuns()
    {
        QFETCH(QString, target);
        const bool server = target.startsWith("postgresql:"), corrupt = target == "corrupt.sqlite";
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString path = target.isEmpty() || server ? data + "/records.sqlite" : dir.filePath(target);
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
        for (SerialFlashWidget *station : window.findChildren<SerialFlashWidget *>()) {
            if (station->portName() == sim.linkPath(0) || station->portName() == sim.linkPath(1))
                station->findChild<QAbstractButton *>("rdbtnOpenClose")->click();
        }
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
        if (server) {
            QTRY_COMPARE_WITH_TIMEOUT(waiting->text(), QString("Records waiting for the server: 2"), 15000);
            // The retry after 1 s meets the same reason: it is not logged again.
            QTest::qWait(1500);
            QCOMPARE(log().count("does not take records"), 1);
            const QString shown = log();
            QVERIFY2(shown.contains("postgresql://line@127.0.0.1:1/yield") && !shown.contains("s3cret"),
                     qPrintable(shown));
        }
        const auto listed = [&]() {
            QMetaObject::invokeMethod(&window, "on_actionProduction_Record_triggered");
            return window.findChild<QTableWidget *>("tblRuns")->rowCount();
        };
        QTRY_COMPARE_WITH_TIMEOUT(listed(), corrupt ? 0 : 2, 15000);
        const QString status = window.statusBar()->currentMessage();
        const QString logText = log();
        window.close();
        QSqlDatabase::removeDatabase("holder");
        if (server)
            QVERIFY2(status.contains("does not take records") && !status.contains("s3cret"), qPrintable(status));
        if (corrupt) {
            const QString said = path + ": file is not a database - runs are not recorded.";
            QVERIFY2(status.startsWith("Production record ") && status.endsWith(said), qPrintable(status));
            QCOMPARE(logText.count(status), 1);
            QCOMPARE(readFile(path), QByteArray(5000, 'c'));
            return;
        }
        checkRecorded(path, "download 0");
        // The day's log file holds every line the window showed, as shown.
        const QString logFile = data + "/logs/" + QDate::currentDate().toString(Qt::ISODate) + ".log";
        QVERIFY(QString::fromUtf8(readFile(logFile)).endsWith(logText + "\n"));
    }

    // zdz-flash --record in continuous production, killed: every run seen committed before stays,
    // and the file opens cleanly and takes the next run.
    void killedFlasherLosesNoCommittedRun()
    {
        const QString path = dir.filePath("flash.sqlite");
        FlashProcess flash({"--port", sim.linkPath(0), "--port", sim.linkPath(1), "--file", images[0] + "@8000",
                            "--file", images[1] + "@0x40000", "--baudrate", "460800", "--record", path,
                            "--continuous"});
        const QString runs = "SELECT uuid, code FROM chip_runs ORDER BY id";
        QStringList committed;
        QTRY_VERIFY_WITH_TIMEOUT((committed = queryRows(path, runs)).size() >= 4, 60000);
        flash.kill();
        QVERIFY(flash.waitForFinished(10000));
        QCOMPARE(flash.exitStatus(), QProcess::CrashExit);

        QCOMPARE(queryRows(path, runs).mid(0, committed.size()), committed);
        QCOMPARE(queryRows(path, "PRAGMA integrity_check"), QStringList{"ok"});
        checkRecorded(path, "download 1");
        RecordStore store;
        QCOMPARE(store.openForWriting(path), RecordStore::STORE_OK);
        RunRecord next;
        next.uuid = "after the kill";
        QCOMPARE(store.append(next), RecordStore::STORE_OK);
    }

private:
    // The rows both runs must leave: one per chip, with its two images. DISTINCT folds the
    // repeated runs of continuous production, which must not differ.
    void checkRecorded(const QString &path, const QString &mode)
    {
        const QString fail = ErrorCodes::errorString(ErrorCodes::RESULT_STARTADDR_READ_FAILED);
        const QString chip = " " + mode + " ZR740A rom ramcode_zr740a.bin 64 460800 36 1";
        QCOMPARE(queryRows(path, "SELECT DISTINCT station, port, code, message, work_mode, continuous, chip_family,"
                                 " loader_state, loader_name, length(loader_sha256), baudrate, length(uuid),"
                                 " finished_at >= started_at FROM chip_runs ORDER BY station"),
                 (QStringList{"1 " + sim.linkPath(0) + " 0 Success" + chip,
                              "2 " + sim.linkPath(1) + " 1030 " + fail + chip}));
        QCOMPARE(queryRows(path, "SELECT DISTINCT r.station, i.seq, i.path, i.size, i.sha256, i.address, i.written FROM"
                                 " chip_run_images i JOIN chip_runs r ON r.id = i.run_id ORDER BY r.station, i.seq"),
                 (QStringList{"1 1 " + imageFields[0] + " 1", "1 2 " + imageFields[1] + " 1",
                              "2 1 " + imageFields[0] + " 0", "2 2 " + imageFields[1] + " 0"}));
        // A run without its images would pass the lines above.
        QCOMPARE(queryRows(path, "SELECT COUNT(*) FROM chip_runs r"
                                 " WHERE (SELECT COUNT(*) FROM chip_run_images i WHERE i.run_id = r.id) <> 2"),
                 QStringList{"0"});
    }

    ChipSimProcess sim;
    QTemporaryDir dir;
    QString images[2];
    QString imageFields[2];
};

QTEST_MAIN(TestRecordRuns)
#include "tst_recordruns.moc"
