#include "dailylog.h"
#include "preparedrecords.h"
#include "recordcsv.h"
#include "recordquery.h"
#include "recordtarget.h"
#include "recordwriter.h"
#include "testsupport.h"

#include <QtTest>

class TestRecordStore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(writeFile(dir.filePath("corrupt.sqlite"), QByteArray(8192, 'z')));
        QVERIFY(writeFile(dir.filePath("plain.bin"), "x"));
        QVERIFY(writePreparedRecords(dir.filePath("newer.sqlite")));
        queryRows(dir.filePath("newer.sqlite"), "UPDATE schema_info SET version = 7");
    }

    // Runs go in one by one in the order they came, every field as it went in. A target that cannot
    // hold the record is reported once; it is left as it was.
    void writer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("new file in a new folder") << "new/folder/records.sqlite" << "";
        QTest::newRow("not a database") << "corrupt.sqlite" << "file is not a database";
        QTest::newRow("folder that is a file") << "plain.bin/records.sqlite" << "unable to open database file";
        QTest::newRow("written by a newer program") << "newer.sqlite" << "newer program (record version 7";
        QTest::newRow("a folder") << "" << "unable to open database file";
    }

    void writer()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        const QString path = dir.filePath(target);
        const QByteArray before = readFile(path);
        RecordWriter writer;
        QSignalSpy problems(&writer, &RecordWriter::sigProblem);
        writer.start(path);
        const QList<RunRecord> runs = preparedRuns();
        QStringList expected;
        for (const RunRecord &run : runs) {
            writer.submit(run);
            expected << run.uuid;
        }
        if (!reason.isEmpty()) {
            QTRY_COMPARE(problems.count(), 1);
            writer.stop();
            QCoreApplication::processEvents();
            QCOMPARE(problems.count(), 1);
            const QString message = problems.first().first().toString();
            QVERIFY2(message.contains(path) && message.contains(reason) && message.endsWith("runs are not recorded."),
                     qPrintable(message));
            QCOMPARE(readFile(path), before);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(queryRows(path, "SELECT uuid FROM chip_runs ORDER BY id"), expected, 15000);
        writer.stop();
        QCOMPARE(problems.count(), 0);
        // A second program opening the same file finds it ready and adds nothing to it.
        QVERIFY(!writePreparedRecords(path));
        QCOMPARE(queryRows(path, "SELECT COUNT(*) FROM chip_runs"), QStringList{"5"});

        RecordStore store;
        QCOMPARE(store.openForReading(path), RecordStore::STORE_OK);
        QList<RunRecord> read;
        QVERIFY(RecordQuery(store.database()).runs({}, false, 0, &read) && read.size() == runs.size());
        for (int i = 0; i < runs.size(); ++i)
            QCOMPARE(RecordCsv::line(read.at(i)), RecordCsv::line(runs.at(i)));
        QCOMPARE(queryRows(path, "SELECT seq, size IS NULL, sha256 IS NULL, written FROM chip_run_images"
                                 " WHERE run_id = (SELECT id FROM chip_runs WHERE uuid = '" + runs.at(1).uuid + "')"),
                 (QStringList{"1 0 0 0", "2 1 1 0"}));
        // Unknowns are NULL; every run waits for the server; ids are never reused, the server tells runs apart by them.
        QStringList facts;
        for (const char *sql : {"SELECT COUNT(*) FROM chip_runs WHERE chip_family IS NULL AND loader_state IS NULL"
                                " AND loader_name IS NULL",
                                "SELECT COUNT(*) FROM chip_runs WHERE delivered_at IS NULL", "PRAGMA integrity_check",
                                "SELECT version FROM schema_info", "PRAGMA journal_mode",
                                "SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = 'chip_runs'"})
            facts << queryRows(path, sql).join(',');
        QCOMPARE(facts, (QStringList{"1", "5", "ok", "1", "wal", "1"}));
    }

    // Lines go to the file of the day they show, appended to what an earlier program run left.
    void dailyLogStartsAFileEachDay()
    {
        const QString folder = dir.filePath("logs");
        const QDateTime evening(QDate(2026, 12, 6), QTime(23, 59, 59, 999));
        for (int run = 0; run < 2; ++run) {
            DailyLog log(folder);
            QVERIFY(log.append(evening, "a | ä") && log.append(evening.addMSecs(1), "b") && log.append(evening, "c"));
        }
        QCOMPARE(readFile(folder + "/2026-12-06.log"), QString("a | ä\nc\na | ä\nc\n").toUtf8());
        QCOMPARE(readFile(folder + "/2026-12-07.log"), QByteArray("b\nb\n"));
    }

    void target_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        // user|password|host|port|database, or the file path (shown as it is), or what the error must mention
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("display");
        const int F = RecordTarget::TARGET_FILE, S = RecordTarget::TARGET_SERVER, X = RecordTarget::TARGET_INVALID;
        QTest::newRow("empty") << "  " << int(RecordTarget::TARGET_NONE) << "" << "";
        QTest::newRow("file") << " /var/zdz/line 1.sqlite " << F << "/var/zdz/line 1.sqlite" << "";
        QTest::newRow("windows file") << "C:/zdz/records.sqlite" << F << "C:/zdz/records.sqlite" << "";
        QTest::newRow("full url") << "postgresql://line:s3cr%40t@db.plant:6543/yield" << S
                                  << "line|s3cr@t|db.plant|6543|yield" << "postgresql://line@db.plant:6543/yield";
        QTest::newRow("short scheme, default port, no password") << "postgres://line@10.0.0.5/yield" << S
            << "line||10.0.0.5|5432|yield" << "postgresql://line@10.0.0.5:5432/yield";
        QTest::newRow("no database") << "postgresql://line:pw@db/" << X << "database" << "";
        QTest::newRow("no host") << "postgresql:///yield" << X << "postgresql://user" << "";
        QTest::newRow("options") << "postgresql://line@db/yield?sslmode=disable" << X << "options" << "";
        QTest::newRow("bad port") << "postgresql://line:pw@db:99999/yield" << X << "postgresql://user" << "";
        QTest::newRow("other scheme") << "mysql://line:pw@db/yield" << X << "mysql" << "";
    }

    // The password never shows: not in the error, not in the address shown, not in the server's messages.
    void target()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, parts);
        QFETCH(QString, display);
        const RecordTarget target = RecordTarget::parse(text);
        QCOMPARE(int(target.kind()), kind);
        QCOMPARE(target.displayText(), kind == RecordTarget::TARGET_FILE ? parts : display);
        if (kind == RecordTarget::TARGET_FILE)
            QCOMPARE(target.filePath(), parts);
        if (kind == RecordTarget::TARGET_INVALID)
            QVERIFY2(target.error().contains(parts) && !target.error().contains("pw"), qPrintable(target.error()));
        if (kind != RecordTarget::TARGET_SERVER)
            return;
        QCOMPARE(QStringList({target.user(), target.password(), target.host(), QString::number(target.port()),
                              target.database()}).join('|'), parts);
        // A server's message may quote the password as typed or as written in the address.
        QCOMPARE(target.redact("'" + target.password() + "' " + text), target.password().isEmpty()
                 ? "'' " + text : "'***' " + QString(display).replace("line@", "line:***@"));
    }
};

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
