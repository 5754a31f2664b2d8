#include "recordtarget.h"

#include <QtTest>

class TestRecordTarget : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void redact();
};

void TestRecordTarget::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    // user|password|host|port|database, or the file path, or what the error must mention
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("display");

    const int F = RecordTarget::TARGET_FILE, S = RecordTarget::TARGET_SERVER, X = RecordTarget::TARGET_INVALID;
    QTest::newRow("empty") << "  " << int(RecordTarget::TARGET_NONE) << "" << "";
    QTest::newRow("file") << " /var/zdz/line 1.sqlite " << F << "/var/zdz/line 1.sqlite" << "/var/zdz/line 1.sqlite";
    QTest::newRow("windows file") << "C:/zdz/records.sqlite" << F << "C:/zdz/records.sqlite" << "C:/zdz/records.sqlite";
    QTest::newRow("full url") << "postgresql://line:s3cr%40t@db.plant:6543/yield" << S
                              << "line|s3cr@t|db.plant|6543|yield" << "postgresql://line@db.plant:6543/yield";
    QTest::newRow("short scheme, default port, no password")
        << "postgres://line@10.0.0.5/yield" << S << "line||10.0.0.5|5432|yield" << "postgresql://line@10.0.0.5:5432/yield";
    QTest::newRow("no database") << "postgresql://line:pw@db/" << X << "database" << "";
    QTest::newRow("no host") << "postgresql:///yield" << X << "postgresql://user" << "";
    QTest::newRow("options") << "postgresql://line@db/yield?sslmode=disable" << X << "options" << "";
    QTest::newRow("bad port") << "postgresql://line:pw@db:99999/yield" << X << "postgresql://user" << "";
    QTest::newRow("other scheme") << "mysql://line:pw@db/yield" << X << "mysql" << "";
}

void TestRecordTarget::parse()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, parts);
    QFETCH(QString, display);

    const RecordTarget target = RecordTarget::parse(text);
    QCOMPARE(int(target.kind()), kind);
    QCOMPARE(target.displayText(), display);
    if (kind == RecordTarget::TARGET_SERVER) {
        const QString got = QStringList{target.user(), target.password(), target.host(),
                                        QString::number(target.port()), target.database()}
                                .join(QLatin1Char('|'));
        QCOMPARE(got, parts);
    } else if (kind == RecordTarget::TARGET_FILE) {
        QCOMPARE(target.filePath(), parts);
    } else if (kind == RecordTarget::TARGET_INVALID) {
        QVERIFY2(target.error().contains(parts), qPrintable(target.error()));
        QVERIFY2(!target.error().contains(QLatin1String("pw")), qPrintable(target.error()));
    }
}

void TestRecordTarget::redact()
{
    const RecordTarget target = RecordTarget::parse(QStringLiteral("postgresql://line:p%20w@db/yield"));
    QCOMPARE(target.redact(QStringLiteral("auth 'p w' failed for postgresql://line:p%20w@db/yield")),
             QStringLiteral("auth '***' failed for postgresql://line:***@db/yield"));
}

QTEST_GUILESS_MAIN(TestRecordTarget)
#include "tst_recordtarget.moc"
